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

// The ends that two of the program's lines share.
std::string common_tail(const std::string& one, const std::string& two) {
  std::size_t same = 0;
  while (same < one.size() && same < two.size() &&
         one[one.size() - 1 - same] == two[two.size() - 1 - same])
    ++same;
  return one.substr(one.size() - same);
}

const std::string& lost_data_tail() {
  static const std::string tail = common_tail(lost_data_line("a"), lost_data_line("b"));
  return tail;
}

const std::string& stale_kept_tail() {
  static const std::string tail = common_tail(stale_kept_line("a"), stale_kept_line("b"));
  return tail;
}

const std::string& folder_in_use_lead() {
  static const std::string lead = common_lead(folder_in_use_line("a"), folder_in_use_line("b"));
  return lead;
}

// The line with the source's SHA-256, and its start.
std::string whole_sha_line() {
  return whole_end().substr(0, whole_end().size() - completion_line().size());
}

const std::string& sha_lead() {
  static const std::string lead = whole_sha_line().substr(0, whole_sha_line().find(": ") + 2);
  return lead;
}

// The lines of a transcript, each with its CR LF.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t end = text.find("\r\n", from);
    const std::size_t next = end == std::string::npos ? text.size() : end + 2;
    lines.push_back(text.substr(from, next - from));
    from = next;
  }
  return lines;
}

// The section numbers of the lines that say a section is joined unchecked.
std::vector<int> unchecked_sections(const std::string& shown) {
  std::vector<int> numbers;
  for (int number = 1; number <= section_count(); ++number)
    for (const bool missing : {false, true})
      if (contains(shown, unchecked_line(number, missing))) numbers.push_back(number);
  return numbers;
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

// Calls whose string argument is a name rather than bytes.
const std::set<std::string_view> naming_calls = {
    "open",   "openat", "openat2",  "creat",    "stat",       "lstat",  "newfstatat", "statx",
    "statfs", "unlink", "unlinkat", "readlink", "readlinkat", "access", "faccessat",  "faccessat2"};

// The file a call works on: the one it names, else the one behind its descriptor.
std::string file_of(const Call& call) {
  if (naming_calls.contains(call.name) && !call.name_arg.empty()) return named_path(call);
  return call.fd_path;
}

// The last part of a path.
std::string entry_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the call works on section file `number` (0: on any section file) or its check file.
bool on_section(const Call& call, int number, bool check) {
  const std::string entry = entry_of(file_of(call));
  if (number > 0) return entry == (check ? check_name(number) : section_name(number));
  const std::string suffix = check ? ".SUM" : ".SUB";
  return entry.starts_with("VORN") && entry.ends_with(suffix) && entry.size() > 8;
}

// A failed read or look at a section file, as a split's read-back of it makes them: the one fault
// that can make a section on tmpfs read back other than it was written.
bool fails_read_back(const std::optional<Fault>& fault) {
  return fault && on_section(fault->call, 0, false) &&
         (kind_of(fault->call) == Call_Kind::read || opens_or_looks(fault->call));
}

// A write, or the making of a file, that fails as a full medium does, on a check file: it finds
// the disk without room for the check file, which is a disk without free space.
bool check_file_finds_disk_full(const std::optional<Fault>& fault) {
  if (!fault || !fills_medium(fault->errno_value) || !on_section(fault->call, 0, true))
    return false;
  return kind_of(fault->call) == Call_Kind::write || fault->call.name == "close" ||
         (is_open(fault->call.name) && contains(fault->call.text, "O_CREAT"));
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

// Whether a line just before the prompt (between it and the one before) names section `number`.
bool named_before_prompt(const std::string& full, int number) {
  const std::string shown = without_notes(full);
  const std::string prompt = missing_section_prompt(number);
  const std::size_t at = shown.rfind(prompt);
  if (at == std::string::npos) return false;
  const std::size_t from = shown.rfind("\r\n", at >= 2 ? at - 2 : 0);
  const std::string before = shown.substr(from == std::string::npos ? 0 : from, at - from);
  return contains(before, section_name(number));
}

// Whether the fault explains the prompt `seen`, in a run that did or did not complete.
bool explains(const Scenario& scenario, const std::optional<Fault>& fault, const Prompt_Seen& seen,
              const std::string& shown, bool completed) {
  if (!fault) return false;
  const std::string& name = fault->call.name;
  switch (seen.prompt) {
    case Prompt::disk_error:
      // After the line that the disk loses data, only a read-back that failed explains it; else a
      // section or check file that cannot be made or opened, as the medium fails its place.
      if (seen.after_lost_data) return fails_read_back(fault);
      return opens_or_looks(fault->call) ||
             (on_section(fault->call, 0, true) && kind_of(fault->call) == Call_Kind::write);
    case Prompt::no_free_space:
      return measures(fault->call) || check_file_finds_disk_full(fault);
    case Prompt::disk_full:
      // A volume that cannot say its free space gives a section of no bytes; a medium that
      // refuses a write ends its section early. Either leaves bytes for the spare disk.
      return measures(fault->call) ||
             ((kind_of(fault->call) == Call_Kind::write || name == "sendfile") &&
              fills_medium(fault->errno_value) && !on_section(fault->call, 0, true));
    case Prompt::missing_section:
      // A checked join asks again for a section that the fault damaged in its reading, after a
      // line that names it.
      if (is_checked_join(scenario.job) && seen.entry_present)
        return (on_section(fault->call, seen.number, false) ||
                on_section(fault->call, seen.number, true)) &&
               named_before_prompt(shown, seen.number);
      // A section the fault hid may end a join early, but never in a completed one: that would
      // be a rebuilt file without it.
      return !seen.entry_present && !completed;
  }
  return false;
}

// The end that the end of input gives at this prompt (Q where Q is offered, Ctrl-Break where
// not), or that going on gives; adds to `broken` where the run ended otherwise.
void check_end_after(const Scenario& scenario, const Prompt_Seen& seen, const Run_Result& run,
                     const std::string& shown, std::vector<std::string>& broken) {
  const int code = run.status.code;
  const bool completion = contains(shown, completion_line());
  if (run.went_on && seen.prompt != Prompt::disk_full) {
    if (code != 0 || !completion)
      broken.push_back(seen.prompt == Prompt::disk_error
                           ? "a split given another disk after its disk lost a section must "
                             "write the section again and complete"
                           : "a join given the disk again after it asked again for a section "
                             "must complete");
    return;
  }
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
      if (is_checked_join(scenario.job)) {
        // What is joined and what comes next, as the rebuilt file shows them.
        const auto joined = static_cast<std::int64_t>(run.target ? run.target->size() : 0);
        const std::string stopped = join_stopped_line(
            joined, static_cast<std::int64_t>(source_bytes().size()), "big.bin", seen.number);
        if (code != 1 || completion || !shown.ends_with(stopped))
          broken.push_back(
              "Q at a missing-section prompt of a set with check files must end the "
              "join as not complete: \"" +
              one_line(stopped) + "\" and exit 1; got exit " + std::to_string(code) + ", \"" +
              tail_lines(shown, 1) + "\"");
        return;
      }
      if (run.next_section_in_drive ? (code != 1 || completion) : (code != 0 || !completion))
        broken.push_back(run.next_section_in_drive
                             ? "Q with the next section present is no complete join (exit 1)"
                             : "Q at the missing-section prompt ends the join (completion, 0)");
      return;
  }
}

// Whether a check file holds only comments: the place the split made for it before the section,
// not yet written.
bool only_comments(const std::string& check) {
  for (std::size_t from = 0; from < check.size();) {
    if (check[from] != '#') return false;
    const std::size_t end = check.find('\n', from);
    from = end == std::string::npos ? check.size() : end + 1;
  }
  return true;
}

// The check files a split left: each beside its section on the same disk; a written one gives that
// section's SHA-256 (and in the last one the source's); and every section that a later one
// follows, or of a split that wrote the whole source, has its check file written.
void check_check_files(const Run_Result& run, bool whole, std::vector<std::string>& broken) {
  const int last = run.sections.empty() ? 0 : run.sections.rbegin()->first;
  for (const auto& [number, copies] : run.sections)
    for (const Disk_File& section : copies) {
      const std::string where = check_name(number) + " on disk " + std::to_string(section.disk + 1);
      const Disk_File* check = nullptr;
      if (const auto found = run.checks.find(number); found != run.checks.end())
        for (const Disk_File& file : found->second)
          if (file.disk == section.disk) check = &file;
      const bool must_be_written = whole || number < last;
      if (!check) {
        if (must_be_written)
          broken.push_back(
              "a section that the split went on from, or of a whole split, has no "
              "check file beside it: " +
              where);
        continue;
      }
      if (only_comments(check->bytes)) {
        if (must_be_written)
          broken.push_back(
              "a section that the split went on from, or of a whole split, has its "
              "check file not written: " +
              where);
        continue;
      }
      const std::string wrong =
          check_file_fault(check->bytes, number, section.bytes,
                           whole && number == section_count() && last == section_count());
      if (!wrong.empty()) broken.push_back("a check file that sha256sum -c fails: " + wrong);
    }
  for (const auto& [number, copies] : run.checks)
    for (const Disk_File& check : copies) {
      bool beside = false;
      if (const auto found = run.sections.find(number); found != run.sections.end())
        for (const Disk_File& section : found->second)
          beside = beside || section.disk == check.disk;
      if (!beside && whole)
        broken.push_back(
            "a split that wrote the whole source left a check file without its "
            "section: " +
            check_name(number) + " on disk " + std::to_string(check.disk + 1));
    }
}

// The sections a split left, numbered from 1 without a gap and each on one disk, laid end to
// end: a prefix of the source, the whole of it when the split completed, and then no file of an
// earlier split left on the disks for a join to take in; and their check files.
void check_sections(const Run_Result& run, bool completed, bool whole_told,
                    std::vector<std::string>& broken) {
  if (completed)
    for (const std::string& left : run.stale_left)
      broken.push_back("a completed split left a file of an earlier split: " + left);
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
    joined += copies.front().bytes;
  }
  const std::string& source = source_bytes();
  const bool whole = completed || whole_told;
  if (!source.starts_with(joined))
    broken.push_back("the sections laid end to end (" + std::to_string(joined.size()) +
                     " bytes) are not the start of the source");
  else if (whole && joined.size() != source.size())
    broken.push_back(
        std::string(completed ? "a completed split"
                              : "a split that gave the source's "
                                "SHA-256") +
        " left less than the whole source in its sections: " + std::to_string(joined.size()) +
        " of " + std::to_string(source.size()) + " bytes");
  check_check_files(run, whole, broken);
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

// Every line with a SHA-256 gives the source's; a completed split, or join of a set with check
// files, ends with it and the completion message.
void check_sha_lines(const Scenario& scenario, const std::string& shown, bool completed,
                     std::vector<std::string>& broken) {
  for (const std::string& text : lines_of(shown))
    if (text.starts_with(sha_lead()) && text != whole_sha_line())
      broken.push_back("a SHA-256 line that is not the source's: " + one_line(text));
  if (completed && scenario.job != Job::join_gap && !shown.ends_with(whole_end()))
    broken.push_back(
        "a completed run must end with the source's SHA-256 line and the completion "
        "message: \"" +
        tail_lines(shown, 2) + "\"");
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

// Whether the call works on one of the folders where the run saw its disks, or looks the drive up.
bool at_a_disk(const Call& call, const std::vector<std::string>& roots) {
  const std::string file = file_of(call);
  for (const std::string& root : roots)
    if (file == root || file.starts_with(root + "/")) return true;
  return looks_up_drive(call);
}

bool unlinks(const Call& call) {
  return call.name == "unlink" || call.name == "unlinkat";
}

// The transcript without its last line.
std::string but_last_line(const std::string& text) {
  const std::size_t end =
      text.size() >= 2 ? text.rfind("\r\n", text.size() - 3) : std::string::npos;
  return end == std::string::npos ? std::string() : text.substr(0, end + 2);
}

// The lines of a split that could not look for another split's files on its disk.
std::vector<std::string> lines_told_unknown(const std::string& shown) {
  const std::string one = another_split_unknown_line("VORN1.SUB");
  const std::string tail = one.substr(one.find(" of another split"));
  std::vector<std::string> found;
  for (const std::string& text : lines_of(shown))
    if (text.starts_with("Whether the disk holds ") && text.ends_with(tail)) found.push_back(text);
  return found;
}

// Whether the run ended with a line of the program's that tells what the fault kept it from doing:
// a section joined unchecked, a file of an earlier split it cannot remove, a gap it cannot see
// past, a folder another run holds. Adds to `broken` where the fault does not explain the line or
// the run did not end as the line says.
bool told(const Scenario& scenario, const std::string& fault_free, const std::string& shown,
          const std::optional<Fault>& fault, const Run_Result& run,
          std::vector<std::string>& broken) {
  const int code = run.status.code;
  const bool completion = contains(shown, completion_line());
  if (const std::vector<int> unchecked = unchecked_sections(shown);
      !is_split(scenario.job) && !unchecked.empty()) {
    // The check file is read through the drive: a failed look at the drive makes it unreadable.
    for (const int number : unchecked)
      if (!fault || !(on_section(fault->call, number, true) ||
                      (opens_or_looks(fault->call) && at_a_disk(fault->call, run.disk_roots))))
        broken.push_back(
            "a section joined unchecked, though the fault touched neither its check "
            "file nor the drive: " +
            section_name(number));
    // Without its check file the last section leaves the whole file unchecked; without the first
    // one's, a join that stops before another check file is read cannot tell what it joined.
    std::string want = fault_free, how = "go on as without its fault and end as it does";
    int want_code = fault_free_exit(scenario.job);
    if (is_checked_join(scenario.job) && unchecked.back() == section_count()) {
      want = fault_free.substr(0, fault_free.size() - whole_end().size()) +
             unchecked_whole_line("big.bin");
      want_code = 1;
      how = "end without a completion, as the whole file cannot be checked";
    } else if (unchecked.front() == 1 && fault_free_exit(scenario.job) != 0) {
      want = but_last_line(fault_free) + unchecked_source_line();
      how = "end without a completion, as what it joined cannot be checked";
    }
    if (code != want_code || without_notes(shown) != without_notes(want))
      broken.push_back("a join with a section unchecked must " + how + " (exit " +
                       std::to_string(want_code) + "): exit " + std::to_string(code) + ", " +
                       first_difference(without_notes(want), without_notes(shown)));
    return true;
  }
  if (is_split(scenario.job) && !lines_told_unknown(shown).empty()) {
    // Only a failed look at the disk keeps the split from telling another split's files.
    if (!fault || !opens_or_looks(fault->call))
      broken.push_back(
          "the split could not tell whether the disk holds another split's file, which the "
          "fault does not explain");
    if (code != fault_free_exit(scenario.job) || without_notes(shown) != without_notes(fault_free))
      broken.push_back(
          "a split that cannot tell whether the disk holds another split's file must go on as "
          "without its fault: exit " +
          std::to_string(code) + ", " +
          first_difference(without_notes(fault_free), without_notes(shown)));
    return true;
  }
  if (is_split(scenario.job) && contains(shown, stale_kept_tail())) {
    // A file at a check file's name is read before it goes, as it goes only when it is a record.
    const bool reads_check_file =
        fault && kind_of(fault->call) == Call_Kind::read && file_of(fault->call).ends_with(".SUM");
    if (!fault || !(opens_or_looks(fault->call) || unlinks(fault->call) || reads_check_file))
      broken.push_back(
          "a file of an earlier split could not be removed, which the fault does "
          "not explain");
    // The whole source went out, and its SHA-256 is the end; no completion.
    const std::string want =
        without_notes(fault_free.substr(0, fault_free.size() - completion_line().size()));
    if (code != 1 || completion || without_notes(shown) != want)
      broken.push_back(
          "a split that cannot remove a file of an earlier split must write the "
          "whole source and end with its SHA-256, without a completion (exit 1): "
          "exit " +
          std::to_string(code) + ", " + first_difference(want, without_notes(shown)));
    return true;
  }
  if (scenario.job == Job::join_gap && shown.ends_with(gap_unknown_line(2))) {
    if (!fault || !opens_or_looks(fault->call))
      broken.push_back(
          "a join could not tell whether the section after a gap is there, which "
          "the fault does not explain");
    if (code != 1 || but_last_line(shown) != but_last_line(fault_free))
      broken.push_back("a join that cannot look past a gap must end there with exit 1: exit " +
                       std::to_string(code));
    return true;
  }
  if (const std::size_t at = shown.rfind(folder_in_use_lead());
      at != std::string::npos && but_last_line(shown).size() == at) {
    const bool held = fault && ((fault->call.name == "flock" && fault->errno_value == EAGAIN) ||
                                (fault->call.name == "bind" && fault->errno_value == EADDRINUSE));
    if (!held)
      broken.push_back(
          "the folder was said to be in use by another run, which the fault does "
          "not explain");
    if (code != 1 || !fault_free.starts_with(but_last_line(shown)))
      broken.push_back("a run that finds its folder in use must end there with exit 1: exit " +
                       std::to_string(code));
    return true;
  }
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
    if (!explains(scenario, fault, seen, shown, completed)) {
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
    check_end_after(scenario, seen, run, shown, broken);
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
  if (told(scenario, fault_free, shown, fault, run, broken)) return Outcome::told;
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
    case Outcome::told:
      return "told";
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
  check_sha_lines(scenario, shown, completed, v.broken);
  if (contains(shown, lost_data_tail()) && !fails_read_back(fault))
    v.broken.push_back(
        "the split said its disk loses data, which the fault does not explain: "
        "tmpfs keeps its bytes, and only a failed read or look at the section in "
        "its read-back can make it so");
  if (is_split(scenario.job)) {
    check_sections(run, completed, contains(shown, whole_sha_line()), v.broken);
  } else {
    check_target(scenario, run, completed, v.broken);
    for (const Join_Point& point : run.join_points)
      if (!point.target_right)
        v.broken.push_back("a join asked for section " + std::to_string(point.number) +
                           " with a rebuilt file that is not the sections before it byte for "
                           "byte: " +
                           std::to_string(point.target_size) + " bytes");
  }
  for (const std::string& own : run.own_changed)
    v.broken.push_back("a split removed or changed a file of the user's own: " + own);
  if (!run.inputs_untouched)
    v.broken.push_back(is_split(scenario.job) ? "the source was changed"
                                              : "a file on the disks was changed");
  if (!run.log_complete) v.broken.push_back("strace's log has no end of the program");
  return v;
}

}  // namespace sweep
