// Turning a fault-free run's calls into faulted runs.
#include "tests/sweep/sweep_plan.h"

#include "tests/sweep/fault_table.h"

namespace sweep {

std::vector<Task> plan_faults(const Learned& learned, Not_Swept& not_swept) {
  std::vector<Task> tasks;
  std::map<std::string, int> rank;
  const std::vector<Call>& calls = learned.run.calls;
  for (std::size_t i = learned.first_own; i < calls.size(); ++i) {
    const Call& call = calls[i];
    const int this_rank = ++rank[call.name];
    if (const std::string_view why = left_alone(call.name); !why.empty()) {
      not_swept[call.name] = std::string(why);
      continue;
    }
    const std::vector<int> errors = errors_for(call);
    if (errors.empty() && !not_swept.contains(call.name))
      not_swept[call.name] = "none of EIO, ENOSPC, EACCES and EINTR is an error it gives";
    for (const int error : errors) {
      const auto before = learned.before.find(call.name);
      const int earlier = before == learned.before.end() ? 0 : before->second;
      tasks.push_back(
          {&learned, Injection{call.name, error, earlier + this_rank}, this_rank, call.text});
    }
  }
  return tasks;
}

}  // namespace sweep
