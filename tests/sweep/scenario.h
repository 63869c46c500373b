// The sweep's runs: a split over three disks, a join of its sections, and a join whose second disk
// never comes, each with keys from standard input and under a terminal; then under a terminal a
// join over a lost section, a split onto disks that hold sections of an earlier split, and a split
// onto a folder where each stick is mounted under its label. A run is driven through its prompts
// under strace, and what it left on the disks is collected.
#pragma once

#include <termios.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/sweep/strace_log.h"

namespace sweep {

enum class Job { split, join, join_missing, join_gap, split_stale, split_media };

// True for the jobs that write sections; the others join them.
bool is_split(Job job);

struct Scenario {
  std::string name;  // "split/no-terminal"
  Job job = Job::split;
  harness::Console console = harness::Console::terminal;
};

// The nine runs.
std::vector<Scenario> all_scenarios();

// The exit status the job ends with when nothing fails: 0, or 1 for a join that meets a gap.
int fault_free_exit(Job job);

// One fault: the `when`-th call of `name` in the process, counted from its start, fails with
// `errno_value`.
struct Injection {
  std::string name;
  int errno_value = 0;
  int when = 0;
  // "write:error=EIO:when=57", as strace's inject= takes it.
  std::string expression() const;
};

// The injection an expression names; nullopt when it is not one.
std::optional<Injection> parse_injection(std::string_view expression);

// The prompts the program can stop at.
enum class Prompt { disk_full, disk_error, no_free_space, missing_section };

// "the missing-section prompt for 2", ...
std::string describe(Prompt prompt, int number);

// The start of the missing-section prompt, before the section's number.
std::string missing_section_lead();

struct Prompt_Seen {
  Prompt prompt = Prompt::disk_full;
  int number = 0;              // the section a missing-section prompt asks for
  bool entry_present = false;  // that section's file was on the disk in the drive just then
};

// Everything a run showed and left behind.
struct Run_Result {
  harness::Exit_Status status;
  bool hung = false;  // a wait ran out: the program was killed
  std::string screen, out;
  std::optional<termios> settings;          // the terminal's, after the end (terminal runs)
  std::optional<Prompt_Seen> unplanned;     // the first prompt the plan did not expect
  std::optional<Prompt_Seen> line_mode_at;  // a prompt the terminal was not in key mode at
  bool went_on = false;  // a split was given the next disk at an unplanned disk-full prompt
  bool next_section_in_drive = false;  // at the end: the section after `unplanned`'s is there
  std::map<int, std::vector<std::string>> sections;  // split: number -> contents, per disk
  std::vector<std::string> stale_left;  // split: files of an earlier split still on the disks
  std::optional<std::string> target;    // join: the rebuilt file
  bool inputs_untouched = true;         // split: the source; join: every file on the disks
  std::vector<std::string> disk_roots;  // the folders where the run saw its disks
  std::vector<Call> calls;              // from strace's log
  bool log_complete = false;
  std::string command;         // folder, environment and strace command line, to run it by hand
  std::string notes;           // what went wrong in setting up or driving the run
  bool failed_to_run = false;  // the disks, files or program could not be set up
};

// The bytes of the source file of every run.
const std::string& source_bytes();

// The rebuilt file a join of this job leaves when nothing fails (empty for a split).
std::string fault_free_target(Job job);

// The rebuilt file of a join of this job that ends with the completion message: the whole
// source, but for a join whose user ends it after section 1 (empty for a split).
std::string completed_target(Job job);

// Runs the scenario under `strace`, with the fault if one is given; `timeout` bounds each wait.
// A prompt is answered as planned only when the transcript up to it is the fault-free one's
// (when that is given): an earlier or a later one is the fault's.
Run_Result run(const Scenario& scenario, const std::optional<Injection>& fault,
               const std::string& strace, std::chrono::milliseconds timeout,
               const std::string* fault_free_transcript = nullptr);

}  // namespace sweep
