// The ways a faulted run may end, and the rules every run keeps whichever way it ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/sweep/scenario.h"
#include "tests/sweep/strace_log.h"

namespace sweep {

enum class Outcome {
  as_fault_free,     // the fault-free run's exit status and transcript, byte for byte
  fatal_report,      // the one fatal report, its number the host's for that errno and call
  explained_prompt,  // a prompt the fault explains, and the input's end then ended the run
  name_refused,      // exit 1 with the invalid-name line
  hung_up,           // a key read, or a line to the terminal, failed with EIO: the run ended as a
                     // hang-up does (255), without a report
  told,              // a line that tells what the fault kept the run from doing, and the end
                     // that line gives: a section joined unchecked, a file of an earlier split
                     // kept, a gap that cannot be looked past, a folder in use
  unexplained,       // none of these
};

std::string_view outcome_name(Outcome outcome);

// The fault that strace really injected in the run: the call as its own log shows it.
struct Fault {
  Call call;
  int errno_value = 0;
};

struct Verdict {
  Outcome outcome = Outcome::unexplained;
  std::string what;                 // how the run ended, in a few words
  std::vector<std::string> broken;  // every rule the run broke
};

// Judges a run against the fault-free run's transcript.
Verdict judge(const Scenario& scenario, const std::string& fault_free_transcript,
              const std::optional<Fault>& fault, const Run_Result& run);

}  // namespace sweep
