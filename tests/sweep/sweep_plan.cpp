// Turning a fault-free run's calls into faulted runs.
#include "tests/sweep/sweep_plan.h"

#include <algorithm>
#include <iterator>

#include "tests/sweep/fault_table.h"

namespace sweep {

namespace {

// The pipes the sanitizer runtime makes to probe whether memory can be read: made without flags,
// written once and closed, never read. A build without the sanitizer makes no such calls.
std::set<std::string> probe_pipes(const std::vector<Call>& calls) {
  std::set<std::string> made, read;
  for (const Call& call : calls) {
    // The last "], " ends the descriptor array, so the six characters from there, "], 0) ", show
    // that the pipe was made with no flags.
    const std::size_t flags = call.text.rfind("], ");
    if (call.name == "pipe2" && !call.failed && flags != std::string::npos &&
        call.text.compare(flags, 6, "], 0) ") == 0) {
      // Keeps what stands between the angle brackets: "pipe:[123]" out of "<pipe:[123]>", the form
      // plan_faults looks up by fd_path.
      const std::size_t open = call.text.find("<pipe:["), close = call.text.find('>', open);
      if (open != std::string::npos && close != std::string::npos)
        made.insert(call.text.substr(open + 1, close - open - 1));
    }
    // One read or poll that names the pipe is enough to keep its calls in the sweep.
    if (call.name == "read" || call.name == "poll" || call.name == "ppoll")
      for (const std::string& pipe : made)
        if (call.text.find(pipe) != std::string::npos) read.insert(pipe);
  }
  std::set<std::string> probes;
  std::set_difference(made.begin(), made.end(), read.begin(), read.end(),
                      std::inserter(probes, probes.end()));
  return probes;
}

}  // namespace

std::vector<Task> plan_faults(const Learned& learned, Not_Swept& not_swept) {
  std::vector<Task> tasks;
  std::map<std::string, int> rank, target_rank;
  const std::vector<Call>& calls = learned.run.calls;
  const std::set<std::string> probes = probe_pipes(calls);
  for (std::size_t i = learned.first_own; i < calls.size(); ++i) {
    const Call& call = calls[i];
    // Both ranks are counted before any call is skipped, since strace counts the skipped ones too.
    const int this_rank = ++rank[call.name];
    const std::string target = call_target(call);
    const int this_target_rank = ++target_rank[target];
    if (const std::string_view why = left_alone(call.name); !why.empty()) {
      not_swept[call.name] = std::string(why);
      continue;
    }
    if (probes.contains(call.fd_path)) {
      // Noted under a label of its own, as writes and closes elsewhere are still swept.
      not_swept["writes and closes on its pipes"] = "the sanitizer runtime's memory probe";
      continue;
    }
    const std::vector<int> errors = errors_for(call);
    if (errors.empty() && !not_swept.contains(call.name))
      not_swept[call.name] = "none of the swept errors is one it gives";
    for (const int error : errors) {
      const auto before = learned.before.find(call.name);
      // strace counts from the start of the log, the runtime's calls included: with 12 earlier
      // calls of a name, the program's third is aimed at with when=15, while its rank stays 3.
      const int earlier = before == learned.before.end() ? 0 : before->second;
      // The task points into `learned`, which must stay in place as long as the tasks are used.
      tasks.push_back({&learned, Injection{call.name, error, earlier + this_rank}, this_rank,
                       call.text, target, this_target_rank});
    }
  }
  return tasks;
}

}  // namespace sweep
