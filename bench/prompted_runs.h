// The program run under a pseudo-terminal as a user changing disks at its prompts runs it: timed,
// with what it used (GNU time) and the status lines as they came.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/setup.h"
#include "bench/tool_runs.h"
#include "tests/harness/pty_session.h"

namespace bench {

// One run of the program.
struct Prompted {
  std::vector<std::string> args;                         // the program's
  std::vector<std::pair<std::string, std::string>> env;  // over the clean environment
  std::vector<std::string> confined;                     // a command it runs under: taskset -c 0,1
  // At each prompt, given the lines since the last key, once the program reads its key: the key
  // to press, the disks changed as that prompt needs. Throws to give the run up.
  std::function<std::string(const std::string& lines)> answer;
  std::chrono::milliseconds longest = std::chrono::minutes(10);  // for the whole run
};

// When the screen had grown to `size` bytes: `ms` after the start.
struct Arrival {
  double ms = 0;
  std::size_t size = 0;
};

struct Prompted_Result {
  harness::Exit_Status status;
  double ms = 0;  // from the start to the exit
  Used used;      // its CPU time and peak resident memory; `seconds` is `ms` in seconds
  std::string screen;
  std::vector<Arrival> arrivals;  // as the screen grew
  int prompts = 0;                // the prompts answered
  // The bench's own share of `ms`: from each prompt's last line on the screen to its key sent,
  // which includes the wait until the program reads its key.
  double answering_ms = 0;
};

// Runs the program as `run` says, under a terminal of 120 columns in the bench's work folder,
// to its end: a run that does not end within `run.longest` is killed and thrown for.
Prompted_Result run_prompted(const Setup& setup, const Prompted& run);

// The number just after `text` in `lines` ("The spanned component " -> 3); 0 when none is.
int number_after(const std::string& lines, const std::string& text);

// The folder of the program's drive A: as its environment binds it.
std::pair<std::string, std::string> drive_a(const std::filesystem::path& folder);

}  // namespace bench
