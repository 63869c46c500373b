// The sweep's runs: a split over three disks, a join of a set with check files, and a join of that
// set whose second disk never comes, each with keys from standard input and under a terminal; then
// under a terminal a join of sections alone over a lost section, a split onto disks that hold
// sections of an earlier split and a file of the user's own named like a check file, and a split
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

// True for the joins of a set with check files, which end by themselves after its last section.
bool is_checked_join(Job job);

struct Scenario {
  std::string name;  // "split/no-terminal"
  Job job = Job::split;
  harness::Console console = harness::Console::terminal;
};

// The nine runs.
std::vector<Scenario> all_scenarios();

// The exit status the job ends with when nothing fails: 0, or 1 for a join that meets a gap or
// whose second disk never comes.
int fault_free_exit(Job job);

// Makes the set with check files that the checked joins read: the sections of the source and their
// check files, as a fault-free split of the program writes them onto three disks. Gives what went
// wrong, or an empty text; the first call makes it, later ones give the same answer.
std::string make_checked_set();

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
  int number = 0;                // the section a missing-section prompt asks for
  bool entry_present = false;    // that section's file was on the disk in the drive just then
  bool after_lost_data = false;  // a disk error right after the line that the disk loses data
};

// A file of the run on one of its disks.
struct Disk_File {
  std::size_t disk = 0;  // index into the run's disks
  std::string bytes;
};

// What a join had rebuilt when it asked for a section.
struct Join_Point {
  int number = 0;                  // the section asked for
  std::uintmax_t target_size = 0;  // the rebuilt file's size then
  bool target_right = false;       // the rebuilt file was sections 1 to number - 1, byte for byte
};

// Everything a run showed and left behind.
struct Run_Result {
  harness::Exit_Status status;
  bool hung = false;  // a wait ran out: the program was killed
  std::string screen, out;
  std::optional<termios> settings;          // the terminal's, after the end (terminal runs)
  std::optional<Prompt_Seen> unplanned;     // the first prompt the plan did not expect
  std::optional<Prompt_Seen> line_mode_at;  // a prompt the terminal was not in key mode at
  // Given what lets the run go on at an unplanned prompt: a split the next disk at a disk-full
  // prompt or at the disk error after a section its disk lost, a checked join the same disk again
  // at a prompt that asks again for a section the fault damaged in its reading.
  bool went_on = false;
  bool next_section_in_drive = false;  // at the end: the section after `unplanned`'s is there
  std::map<int, std::vector<Disk_File>> sections;  // split: number -> each copy on the disks
  std::map<int, std::vector<Disk_File>> checks;    // split: check files, by their number
  // split: files of an earlier split still on the disks that were due for removal, right after
  // a section of this run
  std::vector<std::string> stale_left;
  // split: files of the user's own on the disks, named like the run's, that the run removed or
  // changed though it wrote no section of that number there
  std::vector<std::string> own_changed;
  std::vector<Join_Point> join_points;  // join: at each missing-section prompt
  std::optional<std::string> target;    // join: the rebuilt file
  bool inputs_untouched = true;         // split: the source; join: every file on the disks
  std::vector<std::string> disk_roots;  // the folders where the run saw its disks
  std::vector<Call> calls;              // from strace's log
  bool log_complete = false;
  std::string command;         // folder, environment and strace command line, to run it by hand
  std::string notes;           // what went wrong in setting up or driving the run
  bool failed_to_run = false;  // the disks, files or program could not be set up
};

// The bytes of the source file of every run, big.bin.
const std::string& source_bytes();

// The end of a split, or of a join of a set with check files, that made the whole source: the
// line with its SHA-256, and the completion message.
const std::string& whole_end();

// The rebuilt file a join of this job leaves when nothing fails (empty for a split).
std::string fault_free_target(Job job);

// The rebuilt file of a join of this job that ends with the completion message: the whole source
// (empty for a split). A checked join completes only with it; a join of sections alone is ended
// by Q, and the gap rule keeps it from ending over a lost section.
std::string completed_target(Job job);

// The bytes of section `number` of the source.
std::string section_bytes(int number);

// How many sections the source takes.
int section_count();

// The transcript without the lines after which a run goes on as without its fault, though they
// differ: a section joined unchecked, a file of an earlier split removed or kept.
std::string without_notes(const std::string& transcript);

// What is wrong with check file `number` as sha256sum -c reads it beside `section`: one line that
// is no comment, which gives the section's SHA-256 and name; and in the `last` section's, the
// whole source's SHA-256 too. Empty when nothing is.
std::string check_file_fault(const std::string& check, int number, const std::string& section,
                             bool last);

// Runs the scenario under `strace`, with the fault if one is given; `timeout` bounds each wait.
// A prompt is answered as planned only when the transcript up to it is the fault-free one's
// (when that is given): an earlier or a later one is the fault's.
Run_Result run(const Scenario& scenario, const std::optional<Injection>& fault,
               const std::string& strace, std::chrono::milliseconds timeout,
               const std::string* fault_free_transcript = nullptr);

}  // namespace sweep
