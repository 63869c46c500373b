// The sweep's table: per run, how many call sites and faulted runs, how each ended, and every
// run that broke a rule with the lines that make it again.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "tests/sweep/known_faults.h"
#include "tests/sweep/sweep_plan.h"
#include "tests/sweep/verdict.h"

namespace sweep {

// A faulted run made and judged.
struct Record {
  const Task* task = nullptr;
  Verdict verdict;
  std::string command;                 // its strace command line
  std::string hit;                     // the call strace failed, as the faulted run's log shows it
  bool reached = false;                // strace failed a call at all
  bool misaimed = false;               // it failed another call than the one planned
  const Known_Fault* known = nullptr;  // the known fault of the program its broken rules show
};

// Prints the table, the known faults and the broken runs; `program` is how to call the sweep
// again. True when the sweep passed: no run broke a rule but by a known fault, and every known
// fault of the runs made was seen.
bool print_summary(std::ostream& out, const std::vector<Learned>& learned,
                   const std::vector<Record>& records, const Not_Swept& not_swept,
                   std::chrono::seconds took, int jobs, const std::string& program);

// One line per faulted run: where, which fault, how it ended.
void print_every_run(std::ostream& out, const std::vector<Record>& records);

// The file a call of a strace -y log works on: the one its first descriptor shows, or the name it
// opens; empty when it names none.
std::string file_of_call(const std::string& call);

// A call's text shortened for a table: the run's own folder left out, long arguments cut.
std::string short_call(const std::string& text);

}  // namespace sweep
