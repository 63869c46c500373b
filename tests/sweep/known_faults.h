// Faults of the program that the sweep finds and that are not mended yet: their runs are listed
// apart and do not fail the sweep. An entry that no run shows any more fails it, so that each
// entry goes with its fault.
#pragma once

#include <string_view>
#include <vector>

#include "tests/sweep/sweep_plan.h"
#include "tests/sweep/verdict.h"

namespace sweep {

struct Known_Fault {
  std::string_view scenario;            // the run that shows it
  std::string_view what;                // the fault, in a sentence
  std::vector<std::string_view> calls;  // the calls whose failure shows it
  std::vector<std::string_view> rules;  // the rules its runs break, as the rules begin
};

const std::vector<Known_Fault>& known_faults();

// The known fault that a run which broke rules shows; nullptr when it is none of them.
const Known_Fault* known_fault_of(const Task& task, const Verdict& verdict);

}  // namespace sweep
