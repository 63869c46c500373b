// The faults of the program the sweep knows of, and which runs show them.
#include "tests/sweep/known_faults.h"

#include <algorithm>

namespace sweep {

const std::vector<Known_Fault>& known_faults() {
  // Calls that look a name up on the drive.
  static const std::vector<std::string_view> lookups = {"statx", "newfstatat", "openat", "openat2"};
  static const std::vector<Known_Fault> faults = {
      {"join-gap/terminal",
       "a failed look at the section after a gap is taken for no section there: the join "
       "completes, and its rebuilt file lacks the sections after the gap",
       lookups,
       {"a completed join rebuilt less than the whole source",
        "exit 0, but the transcript is not the fault-free one"}},
      {"split-stale/terminal",
       "a failed look for a section file of an earlier split is taken for none there: the split "
       "completes and leaves it after its own sections, for a join to take in",
       lookups,
       {"a completed split left a section file of an earlier split",
        "exit 0, but the transcript is not the fault-free one",
        "the disk-full prompt is not explained by the fault"}},
  };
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
