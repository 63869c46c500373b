// Driving one run of the program under strace through its prompts, on tmpfs disks in a drive.
#include "tests/sweep/scenario.h"

#include <gtest/gtest-spi.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "tests/harness/volumes.h"
#include "tests/harness/vorn_steps.h"
#include "tests/sweep/fault_table.h"

namespace sweep {
namespace {

namespace fs = std::filesystem;
using namespace harness;

// Three disks of two pages each: sections of 8192, 8192 and 3616 bytes, and a split needs all.
// A split gets a spare disk too, for the rest of a section that a fault ended early.
constexpr std::uint64_t disk_bytes = 8192;
constexpr std::size_t disk_count = 3;
constexpr std::size_t split_disk_count = disk_count + 1;
constexpr std::size_t source_size = 20000;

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
      return {{Prompt::disk_full, 0, -1, key_enter}, {Prompt::disk_full, 0, -1, key_enter}};
    case Job::join:
      return {{Prompt::missing_section, 2, 1, key_enter},
              {Prompt::missing_section, 3, 2, key_enter},
              {Prompt::missing_section, 4, -1, "Q"}};
    case Job::join_missing:
      return {{Prompt::missing_section, 2, -1, "Q"}};
  }
  return {};
}

const std::string missing_second_line =
    line(" Please insert the correct disk and press <ENTER> or press 'Q' to quit");

constexpr int prompt_count = 4;

// The prompts in the order of the Prompt values, each as its last line ends it; then the same as
// a terminal left in line mode shows them (ONLCR makes each CR LF a CR CR LF), so that a run
// whose key mode failed is still seen at its prompts.
const std::vector<std::string>& prompt_texts() {
  static const std::vector<std::string> texts = [] {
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

// The number in the " The spanned component N cannot be found." line just before `end`.
int asked_section(const std::string& screen, std::size_t end) {
  const std::string lead = " The spanned component ";
  const std::size_t at = screen.rfind(lead, end);
  return at == std::string::npos ? 0 : std::atoi(screen.c_str() + at + lead.size());
}

bool offers_quit(Prompt prompt) {
  return prompt == Prompt::disk_full || prompt == Prompt::missing_section;
}

std::vector<std::size_t> section_sizes() {
  std::vector<std::size_t> sizes;
  for (std::size_t left = source_size; left > 0; left -= std::min<std::size_t>(left, disk_bytes))
    sizes.push_back(std::min<std::size_t>(left, disk_bytes));
  return sizes;
}

std::string section_bytes(int number) {
  std::size_t offset = 0;
  const std::vector<std::size_t> sizes = section_sizes();
  for (int i = 1; i < number; ++i) offset += sizes[static_cast<std::size_t>(i - 1)];
  return source_bytes().substr(offset, sizes[static_cast<std::size_t>(number - 1)]);
}

// The number of a section file's name, or 0 when it is no section file.
int section_number(const std::string& name) {
  if (!name.starts_with("VORN") || !name.ends_with(".SUB") || name.size() <= 8) return 0;
  const std::string digits = name.substr(4, name.size() - 8);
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

struct Run_Context {
  const Scenario& scenario;
  Scratch& scratch;
  std::vector<Disk>& disks;
  Drive& drive;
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

// Waits until the program reads its keys at the prompt `seen`, then types `key`; false when it
// ended (or hung) first. A terminal left in line mode would hold the key until Enter: that is
// noted, and Ctrl-C ends the run instead.
bool type_key(Run_Context& c, const Prompt_Seen& seen, std::string_view key) {
  if (!wait_until_reading_key(c.session, c.timeout)) {
    c.result.hung = last_failure_timed_out(c.failures);
    return false;
  }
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

bool entry_in_drive(const Drive& drive, int number) {
  std::error_code error;
  return fs::symlink_status(drive.dir / section_name(number), error).type() !=
         fs::file_type::not_found;
}

// Whether the run is where the fault-free run was at this step: the same transcript so far,
// and the same bytes written (a section that ended early shows only in its file's size).
bool as_without_fault(const Run_Context& c, const Step& step, std::size_t index) {
  if (!c.fault_free) return true;
  if (!c.fault_free->starts_with(
          without_status_lines(c.session.screen.substr(0, c.session.cursor))))
    return false;
  const std::vector<std::size_t> sizes = section_sizes();
  std::error_code error;
  if (c.scenario.job == Job::split)
    return fs::file_size(c.drive.dir / section_name(static_cast<int>(index) + 1), error) ==
           sizes[index];
  std::uintmax_t joined = 0;
  for (int i = 1; i < step.number; ++i) joined += sizes[static_cast<std::size_t>(i - 1)];
  return fs::file_size(c.scratch.path("out.bin"), error) == joined;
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
    const Prompt_Seen seen{prompt, number, entry_in_drive(c.drive, number)};
    const bool planned = !c.input_ended && next < steps.size() && steps[next].prompt == prompt &&
                         steps[next].number == number && as_without_fault(c, steps[next], next);
    if (planned) {
      ++next;
    } else if (!c.result.unplanned && !c.result.line_mode_at) {
      c.result.unplanned = seen;
    }
    if (!c.input_ended && c.scenario.job == Job::split && prompt == Prompt::disk_full &&
        next_disk < c.disks.size()) {
      if (!planned) c.result.went_on = true;
      change_disk(c.drive, c.disks[next_disk++]);
      if (!type_key(c, seen, key_enter)) return;
      continue;
    }
    if (planned) {
      const Step& step = steps[next - 1];
      if (step.disk >= 0) change_disk(c.drive, c.disks[static_cast<std::size_t>(step.disk)]);
      if (!type_key(c, seen, step.key)) return;
      if (next == steps.size() && c.scenario.console == Console::no_terminal) {
        close_stdin(c.session);
        c.input_ended = true;
      }
      continue;
    }
    if (!end_input(c, seen)) return;
  }
}

void collect_files(Run_Context& c) {
  Run_Result& r = c.result;
  if (c.scenario.job == Job::split) {
    for (const Disk& disk : c.disks)
      for (const std::string& name : names_in(disk.store))
        if (const int number = section_number(name); number > 0)
          r.sections[number].push_back(read_file(disk.store / name));
    r.inputs_untouched = read_file(c.scratch.path("big.bin")) == source_bytes();
    return;
  }
  if (fs::exists(c.scratch.path("out.bin"))) r.target = read_file(c.scratch.path("out.bin"));
  for (std::size_t i = 0; i < c.disks.size(); ++i) {
    const fs::path file = c.disks[i].store / section_name(static_cast<int>(i) + 1);
    r.inputs_untouched = r.inputs_untouched && fs::exists(file) &&
                         read_file(file) == section_bytes(static_cast<int>(i) + 1);
  }
  if (r.unplanned && r.unplanned->prompt == Prompt::missing_section)
    r.next_section_in_drive = entry_in_drive(c.drive, r.unplanned->number + 1);
}

void run_in(Run_Context& c, const std::optional<Injection>& fault, const std::string& strace) {
  const Scenario& scenario = c.scenario;
  const std::size_t disks = scenario.job == Job::split ? split_disk_count : disk_count;
  for (std::size_t i = 0; i < disks; ++i) c.disks.push_back(make_tmpfs_disk(c.scratch, disk_bytes));
  c.drive = make_drive(c.scratch, 'A');
  std::vector<std::string> vorn_args = {"big.bin", "A:"};
  if (scenario.job == Job::split) {
    write_file(c.scratch.path("big.bin"), source_bytes());
  } else {
    vorn_args = {"D", "A:", "out.bin"};
    for (std::size_t i = 0; i < c.disks.size(); ++i)
      write_file(c.disks[i].store / section_name(static_cast<int>(i) + 1),
                 section_bytes(static_cast<int>(i) + 1));
  }
  insert(c.drive, c.disks.front());

  const fs::path log = c.scratch.path("strace.log");
  Start_Options options = vorn_options(c.scratch.root, {}, {&c.drive});
  options.console = scenario.console;
  options.keep_stdin_open = scenario.console == Console::no_terminal;
  options.env.emplace_back("ASAN_OPTIONS", asan_options());
  options.binary = strace;
  // -DDD: the program itself is the child the harness started (so it sees the program read its
  // keys and collects its exit status), and strace runs in a session of its own, away from
  // the terminal's signals.
  options.args = {"-f", "-y", "-q", "-DDD", "-o", log.string()};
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

std::vector<Scenario> all_scenarios() {
  std::vector<Scenario> scenarios;
  for (const auto& [job, name] : {std::pair{Job::split, "split"}, std::pair{Job::join, "join"},
                                  std::pair{Job::join_missing, "join-missing"}})
    for (const auto& [console, where] :
         {std::pair{Console::no_terminal, "no-terminal"}, std::pair{Console::terminal, "terminal"}})
      scenarios.push_back({std::string(name) + "/" + where, job, console});
  return scenarios;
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

const std::string& source_bytes() {
  static const std::string bytes = pattern_bytes(source_size, 15);
  return bytes;
}

std::string expected_target(Job job) {
  if (job == Job::join) return source_bytes();
  if (job == Job::join_missing) return section_bytes(1);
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
      Drive drive;
      Pty_Session session;
      Run_Context context{scenario, scratch,  disks,   drive,
                          session,  failures, timeout, fault_free_transcript,
                          result};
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
