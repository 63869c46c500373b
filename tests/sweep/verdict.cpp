// Judging a run: how it ended, whether its fault explains that, and the rules for every run.
#include "tests/sweep/verdict.h"

#include <cerrno>
#include <set>

#include "tests/harness/vorn_steps.h"
#include "tests/sweep/fault_table.h"

namespace sweep {
namespace {

using namespace harness;

// Calls that open or look at a named file: their failure makes a name unusable, a section file
// impossible to create or open, or a drive look empty.
const std::set<std::string_view> opening_calls = {
    "open",  "openat", "openat2", "creat",     "statx",    "newfstatat", "stat",
    "lstat", "fstat",  "fcntl",   "ftruncate", "readlink", "readlinkat", "getdents64"};

// Calls that ask a volume for its free space (and the drive check before it).
const std::set<std::string_view> measuring_calls = {"statfs", "fstatfs", "statx", "newfstatat",
                                                    "stat"};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Bytes made readable on one line: control characters escaped, no line breaks.
std::string one_line(std::string_view bytes) {
  std::string text = visible(bytes);
  std::erase(text, '\n');
  return text;
}

// The last lines of a transcript, for a short account of a run.
std::string tail_lines(const std::string& text, std::size_t count) {
  std::vector<std::string> lines;
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t end = text.find("\r\n", from);
    lines.push_back(text.substr(from, end == std::string::npos ? end : end + 2 - from));
    from = end == std::string::npos ? text.size() : end + 2;
  }
  std::string tail;
  for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
    tail += lines[i];
  return one_line(tail);
}

// Where two transcripts part, for a message.
std::string first_difference(const std::string& want, const std::string& got) {
  std::size_t at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
  const std::size_t line_start = want.rfind("\r\n", at == 0 ? 0 : at - 1);
  const std::size_t from = line_start == std::string::npos ? 0 : line_start + 2;
  return "expected \"" + one_line(want.substr(from, at - from + 60)) + "\", got \"" +
         one_line(got.substr(from, at - from + 60)) + "\"";
}

bool explains(const std::optional<Fault>& fault, const Prompt_Seen& seen) {
  if (!fault) return false;
  const std::string& name = fault->call.name;
  switch (seen.prompt) {
    case Prompt::disk_error:
      return opening_calls.contains(name);
    case Prompt::no_free_space:
      return measuring_calls.contains(name);
    case Prompt::disk_full:
      // A volume that cannot say its free space gives a section of no bytes; a medium that
      // refuses a write ends its section early. Either leaves bytes for the spare disk.
      return measuring_calls.contains(name) ||
             ((kind_of(fault->call) == Call_Kind::write || name == "sendfile") &&
              fault->errno_value == ENOSPC);
    case Prompt::missing_section:
      return !seen.entry_present;
  }
  return false;
}

// The end that the end of input gives at this prompt (Q where Q is offered, Ctrl-Break where
// not); adds to `broken` where the run ended otherwise.
void check_end_after(const Prompt_Seen& seen, const Run_Result& run, const std::string& shown,
                     std::vector<std::string>& broken) {
  const int code = run.status.code;
  const bool completion = contains(shown, completion_line());
  switch (seen.prompt) {
    case Prompt::disk_error:
    case Prompt::no_free_space:
      if (code != 255 || !shown.ends_with("^C\r\n"))
        broken.push_back("after " + describe(seen.prompt, seen.number) +
                         " the end of input must end the run as Ctrl-Break does (^C, 255)");
      return;
    case Prompt::disk_full:
      if (run.went_on && (code != 0 || !completion))
        broken.push_back("a split given the next disk after a section ended early must complete");
      if (!run.went_on && (code != 1 || !contains(shown, "Spanning stopped: ") || completion))
        broken.push_back("Q at the disk-full prompt must stop the split (stopped line, exit 1)");
      return;
    case Prompt::missing_section:
      if (run.next_section_in_drive ? (code != 1 || completion) : (code != 0 || !completion))
        broken.push_back(run.next_section_in_drive
                             ? "Q with the next section present is no complete join (exit 1)"
                             : "Q at the missing-section prompt ends the join (completion, 0)");
      return;
  }
}

// The sections a split left, numbered from 1 without a gap and each on one disk, laid end to
// end: a prefix of the source, the whole of it when the split completed.
void check_sections(const Run_Result& run, bool completed, std::vector<std::string>& broken) {
  std::string joined;
  int expected = 1;
  for (const auto& [number, copies] : run.sections) {
    if (copies.size() > 1)
      broken.push_back("section " + std::to_string(number) + " is on " +
                       std::to_string(copies.size()) + " disks");
    if (number != expected) {
      broken.push_back("section " + std::to_string(expected) + " is missing before " +
                       std::to_string(number));
      return;
    }
    ++expected;
    joined += copies.front();
  }
  const std::string& source = source_bytes();
  if (!source.starts_with(joined))
    broken.push_back("the sections laid end to end (" + std::to_string(joined.size()) +
                     " bytes) are not the start of the source");
  else if (completed && joined.size() != source.size())
    broken.push_back("a completed split left " + std::to_string(joined.size()) + " of " +
                     std::to_string(source.size()) + " bytes in its sections");
}

void check_target(const Scenario& scenario, const Run_Result& run, bool completed,
                  std::vector<std::string>& broken) {
  const std::string whole = expected_target(scenario.job);
  if (!run.target) {
    if (completed) broken.push_back("a completed join left no rebuilt file");
    return;
  }
  if (!source_bytes().starts_with(*run.target))
    broken.push_back("the rebuilt file (" + std::to_string(run.target->size()) +
                     " bytes) is not the start of the source");
  else if (completed && *run.target != whole)
    broken.push_back("a completed join rebuilt " + std::to_string(run.target->size()) + " of " +
                     std::to_string(whole.size()) + " bytes");
}

// A terminal that answers EIO to the call restoring its settings cannot be restored by anyone.
bool restore_refused(const std::optional<Fault>& fault) {
  return fault && fault->call.name == "ioctl" && fault->errno_value == EIO &&
         contains(fault->call.text, "TCSETS");
}

bool sanitizer_report(const Run_Result& run) {
  for (const std::string* text : {&run.screen, &run.out})
    for (const char* mark :
         {"AddressSanitizer", "UndefinedBehaviorSanitizer", "LeakSanitizer", ": runtime error: "})
      if (contains(*text, mark)) return true;
  return false;
}

// How the run ended, from its exit, its output and what its fault explains.
Outcome classify(const Scenario& scenario, const std::string& fault_free, const std::string& shown,
                 const std::optional<Fault>& fault, const Run_Result& run,
                 std::vector<std::string>& broken) {
  const int code = run.status.code;
  const bool key_read = fault && kind_of(fault->call) == Call_Kind::key_read;
  const bool terminal_write = fault && kind_of(fault->call) == Call_Kind::terminal_write;
  if (run.line_mode_at) {
    broken.push_back("the terminal was in line mode at " +
                     describe(run.line_mode_at->prompt, run.line_mode_at->number) +
                     ": a key waits for Enter and is echoed");
    return Outcome::unexplained;
  }
  if (run.unplanned) {
    const Prompt_Seen& seen = *run.unplanned;
    if (!explains(fault, seen)) {
      if (seen.prompt == Prompt::missing_section)
        broken.push_back("asked for section " + std::to_string(seen.number) + " as missing while " +
                         section_name(seen.number) +
                         " was on the disk in the drive: a section that is there but cannot be "
                         "opened gets the disk error");
      else
        broken.push_back(describe(seen.prompt, seen.number) + " is not explained by the fault");
      return Outcome::unexplained;
    }
    if (!run.out.empty()) {
      broken.push_back("a fatal report after " + describe(seen.prompt, seen.number));
      return Outcome::unexplained;
    }
    check_end_after(seen, run, shown, broken);
    return Outcome::explained_prompt;
  }
  if (!run.out.empty()) {
    if (fatal_report_address(run.out, code).empty()) {
      broken.push_back("standard output holds \"" + one_line(run.out) +
                       "\", not one fatal report of the exit status");
      return Outcome::unexplained;
    }
    const int expected = fault ? host_error_number(fault->errno_value, kind_of(fault->call)) : 0;
    // Standard input is no terminal: a failed read there may be reported as any failed read.
    const bool stdin_read_report = key_read && fault->call.fd == 0 && code == 161;
    if (code != expected && !stdin_read_report)
      broken.push_back("fatal report " + std::to_string(code) + ", but " +
                       (fault ? errno_name(fault->errno_value) + " there is " +
                                    (expected < 0 ? std::string("no report (a hang-up)")
                                                  : std::to_string(expected))
                              : std::string("no fault was injected")));
    return Outcome::fatal_report;
  }
  if ((key_read || terminal_write) && fault->errno_value == EIO) {
    if (code != 255)
      broken.push_back(key_read ? "a key read that fails with EIO must end the run as a hang-up "
                                  "(255), not be taken as an answer"
                                : "a line the terminal refuses with EIO must end the run as a "
                                  "hang-up (255)");
    return code == 255 ? Outcome::hung_up : Outcome::unexplained;
  }
  if (code == 0) {
    if (shown == fault_free) {
      // Only an interrupted call can be made good by trying again; a read, write or flush
      // that failed otherwise lost bytes, and a run that says nothing of it hides that.
      const Call_Kind kind = fault ? kind_of(fault->call) : Call_Kind::other;
      if (fault && fault->errno_value != EINTR && kind != Call_Kind::other)
        broken.push_back("the run completed as if its failed " + fault->call.name +
                         " had not failed");
      return Outcome::completed;
    }
    broken.push_back("exit 0, but the transcript is not the fault-free one: " +
                     first_difference(fault_free, shown));
    return Outcome::unexplained;
  }
  if (code == 1 && contains(shown, "ERROR! The Filename '")) {
    if (!fault || !opening_calls.contains(fault->call.name))
      broken.push_back("a name was refused, which the fault does not explain");
    if (contains(shown, "Spanning Section ("))
      broken.push_back("a name was refused after the transfer began");
    return Outcome::name_refused;
  }
  broken.push_back("exit " + std::to_string(code) + " is none of the ways a run may end (" +
                   scenario.name + ")");
  return Outcome::unexplained;
}

// A section is on its medium before the user is asked for the next disk: where its folder
// cannot be opened for the flush, the volume is flushed instead, or the run fails.
void check_flush(const std::optional<Fault>& fault, const Run_Result& run, Outcome outcome,
                 std::vector<std::string>& broken) {
  // The flush opens the written file's folder, held as a path, for reading: openat(N, ".").
  const std::string& text = fault ? fault->call.text : std::string();
  const bool folder_for_flush = fault && fault->call.name == "openat" &&
                                !text.starts_with("openat(AT_FDCWD") &&
                                contains(text, ", \".\", O_RDONLY") && !contains(text, "O_PATH");
  if (outcome != Outcome::completed || !folder_for_flush) return;
  const auto at = injected_call(run.calls);
  for (std::size_t i = at ? *at + 1 : run.calls.size(); i < run.calls.size(); ++i)
    if (run.calls[i].name == "syncfs") return;
  broken.push_back(
      "a flush was skipped: the folder could not be opened for it, and no syncfs of "
      "the volume followed");
}

}  // namespace

std::string_view outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::completed:
      return "completed";
    case Outcome::fatal_report:
      return "fatal report";
    case Outcome::explained_prompt:
      return "explained prompt";
    case Outcome::name_refused:
      return "name refused";
    case Outcome::hung_up:
      return "hung up";
    case Outcome::unexplained:
      return "unexplained";
  }
  return "?";
}

Verdict judge(const Scenario& scenario, const std::string& fault_free_transcript,
              const std::optional<Fault>& fault, const Run_Result& run) {
  Verdict v;
  const std::string shown = without_status_lines(run.screen);
  v.what = run.hung ? "hung, killed" : describe(run.status);
  if (run.unplanned) v.what += ", after " + describe(run.unplanned->prompt, run.unplanned->number);
  v.what += "; console ends \"" + tail_lines(shown, 2) + "\"";
  if (!run.out.empty()) v.what += "; stdout \"" + one_line(run.out) + "\"";

  if (run.failed_to_run) {
    v.broken.push_back("the sweep could not make the run: " + run.notes);
    return v;
  }
  if (run.hung) {
    v.broken.push_back("the run did not end: it waited past the timeout");
  } else if (!run.status.exited) {
    v.broken.push_back("ended by signal " + std::to_string(run.status.signal));
  } else {
    v.outcome = classify(scenario, fault_free_transcript, shown, fault, run, v.broken);
  }
  // A split that went on to the spare disk must hold the whole source as well.
  const bool completed =
      v.outcome == Outcome::completed || (v.outcome == Outcome::explained_prompt && run.went_on);
  check_flush(fault, run, v.outcome, v.broken);

  if (contains(shown, completion_line()) && !(run.status.exited && run.status.code == 0))
    v.broken.push_back("the completion message, but " + describe(run.status));
  if (run.settings && !restore_refused(fault))
    if (const auto same = same_settings(cooked_settings(), *run.settings); !same)
      v.broken.push_back(std::string("the terminal is not as before the run: ") + same.message());
  if (sanitizer_report(run)) v.broken.push_back("a sanitizer report");
  if (scenario.job == Job::split)
    check_sections(run, completed, v.broken);
  else
    check_target(scenario, run, completed, v.broken);
  if (!run.inputs_untouched)
    v.broken.push_back(scenario.job == Job::split ? "the source was changed"
                                                  : "a section file was changed");
  if (!run.log_complete) v.broken.push_back("strace's log has no end of the program");
  return v;
}

}  // namespace sweep
