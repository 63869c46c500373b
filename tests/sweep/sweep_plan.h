// What the sweep learns from a fault-free run (its transcript and every call the program made)
// and the faulted runs that follow from it: one per call site and error.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/sweep/scenario.h"
#include "tests/sweep/strace_log.h"

namespace sweep {

// A fault-free run and what it shows.
struct Learned {
  Scenario scenario;
  Run_Result run;
  std::string transcript;                 // the console output without status lines
  std::size_t first_own = 0;              // index in run.calls of the program's first call
  std::map<std::string, int> before;      // calls of each name the runtime made before that
  std::map<std::string, int> call_sites;  // calls of each name from the program's first on
};

// One faulted run to make.
struct Task {
  const Learned* learned = nullptr;
  Injection injection;
  int rank = 0;         // which call of its name, from the program's first call on
  std::string call;     // that call as the fault-free run made it
  std::string target;   // what it works on (call_target)
  int target_rank = 0;  // which call of its name and target, from the program's first call on
};

// Calls the sweep does not fail, by name, with the reason.
using Not_Swept = std::map<std::string, std::string>;

// The faulted runs for a learned run: every call from the program's first on, each with every
// error its table entry lists. Adds the names it leaves out to `not_swept`.
std::vector<Task> plan_faults(const Learned& learned, Not_Swept& not_swept);

}  // namespace sweep
