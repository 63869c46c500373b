// Driving one run of the program under strace through its prompts, on tmpfs disks in a drive or
// in a folder of sticks.
#include "tests/sweep/scenario.h"

#include <gtest/gtest-spi.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "tests/harness/volumes.h"
#include "tests/harness/vorn_runs.h"
#include "tests/sweep/fault_table.h"

namespace sweep {
namespace {

namespace fs = std::filesystem;
using namespace harness;

// Sections of 1 MiB, 1 MiB and 948,576 bytes, each copied in several steps (the copy starts with
// steps of 256 KiB), so that a fault falls between the steps of a section, and the last one ends
// in a part of a block. A disk takes a section of 1 MiB beside its check file, which takes a page.
// A split gets a spare disk too, for the rest of a section that a fault ended early or for a
// section written again after its disk lost it.
constexpr std::uint64_t page = 4096;
constexpr std::uint64_t section_space = 256 * page;
constexpr std::uint64_t disk_bytes = section_space + check_file_space;
constexpr std::size_t disk_count = 3;
constexpr std::size_t split_disk_count = disk_count + 1;
constexpr std::size_t source_size = 3 * section_space - 100000;

// What a disk holds before the run, and how large it is: files of an earlier split take a page
// each on top of the space for the new section and its check file, which are then as large as on
// a plain disk.
struct Disk_Plan {
  std::map<std::string, std::string> files;  // name -> contents
  std::set<std::string> own;                 // of those, the user's own files, named like the run's
  std::uint64_t bytes = disk_bytes;
};

// The set with check files, as the program's split wrote it: number -> section and check file.
struct Checked_Set {
  std::string error;  // what went wrong in making it; empty when it was made
  std::map<int, std::pair<std::string, std::string>> files;
};

const Checked_Set& checked_set();

// A file's bytes, read at once: the sweep reads megabytes after every run.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::string bytes(fs::file_size(path), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// A section file of an earlier split of another source.
std::string stale_bytes(int number) {
  return pattern_bytes(100, 1000 + static_cast<std::uint32_t>(number));
}

// A check file of an earlier split: a record, which a split removes.
std::string stale_check_bytes(int number) {
  return earlier_check_record(number);
}

// A file of the user's own named like a check file, which no split may remove or change.
std::string own_check_bytes() {
  return "what is on these sticks\n";
}

std::vector<Disk_Plan> disk_plans(Job job) {
  std::vector<Disk_Plan> plans(is_split(job) ? split_disk_count : disk_count);
  auto add = [&](std::size_t disk, const std::string& name, std::string bytes) {
    plans[disk].files[name] = std::move(bytes);
  };
  switch (job) {
    case Job::split:
    case Job::split_media:
      break;
    case Job::split_stale:
      // Removed after section 2, before the disk-full prompt; and after the last section, before
      // the completion message: a section with its check file, a check file without its section,
      // and a section without its check file after it. Kept after section 1: a file of the
      // user's own at the name of the next check file.
      add(0, check_name(2), own_check_bytes());
      plans[0].own.insert(check_name(2));
      add(1, section_name(3), stale_bytes(3));
      add(1, check_name(3), stale_check_bytes(3));
      add(2, check_name(4), stale_check_bytes(4));
      add(2, section_name(5), stale_bytes(5));
      for (Disk_Plan& plan : plans) plan.bytes += plan.files.size() * page;
      break;
    case Job::join:
    case Job::join_missing:
      for (const auto& [number, files] : checked_set().files) {
        add(static_cast<std::size_t>(number - 1), section_name(number), files.first);
        add(static_cast<std::size_t>(number - 1), check_name(number), files.second);
      }
      break;
    case Job::join_gap:  // sections alone, and the disk of section 2 is lost
      plans.resize(2);
      add(0, section_name(1), section_bytes(1));
      add(1, section_name(3), section_bytes(3));
      break;
  }
  return plans;
}

// A prompt the run is expected to reach, and the answer: the disk to put in first, then a key.
struct Step {
  Prompt prompt;
  int number;  // missing-section prompts: the section asked for
  int disk;    // index into the disks, or -1 to leave the drive alone
  std::string_view key;
};

std::vector<Step> plan(Job job) {
  switch (job) {
    case Job::split:  // the next disk goes in at every disk-full prompt (see drive_prompts)
    case Job::split_stale:
    case Job::split_media:
      return {{Prompt::disk_full, 0, -1, key_enter}, {Prompt::disk_full, 0, -1, key_enter}};
    case Job::join:  // the join ends by itself after the last section
      return {{Prompt::missing_section, 2, 1, key_enter},
              {Prompt::missing_section, 3, 2, key_enter}};
    case Job::join_missing:
      return {{Prompt::missing_section, 2, -1, "Q"}};
    case Job::join_gap:  // Q once the disk with section 3 is in
      return {{Prompt::missing_section, 2, 1, "Q"}};
  }
  return {};
}

constexpr int prompt_count = 4;

// The prompts in the order of the Prompt values, each as its last line ends it; then the same as
// a terminal left in line mode shows them (ONLCR makes each CR LF a CR CR LF), so that a run
// whose key mode failed is still seen at its prompts.
const std::vector<std::string>& prompt_texts() {
  static const std::vector<std::string> texts = [] {
    const std::string missing = missing_section_prompt(1);
    const std::string missing_second_line = missing.substr(missing.find("\r\n") + 2);
    std::vector<std::string> all = {disk_full_prompt(), disk_error_prompt(), no_free_space_prompt(),
                                    missing_second_line};
    for (int i = 0; i < prompt_count; ++i) {
      std::string translated;
      for (const char ch : all[static_cast<std::size_t>(i)])
        translated += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
      all.push_back(translated);
    }
    return all;
  }();
  return texts;
}

// The number in the missing-section prompt's first line just before `end`.
int asked_section(const std::string& screen, std::size_t end) {
  const std::string lead = missing_section_lead();
  const std::size_t at = screen.rfind(lead, end);
  return at == std::string::npos ? 0 : std::atoi(screen.c_str() + at + lead.size());
}

bool offers_quit(Prompt prompt) {
  return prompt == Prompt::disk_full || prompt == Prompt::missing_section;
}

std::vector<std::size_t> section_sizes() {
  std::vector<std::size_t> sizes;
  for (std::size_t left = source_size; left > 0; left -= std::min<std::size_t>(left, section_space))
    sizes.push_back(std::min<std::size_t>(left, section_space));
  return sizes;
}

// The bytes of the sections before section `number`.
std::size_t bytes_before(int number) {
  std::size_t bytes = 0;
  const std::vector<std::size_t> sizes = section_sizes();
  for (int i = 1; i < number && i <= static_cast<int>(sizes.size()); ++i)
    bytes += sizes[static_cast<std::size_t>(i - 1)];
  return bytes;
}

// The number of a file's name of the form VORN<number><suffix>, or 0 when it has another.
int number_in(const std::string& name, std::string_view suffix) {
  if (!name.starts_with("VORN") || !name.ends_with(suffix) || name.size() <= 4 + suffix.size())
    return 0;
  const std::string digits = name.substr(4, name.size() - 4 - suffix.size());
  if (digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::atoi(digits.c_str());
}

std::string asan_options() {
  // LeakSanitizer stops the world with ptrace, which a traced process cannot take.
  const char* given = std::getenv("ASAN_OPTIONS");
  return (given && *given ? std::string(given) + ":" : std::string()) + "detect_leaks=0";
}

std::string shell_word(const std::string& word) {
  if (word.find_first_of(" '\"\\$`;&|<>()*?[]#~") == std::string::npos && !word.empty())
    return word;
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string command_line(const Start_Options& options) {
  std::string text = "cd " + shell_word(options.cwd.string()) + " && env";
  for (const auto& [name, value] : options.env) text += " " + shell_word(name + "=" + value);
  text += " " + shell_word(options.binary);
  for (const std::string& arg : options.args) text += " " + shell_word(arg);
  if (options.console == Console::no_terminal) text += "  # keys on standard input";
  return text;
}

// Where the program finds its disks: a drive folder that each disk is put into, or a folder
// where each disk is mounted under a label of its own while it is plugged in.
class Slot {
 public:
  Slot(Scratch& scratch, bool media) : media_(media) {
    if (media_)
      folder_ = make_media_folder(scratch, 'A');
    else
      drive_ = make_drive(scratch, 'A');
  }

  // Takes out the disk that is in, if any, and puts in disk number `index`.
  void put(const Disk& disk, std::size_t index) {
    if (media_) {
      if (!plugged_.empty()) unplug(plugged_);
      // Labels with a blank, as sticks often have.
      plugged_ = plug(folder_, disk, "STICK " + std::to_string(index + 1));
    } else {
      change_disk(drive_, disk);
    }
    roots_.push_back(fs::canonical(dir()).string());
  }

  // Where the disk that is in shows its files.
  fs::path dir() const { return media_ ? plugged_ : drive_.dir; }

  std::pair<std::string, std::string> env() const {
    return media_ ? drive_env(folder_) : drive_env(drive_);
  }

  const std::vector<std::string>& roots() const { return roots_; }

 private:
  bool media_;
  Drive drive_;
  Media_Folder folder_;
  fs::path plugged_;
  std::vector<std::string> roots_;
};

struct Run_Context {
  const Scenario& scenario;
  Scratch& scratch;
  std::vector<Disk>& disks;
  std::vector<Disk_Plan> plans;
  Slot& slot;
  Pty_Session& session;
  testing::TestPartResultArray& failures;
  std::chrono::milliseconds timeout;
  const std::string* fault_free;
  Run_Result& result;
  bool input_ended = false;  // no planned key is typed any more
};

bool last_failure_timed_out(const testing::TestPartResultArray& failures) {
  const int count = failures.size();
  return count > 0 &&
         std::string(failures.GetTestPartResult(count - 1).message()).find("timed out") !=
             std::string::npos;
}

bool in_key_mode(const termios& settings) {
  return (settings.c_lflag & (ICANON | ECHO)) == 0;
}

// Waits until the program reads its keys at a prompt, so that a disk changed now is not seen by
// the lines the program writes after the prompt (a drive's trouble); false when it ended (or hung)
// first.
bool reading_key(Run_Context& c) {
  if (wait_until_reading_key(c.session, c.timeout)) return true;
  c.result.hung = last_failure_timed_out(c.failures);
  return false;
}

// Waits until the program reads its keys at the prompt `seen`, then types `key`; false when it
// ended (or hung) first. A terminal left in line mode would hold the key until Enter: that is
// noted, and Ctrl-C ends the run instead.
bool type_key(Run_Context& c, const Prompt_Seen& seen, std::string_view key) {
  if (!reading_key(c)) return false;
  if (c.scenario.console == Console::terminal && !in_key_mode(terminal_settings(c.session))) {
    if (!c.result.line_mode_at) c.result.line_mode_at = seen;
    c.input_ended = true;
    return send(c.session, key_ctrl_c);
  }
  return send(c.session, key);
}

// Ends the input the way the rest of it would: without a terminal the end of standard input;
// at the terminal Q where Q is offered, else Ctrl-C.
bool end_input(Run_Context& c, const Prompt_Seen& seen) {
  c.input_ended = true;
  if (c.scenario.console == Console::no_terminal) {
    close_stdin(c.session);
    return true;
  }
  return type_key(c, seen, offers_quit(seen.prompt) ? "q" : key_ctrl_c);
}

bool entry_in_drive(const Slot& slot, int number) {
  std::error_code error;
  return fs::symlink_status(slot.dir() / section_name(number), error).type() !=
         fs::file_type::not_found;
}

// Whether the run is where the fault-free run was at this step: the same transcript so far,
// and the same bytes written (a section that ended early shows only in its file's size).
bool as_without_fault(const Run_Context& c, const Step& step, std::size_t index) {
  if (!c.fault_free) return true;
  if (!without_notes(*c.fault_free)
           .starts_with(
               without_notes(without_status_lines(c.session.screen.substr(0, c.session.cursor)))))
    return false;
  std::error_code error;
  if (is_split(c.scenario.job))
    return fs::file_size(c.slot.dir() / section_name(static_cast<int>(index) + 1), error) ==
           section_sizes()[index];
  return fs::file_size(c.scratch.path("out.bin"), error) == bytes_before(step.number);
}

// The end of the line that says a section read back from its disk other than it was written.
const std::string& lost_data_tail() {
  static const std::string tail = [] {
    const std::string one = lost_data_line("a"), two = lost_data_line("b");
    std::size_t same = 0;
    while (same < one.size() && one[one.size() - 1 - same] == two[two.size() - 1 - same]) ++same;
    return one.substr(one.size() - same);
  }();
  return tail;
}

// Where a join stands when it asks for a section: the rebuilt file, against the sections before.
Join_Point join_point(const Run_Context& c, int number) {
  Join_Point point{number};
  std::error_code error;
  const fs::path target = c.scratch.path("out.bin");
  point.target_size = fs::file_size(target, error);
  if (error) point.target_size = 0;
  const std::size_t before = bytes_before(number);
  point.target_right = point.target_size == before &&
                       (before == 0 || source_bytes().compare(0, before, file_bytes(target)) == 0);
  return point;
}

// Whether the run may go on at this unplanned prompt, and how: a split puts the next disk in at a
// disk-full prompt or at the disk error after a section its disk lost; a checked join that asks
// again for a section whose disk is in takes the same disk once more (the fault was for one call).
bool goes_on(const Run_Context& c, const Prompt_Seen& seen, std::size_t next_disk) {
  if (c.input_ended) return false;
  if (is_split(c.scenario.job))
    return next_disk < c.disks.size() && (seen.prompt == Prompt::disk_full || seen.after_lost_data);
  return is_checked_join(c.scenario.job) && seen.prompt == Prompt::missing_section &&
         seen.entry_present && !c.result.went_on;
}

// Answers the prompts of the plan in turn; at any other prompt the input ends. A split goes on
// to the next disk at every disk-full prompt while one is left, so that a section the fault
// ended early is followed by the rest of the source, read again from where the medium stopped.
void drive_prompts(Run_Context& c) {
  const std::vector<Step> steps = plan(c.scenario.job);
  std::size_t next = 0, next_disk = 1;
  // A program that keeps prompting after its input ended is stopped by the timeout.
  for (int prompts = 0; prompts < 16; ++prompts) {
    const int index = wait_for_any(c.session, prompt_texts(), c.timeout);
    if (index == -2) c.result.hung = true;
    if (index < 0) return;
    const auto prompt = static_cast<Prompt>(index % prompt_count);
    const int number =
        prompt == Prompt::missing_section ? asked_section(c.session.screen, c.session.cursor) : 0;
    Prompt_Seen seen{prompt, number, entry_in_drive(c.slot, number)};
    seen.after_lost_data =
        prompt == Prompt::disk_error &&
        without_notes(without_status_lines(c.session.screen.substr(0, c.session.cursor)))
            .ends_with(lost_data_tail() + disk_error_prompt());
    if (prompt == Prompt::missing_section) c.result.join_points.push_back(join_point(c, number));
    const bool planned = !c.input_ended && next < steps.size() && steps[next].prompt == prompt &&
                         steps[next].number == number && as_without_fault(c, steps[next], next);
    if (planned) {
      ++next;
    } else if (!c.result.unplanned && !c.result.line_mode_at) {
      c.result.unplanned = seen;
    }
    if (is_split(c.scenario.job) && (planned || goes_on(c, seen, next_disk))) {
      // The next disk at every disk-full prompt, so that a split goes on to its end.
      if (!planned) c.result.went_on = true;
      if (!reading_key(c)) return;
      c.slot.put(c.disks[next_disk], next_disk);
      ++next_disk;
      if (!type_key(c, seen, key_enter)) return;
      continue;
    }
    if (!planned && goes_on(c, seen, next_disk)) {
      c.result.went_on = true;
      if (!type_key(c, seen, key_enter)) return;
      continue;
    }
    if (planned) {
      const Step& step = steps[next - 1];
      if (step.disk >= 0) {
        const auto disk = static_cast<std::size_t>(step.disk);
        if (!reading_key(c)) return;
        c.slot.put(c.disks[disk], disk);
      }
      if (!type_key(c, seen, step.key)) return;
      // The keys end with the plan's, but for a join that ends by itself: a prompt that asks again
      // for a section may still come.
      if (next == steps.size() && c.scenario.console == Console::no_terminal &&
          c.scenario.job != Job::join) {
        close_stdin(c.session);
        c.input_ended = true;
      }
      continue;
    }
    if (!end_input(c, seen)) return;
  }
}

// Whether a file of an earlier split left on a disk was due for removal: the files of the numbers
// right after the section this run wrote there, without a gap, go with that section; those after
// a gap stay, as a disk that got another section than planned may leave them.
bool stale_due(const Run_Context& c, const Run_Result& r, std::size_t disk,
               const std::string& name) {
  const int number = std::max(number_in(name, ".SUB"), number_in(name, ".SUM"));
  const auto& before = c.plans[disk].files;
  auto was_there = [&](int n) {
    return before.contains(section_name(n)) || before.contains(check_name(n));
  };
  for (const auto& [section, copies] : r.sections)
    for (const Disk_File& copy : copies) {
      if (copy.disk != disk || section >= number) continue;
      bool run = true;
      for (int n = section + 1; n < number && run; ++n) run = was_there(n);
      if (run) return true;
    }
  return false;
}

void collect_files(Run_Context& c) {
  Run_Result& r = c.result;
  r.disk_roots = c.slot.roots();
  if (is_split(c.scenario.job)) {
    std::vector<std::pair<std::size_t, std::string>> stale;
    for (std::size_t i = 0; i < c.disks.size(); ++i)
      for (const std::string& name : names_in(c.disks[i].store)) {
        const int section = number_in(name, ".SUB"), check = number_in(name, ".SUM");
        if (section == 0 && check == 0) continue;
        std::string bytes = file_bytes(c.disks[i].store / name);
        // A file of the earlier split that nothing wrote over is none of this one.
        const auto before = c.plans[i].files.find(name);
        const bool unchanged = before != c.plans[i].files.end() && before->second == bytes;
        if (unchanged && !c.plans[i].own.contains(name))
          stale.emplace_back(i, name);
        else if (!unchanged)
          (section ? r.sections[section] : r.checks[check]).push_back({i, std::move(bytes)});
      }
    // The user's own file may give way only to the run's check file of that number, beside its
    // section.
    for (std::size_t i = 0; i < c.disks.size(); ++i)
      for (const std::string& name : c.plans[i].own) {
        const fs::path file = c.disks[i].store / name;
        if (fs::exists(file) && file_bytes(file) == c.plans[i].files.at(name)) continue;
        bool beside = false;
        if (const auto found = r.sections.find(number_in(name, ".SUM")); found != r.sections.end())
          for (const Disk_File& copy : found->second) beside = beside || copy.disk == i;
        if (!beside) r.own_changed.push_back("disk " + std::to_string(i + 1) + ": " + name);
      }
    for (const auto& [disk, name] : stale)
      if (stale_due(c, r, disk, name))
        r.stale_left.push_back("disk " + std::to_string(disk + 1) + ": " + name);
    r.inputs_untouched = file_bytes(c.scratch.path("big.bin")) == source_bytes();
    return;
  }
  if (fs::exists(c.scratch.path("out.bin"))) r.target = file_bytes(c.scratch.path("out.bin"));
  for (std::size_t i = 0; i < c.disks.size(); ++i)
    for (const auto& [name, bytes] : c.plans[i].files) {
      const fs::path file = c.disks[i].store / name;
      r.inputs_untouched = r.inputs_untouched && fs::exists(file) && file_bytes(file) == bytes;
    }
  if (r.unplanned && r.unplanned->prompt == Prompt::missing_section)
    r.next_section_in_drive = entry_in_drive(c.slot, r.unplanned->number + 1);
}

// The set a fault-free split writes, made once: the joins of every run read the same files. The
// split is checked here as every split of the sweep is, so that the joins start from a sound set.
Checked_Set split_for_the_joins() {
  Checked_Set set;
  testing::TestPartResultArray failures;
  {
    testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    try {
      Scratch scratch;
      std::vector<Disk> disks;
      for (std::size_t i = 0; i < disk_count; ++i)
        disks.push_back(make_tmpfs_disk(scratch, disk_bytes));
      Drive drive = make_drive(scratch, 'A');
      write_file(scratch.path("big.bin"), source_bytes());
      Pty_Session session;
      const Exit_Status status = split_over_disks(
          session, drive, disks, vorn_options(scratch.root, {"big.bin", "A:"}, {&drive}));
      if (!status.exited || status.code != 0)
        set.error = "the split ended with " + describe(status) + "\n";
      for (std::size_t i = 0; i < disks.size() && set.error.empty(); ++i) {
        const int number = static_cast<int>(i) + 1;
        const fs::path section = disks[i].store / section_name(number);
        const fs::path check = disks[i].store / check_name(number);
        if (!fs::exists(section) || !fs::exists(check)) {
          set.error = "disk " + std::to_string(number) + " lacks its section or check file\n";
          break;
        }
        auto& files = set.files[number];
        files = {file_bytes(section), file_bytes(check)};
        if (files.first != section_bytes(number))
          set.error = section_name(number) + " is not section " + std::to_string(number) + "\n";
        else if (const std::string wrong =
                     check_file_fault(files.second, number, files.first, number == section_count());
                 !wrong.empty())
          set.error = wrong + "\n";
      }
    } catch (const std::exception& error) {
      set.error = std::string(error.what()) + "\n";
    }
  }
  for (int i = 0; i < failures.size(); ++i)
    set.error += std::string(failures.GetTestPartResult(i).message()) + "\n";
  return set;
}

const Checked_Set& checked_set() {
  static const Checked_Set set = split_for_the_joins();
  return set;
}

void run_in(Run_Context& c, const std::optional<Injection>& fault, const std::string& strace) {
  const Scenario& scenario = c.scenario;
  for (const Disk_Plan& plan : c.plans) {
    c.disks.push_back(make_tmpfs_disk(c.scratch, plan.bytes));
    for (const auto& [name, bytes] : plan.files) write_file(c.disks.back().store / name, bytes);
  }
  std::vector<std::string> vorn_args = {"big.bin", "A:"};
  if (is_split(scenario.job))
    write_file(c.scratch.path("big.bin"), source_bytes());
  else
    vorn_args = {"D", "A:", "out.bin"};
  c.slot.put(c.disks.front(), 0);

  const fs::path log = c.scratch.path("strace.log");
  Start_Options options = vorn_options(c.scratch.root, {});
  options.env.push_back(c.slot.env());
  options.console = scenario.console;
  options.keep_stdin_open = scenario.console == Console::no_terminal;
  options.env.emplace_back("ASAN_OPTIONS", asan_options());
  options.binary = strace;
  // -DDD: the program itself is the child the harness started (so it sees the program read its
  // keys and collects its exit status), and strace runs in a session of its own, away from
  // the terminal's signals. -s: whole console lines, so that the log shows each prompt.
  options.args = {"-f", "-y", "-q", "-DDD", "-s", "256", "-o", log.string()};
  if (fault) {
    options.args.push_back("-e");
    options.args.push_back("inject=" + fault->expression());
  }
  options.args.push_back(fs::absolute(vorn_binary()).string());
  options.args.insert(options.args.end(), vorn_args.begin(), vorn_args.end());
  c.result.command = command_line(options);

  if (!start(c.session, options)) throw std::runtime_error("cannot start strace");
  drive_prompts(c);
  if (!c.result.hung) {
    c.result.status = wait_exit(c.session, c.timeout);
    c.result.hung = c.result.status.timed_out;
  } else {
    c.result.status = wait_exit(c.session, std::chrono::seconds(5));
  }
  // strace writes the end of the program into its log just after the program is gone.
  const auto deadline = std::chrono::steady_clock::now() + c.timeout;
  while (!(c.result.log_complete = log_complete(log)) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  c.result.calls = read_calls(log);
  c.result.screen = screen(c.session);
  c.result.out = stdout_text(c.session);
  if (scenario.console == Console::terminal) c.result.settings = terminal_settings(c.session);
  collect_files(c);
}

}  // namespace

bool is_split(Job job) {
  return job == Job::split || job == Job::split_stale || job == Job::split_media;
}

bool is_checked_join(Job job) {
  return job == Job::join || job == Job::join_missing;
}

std::vector<Scenario> all_scenarios() {
  std::vector<Scenario> scenarios;
  for (const auto& [job, name] : {std::pair{Job::split, "split"}, std::pair{Job::join, "join"},
                                  std::pair{Job::join_missing, "join-missing"}})
    for (const auto& [console, where] :
         {std::pair{Console::no_terminal, "no-terminal"}, std::pair{Console::terminal, "terminal"}})
      scenarios.push_back({std::string(name) + "/" + where, job, console});
  // What these add lies in the files and the drive, not in the console: one console is enough.
  for (const auto& [job, name] :
       {std::pair{Job::join_gap, "join-gap"}, std::pair{Job::split_stale, "split-stale"},
        std::pair{Job::split_media, "split-media"}})
    scenarios.push_back({std::string(name) + "/terminal", job, Console::terminal});
  return scenarios;
}

int fault_free_exit(Job job) {
  return job == Job::join_gap || job == Job::join_missing ? 1 : 0;
}

std::string make_checked_set() {
  return checked_set().error;
}

std::string Injection::expression() const {
  return name + ":error=" + errno_name(errno_value) + ":when=" + std::to_string(when);
}

std::optional<Injection> parse_injection(std::string_view expression) {
  const std::size_t error = expression.find(":error=");
  const std::size_t when = expression.find(":when=");
  if (error == std::string_view::npos || when == std::string_view::npos || when < error)
    return std::nullopt;
  Injection injection;
  injection.name = std::string(expression.substr(0, error));
  injection.errno_value = errno_value_of(expression.substr(error + 7, when - error - 7));
  injection.when = std::atoi(std::string(expression.substr(when + 6)).c_str());
  if (injection.name.empty() || injection.errno_value == 0 || injection.when <= 0)
    return std::nullopt;
  return injection;
}

std::string describe(Prompt prompt, int number) {
  switch (prompt) {
    case Prompt::disk_full:
      return "the disk-full prompt";
    case Prompt::disk_error:
      return "the disk error";
    case Prompt::no_free_space:
      return "the no-free-space prompt";
    case Prompt::missing_section:
      return "the missing-section prompt for " + std::to_string(number);
  }
  return "a prompt";
}

std::string missing_section_lead() {
  // What the prompts for sections 1 and 2 share.
  const std::string one = missing_section_prompt(1), two = missing_section_prompt(2);
  std::size_t same = 0;
  while (same < one.size() && same < two.size() && one[same] == two[same]) ++same;
  return one.substr(0, same);
}

constexpr std::uint32_t source_seed = 15;

const std::string& source_bytes() {
  static const std::string bytes = pattern_bytes(source_size, source_seed);
  return bytes;
}

const std::string& whole_end() {
  static const std::string end = split_completion(source_size, source_seed);
  return end;
}

std::string fault_free_target(Job job) {
  if (job == Job::join) return source_bytes();
  if (job == Job::join_missing || job == Job::join_gap) return section_bytes(1);
  return {};
}

std::string completed_target(Job job) {
  return is_split(job) ? std::string() : source_bytes();
}

std::string section_bytes(int number) {
  return source_bytes().substr(bytes_before(number),
                               section_sizes()[static_cast<std::size_t>(number - 1)]);
}

int section_count() {
  return static_cast<int>(section_sizes().size());
}

namespace {

// The fixed pieces of a line the program writes, from an example made with the given stand-ins
// for its variable parts (each occurs once, in order).
std::vector<std::string> pieces_of(const std::string& example,
                                   const std::vector<std::string>& stand_ins) {
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (const std::string& stand_in : stand_ins) {
    const std::size_t at = example.find(stand_in, from);
    pieces.push_back(example.substr(from, at - from));
    from = at + stand_in.size();
  }
  pieces.push_back(example.substr(from));
  return pieces;
}

// Whether text is a line of the kind whose fixed pieces these are: the first at its start, the
// last at its end, the others in order between, something in each gap.
bool of_kind(const std::string& text, const std::vector<std::string>& pieces) {
  if (!text.starts_with(pieces.front()) || !text.ends_with(pieces.back())) return false;
  std::size_t at = pieces.front().size();
  const std::size_t end = text.size() - pieces.back().size();
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    const std::size_t found = text.find(pieces[i], at + 1);
    if (found == std::string::npos || found + pieces[i].size() > end) return false;
    at = found + pieces[i].size();
  }
  return at < end;
}

// The lines that say where the job stands (the plan, the file being rebuilt, the section that
// comes next) or what another split left on the disk, or that a look for it failed: a fault may
// change or drop them, and the run goes on as without it.
bool tells_where_it_stands(const std::string& text) {
  static const std::vector<std::vector<std::string>> kinds = {
      pieces_of(plan_line("NAME", 111, 222), {"NAME", "111", "222"}),
      pieces_of(plan_line("NAME", 111, 1), {"NAME", "111"}),
      pieces_of(plan_line("NAME", 111, 222, 1), {"NAME", "111", "222"}),
      pieces_of(plan_line("NAME", 111, 1, 1), {"NAME", "111"}),
      pieces_of(plan_line("NAME", 111, 222, 333), {"NAME", "111", "222", "333"}),
      pieces_of(plan_line("NAME", 111, 1, 333), {"NAME", "111", "333"}),
      pieces_of(rebuild_line("NAME", 111, "TARGET"), {"NAME", "111", "TARGET"}),
      pieces_of(next_section_line(111, 222), {"111", "222"}),
      pieces_of(another_split_unknown_line("ENTRY"), {"ENTRY"}),
      pieces_of(another_split_line("ENTRY", true), {"ENTRY"}),
      pieces_of(another_split_line("ENTRY", false), {"ENTRY"}),
  };
  for (const std::vector<std::string>& pieces : kinds)
    if (of_kind(text, pieces)) return true;
  return false;
}

}  // namespace

std::string without_notes(const std::string& transcript) {
  static const auto [unchecked, kept_tail, removed_lead] = [] {
    std::set<std::string> lines;
    for (int number = 1; number <= section_count(); ++number)
      for (const bool missing : {false, true}) lines.insert(unchecked_line(number, missing));
    const std::string one = stale_kept_line("a"), two = stale_kept_line("b");
    const std::string removed_one = stale_removed_line(3, 3),
                      removed_two = stale_removed_line(4, 5);
    std::size_t tail = 0, lead = 0;
    while (one[one.size() - 1 - tail] == two[two.size() - 1 - tail]) ++tail;
    while (removed_one[lead] == removed_two[lead]) ++lead;
    return std::tuple{lines, one.substr(one.size() - tail), removed_one.substr(0, lead)};
  }();
  std::string kept;
  for (std::size_t from = 0; from < transcript.size();) {
    const std::size_t end = transcript.find("\r\n", from);
    const std::size_t next = end == std::string::npos ? transcript.size() : end + 2;
    const std::string text = transcript.substr(from, next - from);
    if (!unchecked.contains(text) && !text.ends_with(kept_tail) &&
        !text.starts_with(removed_lead) && !tells_where_it_stands(text))
      kept += text;
    from = next;
  }
  return kept;
}

std::string check_file_fault(const std::string& check, int number, const std::string& section,
                             bool last) {
  const std::string name = check_name(number);
  if (check.empty() || check.back() != '\n') return name + " does not end with a whole line";
  // Comments are skipped by sha256sum -c; one line gives the digest.
  std::vector<std::string> digests;
  for (std::size_t from = 0; from < check.size();) {
    const std::size_t end = check.find('\n', from);
    const std::string text = check.substr(from, end - from);
    if (!text.starts_with('#')) digests.push_back(text);
    from = end + 1;
  }
  if (digests.size() != 1)
    return name + " has " + std::to_string(digests.size()) + " lines that are no comment";
  if (digests.front() != sha256_hex_of(section) + "  " + section_name(number))
    return name + " does not give the SHA-256 of " + section_name(number) + " beside it";
  if (last && check.find(sha256_hex_of(source_bytes())) == std::string::npos)
    return name + " of the last section does not give the SHA-256 of the whole source";
  return {};
}

Run_Result run(const Scenario& scenario, const std::optional<Injection>& fault,
               const std::string& strace, std::chrono::milliseconds timeout,
               const std::string* fault_free_transcript) {
  Run_Result result;
  // The harness reports through gtest; here its failures are notes on this run, not a verdict.
  testing::TestPartResultArray failures;
  {
    testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    try {
      Scratch scratch;
      std::vector<Disk> disks;
      Slot slot(scratch, scenario.job == Job::split_media);
      Pty_Session session;
      Run_Context context{scenario, scratch,  disks,   disk_plans(scenario.job), slot,
                          session,  failures, timeout, fault_free_transcript,    result};
      run_in(context, fault, strace);
    } catch (const std::exception& error) {
      result.notes += std::string("the run could not be made: ") + error.what() + "\n";
      result.failed_to_run = true;
    }
  }
  for (int i = 0; i < failures.size(); ++i)
    result.notes += std::string(failures.GetTestPartResult(i).message()) + "\n";
  return result;
}

}  // namespace sweep
