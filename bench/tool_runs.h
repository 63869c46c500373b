// Tools run for the timed copies without a terminal, as a script starts them, with what they used.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// One command of a copy.
struct Command {
  std::vector<std::string> argv;    // the program (looked up in PATH) and its arguments
  std::filesystem::path stdout_to;  // where standard output goes, emptied first; empty: nowhere
};

// What a command used, from its start to its exit.
struct Used {
  double seconds = 0;            // wall-clock time
  double cpu_seconds = 0;        // user and system time of it and its threads (GNU time's)
  double max_rss_kib = 0;        // its peak resident memory (GNU time's)
  double answering_seconds = 0;  // of `seconds`, the bench's own at the program's prompts
};

// Why tools cannot be run and measured here (GNU time is missing); empty when they can.
std::string tool_runs_unavailable_reason();

// Runs the command under GNU time to its end, in a session of its own with no terminal and its
// standard input at its end, its standard error added to `log`, with the bench's environment and
// `env` over it. Throws, naming the command and the log's last lines, when it does not exit with
// status 0; Stopped when a signal ends the bench meanwhile.
Used run_tool(const Command& command, const std::filesystem::path& log,
              const std::vector<std::pair<std::string, std::string>>& env = {});

// Flushes each file to its medium, then the folder of the first, as sync(1) given them does.
void flush_files(const std::vector<std::filesystem::path>& files);

// The last lines of a log, for a failure message.
std::string log_tail(const std::filesystem::path& log, int lines = 5);

}  // namespace bench
