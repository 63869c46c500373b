// Judging a run: how it ended, whether its fault explains that, and the rules for every run.
#include "tests/sweep/verdict.h"

#include <cerrno>
#include <set>

#include "tests/harness/vorn_runs.h"
#include "tests/sweep/fault_table.h"
#include "tests/sweep/flushes.h"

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

// The start that two of the program's lines share: the fixed part of a line with a number or a
// name in it.
std::string common_lead(const std::string& one, const std::string& two) {
  std::size_t same = 0;
  while (same < one.size() && same < two.size() && one[same] == two[same]) ++same;
  return one.substr(0, same);
}

const std::string& stopped_lead() {
  static const std::string lead = common_lead(stopped_line(1), stopped_line(2));
  return lead;
}

const std::string& section_lead() {
  static const std::string lead = common_lead(section_lines(1, 1, 1), section_lines(2, 1, 1));
  return lead;
}

const std::string& invalid_name_lead() {
  static const std::string lead = common_lead(invalid_name_line("a"), invalid_name_line("b"));
  return lead;
}

// A call that finds where a drive's disk is: the folder of a drive that is a folder of sticks
// resolved through its links, and the kernel's table of mounts read for the stick in it. When one
// fails, the drive cannot be looked at, as when its folder cannot.
bool looks_up_drive(const Call& call) {
  auto mount_table = [](const std::string& path) {
    return path.starts_with("/proc/") && path.ends_with("/mountinfo");
  };
  return call.name == "readlink" || call.name == "readlinkat" || mount_table(call.fd_path) ||
         (is_open(call.name) && mount_table(named_path(call)));
}

bool opens_or_looks(const Call& call) {
  return opening_calls.contains(call.name) || looks_up_drive(call);
}

bool measures(const Call& call) {
  return measuring_calls.contains(call.name) || looks_up_drive(call);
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

// Whether the fault explains the prompt `seen`, in a run that did or did not complete.
bool explains(const std::optional<Fault>& fault, const Prompt_Seen& seen, bool completed) {
  if (!fault) return false;
  const std::string& name = fault->call.name;
  switch (seen.prompt) {
    case Prompt::disk_error:
      return opens_or_looks(fault->call);
    case Prompt::no_free_space:
      return measures(fault->call);
    case Prompt::disk_full:
      // A volume that cannot say its free space gives a section of no bytes; a medium that
      // refuses a write ends its section early. Either leaves bytes for the spare disk.
      return measures(fault->call) ||
             ((kind_of(fault->call) == Call_Kind::write || name == "sendfile") &&
              fills_medium(fault->errno_value));
    case Prompt::missing_section:
      // A section the fault hid may end a join early, but never in a completed one: that would
      // be a rebuilt file without it.
      return !seen.entry_present && !completed;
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
      if (!run.went_on && (code != 1 || !contains(shown, stopped_lead()) || completion))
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
// end: a prefix of the source, the whole of it when the split completed, and then no section of
// an earlier split left on the disks for a join to take in.
void check_sections(const Run_Result& run, bool completed, std::vector<std::string>& broken) {
  if (completed)
    for (const std::string& left : run.stale_left)
      broken.push_back("a completed split left a section file of an earlier split: " + left);
  std::string joined;
  int expected = 1;
  for (const auto& [number, copies] : run.sections) {
    if (copies.size() > 1)
      broken.push_back("a section is on more than one disk: section " + std::to_string(number) +
                       " on " + std::to_string(copies.size()));
    if (number != expected) {
      broken.push_back("a section is missing before a later one: section " +
                       std::to_string(expected) + " before " + std::to_string(number));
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
    broken.push_back("a completed split left less than the whole source in its sections: " +
                     std::to_string(joined.size()) + " of " + std::to_string(source.size()) +
                     " bytes");
}

void check_target(const Scenario& scenario, const Run_Result& run, bool completed,
                  std::vector<std::string>& broken) {
  const std::string whole = completed_target(scenario.job);
  if (!run.target) {
    if (completed) broken.push_back("a completed join left no rebuilt file");
    return;
  }
  if (!source_bytes().starts_with(*run.target))
    broken.push_back("the rebuilt file (" + std::to_string(run.target->size()) +
                     " bytes) is not the start of the source");
  else if (completed && *run.target != whole)
    broken.push_back("a completed join rebuilt less than the whole source: " +
                     std::to_string(run.target->size()) + " of " + std::to_string(whole.size()) +
                     " bytes");
}

// A terminal that answers EIO to the call restoring its settings, or whose descriptor is gone,
// cannot be restored by anyone.
bool restore_refused(const std::optional<Fault>& fault) {
  return fault && fault->call.name == "ioctl" &&
         (fault->errno_value == EIO || fault->errno_value == EBADF) &&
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
                 const std::optional<Fault>& fault, const Run_Result& run, bool completed,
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
    if (!explains(fault, seen, completed)) {
      if (seen.prompt == Prompt::missing_section && !seen.entry_present && completed && fault)
        broken.push_back(
            "a join completed after a missing-section prompt that the fault brought, which "
            "explains only a join that does not complete: " +
            describe(seen.prompt, seen.number));
      else if (seen.prompt == Prompt::missing_section)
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
  // Keys that cannot be read (a hung-up terminal, a descriptor gone) and a line the terminal
  // refuses with EIO are a lost terminal; only an interrupted read is tried again.
  if ((key_read && fault->errno_value != EINTR) || (terminal_write && fault->errno_value == EIO)) {
    if (code != 255)
      broken.push_back(key_read ? "a key read that fails with " + errno_name(fault->errno_value) +
                                      " must end the run as a hang-up (255), not be taken as an "
                                      "answer"
                                : "a line the terminal refuses with EIO must end the run as a "
                                  "hang-up (255)");
    return code == 255 ? Outcome::hung_up : Outcome::unexplained;
  }
  if (code == fault_free_exit(scenario.job) && shown == fault_free) {
    // Only an interrupted call can be made good by trying again; a read, write or flush
    // that failed otherwise lost bytes, and a run that says nothing of it hides that.
    const Call_Kind kind = fault ? kind_of(fault->call) : Call_Kind::other;
    if (fault && fault->errno_value != EINTR && kind != Call_Kind::other)
      broken.push_back("the run ended as without its fault, as if its failed " + fault->call.name +
                       " had not failed");
    return Outcome::as_fault_free;
  }
  if (code == 0) {
    broken.push_back("exit 0, but the transcript is not the fault-free one: " +
                     first_difference(fault_free, shown));
    return Outcome::unexplained;
  }
  if (code == 1 && contains(shown, invalid_name_lead())) {
    if (!fault || !opens_or_looks(fault->call))
      broken.push_back("a name was refused, which the fault does not explain");
    if (contains(shown, section_lead()))
      broken.push_back("a name was refused after the transfer began");
    return Outcome::name_refused;
  }
  broken.push_back("exit " + std::to_string(code) + " is none of the ways a run may end (" +
                   scenario.name + ")");
  return Outcome::unexplained;
}

}  // namespace

std::string_view outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::as_fault_free:
      return "as fault-free";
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
  // The run said it had finished: whatever came before, all of its work must be done.
  const bool completed =
      run.status.exited && run.status.code == 0 && contains(shown, completion_line()) && !run.hung;
  if (run.hung) {
    v.broken.push_back("the run did not end: it waited past the timeout");
  } else if (!run.status.exited) {
    v.broken.push_back("ended by signal " + std::to_string(run.status.signal));
  } else {
    v.outcome = classify(scenario, fault_free_transcript, shown, fault, run, completed, v.broken);
  }
  if (!fault && completed != (fault_free_exit(scenario.job) == 0))
    v.broken.push_back(completed ? "the completion message where the job cannot complete"
                                 : "no completion message where the job completes");
  for (const std::string& rule : unflushed(run.calls, run.disk_roots)) v.broken.push_back(rule);

  if (contains(shown, completion_line()) && !(run.status.exited && run.status.code == 0))
    v.broken.push_back("the completion message, but " + describe(run.status));
  if (run.settings && !restore_refused(fault))
    if (const auto same = same_settings(cooked_settings(), *run.settings); !same)
      v.broken.push_back(std::string("the terminal is not as before the run: ") + same.message());
  if (sanitizer_report(run)) v.broken.push_back("a sanitizer report");
  if (is_split(scenario.job))
    check_sections(run, completed, v.broken);
  else
    check_target(scenario, run, completed, v.broken);
  if (!run.inputs_untouched)
    v.broken.push_back(is_split(scenario.job) ? "the source was changed"
                                              : "a file on the disks was changed");
  if (!run.log_complete) v.broken.push_back("strace's log has no end of the program");
  return v;
}

}  // namespace sweep
