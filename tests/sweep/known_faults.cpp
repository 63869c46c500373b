// The faults of the program the sweep knows of, and which runs show them.
#include "tests/sweep/known_faults.h"

#include <algorithm>

namespace sweep {

const std::vector<Known_Fault>& known_faults() {
  // None is known now; an entry names the run, the fault, the calls and the rules its runs break.
  static const std::vector<Known_Fault> faults = {};
  return faults;
}

const Known_Fault* known_fault_of(const Task& task, const Verdict& verdict) {
  if (verdict.broken.empty()) return nullptr;
  for (const Known_Fault& fault : known_faults()) {
    if (task.learned->scenario.name != fault.scenario) continue;
    if (std::find(fault.calls.begin(), fault.calls.end(), task.injection.name) == fault.calls.end())
      continue;
    const bool all_its_rules =
        std::all_of(verdict.broken.begin(), verdict.broken.end(), [&](const std::string& rule) {
          return std::any_of(fault.rules.begin(), fault.rules.end(),
                             [&](std::string_view head) { return rule.starts_with(head); });
        });
    if (all_its_rules) return &fault;
  }
  return nullptr;
}

}  // namespace sweep
