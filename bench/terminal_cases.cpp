// The program under a pseudo-terminal on a slow stick: its status line and Ctrl-C.
#include "bench/terminal_cases.h"

#include <sys/syscall.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>

#include "bench/copy_cases.h"
#include "bench/figures.h"
#include "bench/harness_failures.h"
#include "bench/memory_watch.h"
#include "bench/stopping.h"
#include "tests/harness/program_texts.h"
#include "tests/harness/pty_session.h"

namespace bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Long enough for a whole copy to the slowest medium the bench makes.
constexpr auto copy_time = std::chrono::minutes(10);

harness::Start_Options on_terminal(const Setup& setup, const Target& target,
                                   std::vector<std::string> args) {
  harness::Start_Options options;
  options.binary = setup.vorn.string();
  options.args = std::move(args);
  options.env = target.env;
  options.cwd = setup.work;
  options.columns = 120;
  return options;
}

void start_on_terminal(harness::Pty_Session& session, const harness::Start_Options& options) {
  if (!harness::start(session, options)) harness_failed("cannot start the program on a terminal");
  running_group(session.pid);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The last status line on the screen that shows a rate: each is drawn as CR, the text, then
// erase-to-end-of-line.
std::string last_status(const std::string& screen) {
  std::string last;
  std::size_t from = 0;
  while (from < screen.size()) {
    std::size_t end = screen.find('\r', from);
    if (end == std::string::npos) end = screen.size();
    const std::string piece = screen.substr(from, end - from);
    if (const std::size_t erase = piece.find("\x1b[K"); erase != std::string::npos && erase > 0)
      if (piece.substr(0, erase).find("MiB/s") != std::string::npos) last = piece.substr(0, erase);
    from = end + 1;
  }
  return last;
}

// The rate a status line shows, in MiB/s; negative when it shows none.
double rate_of(const std::string& status) {
  const std::size_t unit = status.find(" MiB/s");
  if (unit == std::string::npos) return -1;
  std::size_t start = unit;
  while (start > 0 && (std::isdigit(static_cast<unsigned char>(status[start - 1])) ||
                       status[start - 1] == '.'))
    --start;
  return start < unit ? std::stod(status.substr(start, unit - start)) : -1;
}

std::string status_text(const std::string& status) {
  if (status.empty()) return "no status line";
  return fixed(rate_of(status), 1) + " MiB/s (\"" + status + "\")";
}

std::string status_verdict(const std::string& status, double medium) {
  if (status.empty()) return "not met: no status line";
  const double off = rate_of(status) / medium - 1;
  return met(off <= 0.10 && off >= -0.10);
}

// The system call the program's main thread is in, by its number; -1 while it runs in user space.
long call_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string first;
  if (!(in >> first) || first == "running") return -1;
  return std::strtol(first.c_str(), nullptr, 10);
}

std::string call_name(long call) {
  static const std::vector<std::pair<long, const char*>> names = {
      {SYS_read, "read"},
      {SYS_write, "write"},
      {SYS_pread64, "pread64"},
      {SYS_pwrite64, "pwrite64"},
      {SYS_sendfile, "sendfile"},
      {SYS_copy_file_range, "copy_file_range"},
      {SYS_fsync, "fsync"},
      {SYS_fdatasync, "fdatasync"},
      {SYS_sync_file_range, "sync_file_range"},
      {SYS_fadvise64, "fadvise64"},
      {SYS_futex, "futex"},
      {SYS_poll, "poll"},
      {SYS_ppoll, "ppoll"},
      {SYS_nanosleep, "nanosleep"},
      {SYS_clock_nanosleep, "clock_nanosleep"},
      {SYS_close, "close"}};
  if (call < 0) return "user space";
  for (const auto& [number, name] : names)
    if (number == call) return name;
  return "call " + std::to_string(call);
}

bool in_flush(long call) {
  return call == SYS_fsync || call == SYS_fdatasync || call == SYS_sync_file_range;
}

// A moment of a split at which Ctrl-C is typed: `now` is asked, as the split goes on, with the
// bytes its section holds and the call its main thread is in.
struct Phase {
  std::string name;  // for the goal line
  std::string text;  // for the report
  std::function<bool(std::uint64_t held, std::uint64_t source, long call)> now;
};

const std::vector<Phase>& phases() {
  static const std::vector<Phase> table = {
      {"during the copy", "during the copy, at a third of the section",
       [](std::uint64_t held, std::uint64_t source, long) { return held >= source / 3; }},
      {"during the final flush",
       "during the final flush, once the section held every byte and the program waited in a "
       "flush",
       [](std::uint64_t held, std::uint64_t source, long call) {
         return held >= source && in_flush(call);
       }},
  };
  return table;
}

struct Stop {
  bool reached = false;  // the phase came before the split ended
  double ms = 0;         // from the key to the exit
  std::string call;      // the call the program was in
  harness::Exit_Status status;
  bool said_done = false;   // the completion message was written
  bool said_break = false;  // ^C was shown
};

Stop interrupt(const Setup& setup, const Target& target, const Phase& phase) {
  clear_target(target);
  harness::Pty_Session session;
  start_on_terminal(session, on_terminal(setup, target, {setup.source.string(), "A:"}));
  const fs::path section = target.dest / "VORN1.SUB";
  Stop stop;
  Clock::time_point sent;
  const auto deadline = Clock::now() + copy_time;
  while (!session.status && Clock::now() < deadline) {
    check_stopped();
    std::error_code error;
    const std::uint64_t held = fs::file_size(section, error);
    const long call = call_of(session.pid);
    if (!error && phase.now(held, setup.source_bytes, call)) {
      sent = Clock::now();
      harness::send(session, harness::key_ctrl_c);
      stop.reached = true;
      stop.call = call_name(call);
      break;
    }
    // Once the section is whole its last phases can be short (a FUSE volume's final flush is one
    // step's): the look goes on without a pause between.
    harness::collect(session, !error && held >= setup.source_bytes ? 0ms : 2ms);
  }
  // A program that let the key pass would be waited for without end.
  const auto given_up = Clock::now() + std::chrono::minutes(2);
  while (!session.status && Clock::now() < given_up) harness::collect(session, 1ms);
  if (stop.reached)
    stop.ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
  stop.status = harness::wait_exit(session, 10s);
  running_group(0);
  check_stopped();
  stop.said_done = session.screen.find(harness::completion_line()) != std::string::npos;
  stop.said_break = session.screen.find("^C") != std::string::npos;
  clear_target(target);
  return stop;
}

std::string stop_text(const Stop& stop) {
  if (!stop.reached)
    return "each of three splits ended before it was reached (" + harness::describe(stop.status) +
           ")";
  return fixed(stop.ms, 1) + " ms from the key to the exit (typed while in " + stop.call + "); " +
         harness::describe(stop.status) + "; completion message " +
         (stop.said_done ? "written" : "not written") + "; ^C " +
         (stop.said_break ? "written" : "not written");
}

std::string stop_verdict(const Stop& stop) {
  if (!stop.reached) return "not measured: each split ended before the key";
  return met(stop.ms <= 300 && stop.status.exited && stop.status.code == 255 && !stop.said_done);
}

std::string fs_name(const Place& place) {
  return place.kind == Medium_Kind::exfat_stick ? "exfat" : "ext4";
}

}  // namespace

Section status_line(const Setup& setup, Place& place) {
  std::cerr << "bench: " << fs_name(place) << " stick: the status line...\n";
  const Target target = target_on(setup, place);
  const double mib = static_cast<double>(setup.source_bytes) / (1024 * 1024);
  clear_target(target);

  harness::Pty_Session split;
  auto start = Clock::now();
  start_on_terminal(split, on_terminal(setup, target, {setup.source.string(), "A:"}));
  const harness::Exit_Status split_status = harness::wait_exit(split, copy_time);
  const double split_ms = ms_since(start);
  running_group(0);
  check_stopped();
  if (!split_status.exited || split_status.code != 0)
    harness_failed("the split under a terminal ended with " + harness::describe(split_status));
  const std::string split_line = last_status(split.screen);

  drop_cached(target.dest / "VORN1.SUB", target.medium);
  harness::Pty_Session join;
  start = Clock::now();
  start_on_terminal(join, on_terminal(setup, target, {"D", "A:", target.out.string()}));
  // A join asks for the next disk once its file is whole; the time to that prompt is its own.
  const int asked = harness::wait_for_any(join, {"press 'Q' to quit"}, copy_time);
  const double join_ms = ms_since(start);
  if (asked == -2) harness_failed("the join under a terminal did not end");
  if (asked == 0) harness::press(join, "q");
  const harness::Exit_Status join_status = harness::wait_exit(join, copy_time);
  running_group(0);
  check_stopped();
  if (!harness::files_concatenate_to({target.out}, setup.source))
    throw std::runtime_error("the join under a terminal differs from the source (" +
                             harness::describe(join_status) + ")");
  const std::string join_line = last_status(join.screen);
  clear_target(target);

  const Stick_Check& check = *place.check;
  Section s;
  s.title = "The status line on a slow stick, " + fs_name(place);
  s.body =
      "The status line's last rate, under a pseudo-terminal (TERM=xterm, 120 columns), one "
      "run each, against the medium's (the direct writes or reads on the bare device), and "
      "the run's own (bytes ÷ the time to the exit, or to the join's prompt for the next "
      "disk; a split's includes its read-back):\n"
      "- split: " +
      status_text(split_line) + " against " + fixed(check.write_mib_s, 1) +
      " MiB/s (the run's own " + fixed(mib / split_ms * 1000, 1) +
      " MiB/s)\n"
      "- join: " +
      status_text(join_line) + " against " + fixed(check.read_mib_s, 1) + " MiB/s (the run's own " +
      fixed(mib / join_ms * 1000, 1) + " MiB/s)\n";
  s.goals = {
      "slow stick, " + fs_name(place) +
      ", the status line's rate within 10 % of the medium's: split " +
      (split_line.empty() ? "(none)" : fixed(rate_of(split_line), 1)) + " against " +
      fixed(check.write_mib_s, 1) + " MiB/s (" + status_verdict(split_line, check.write_mib_s) +
      "), join " + (join_line.empty() ? "(none)" : fixed(rate_of(join_line), 1)) + " against " +
      fixed(check.read_mib_s, 1) + " MiB/s (" + status_verdict(join_line, check.read_mib_s) + ")"};
  return s;
}

Section ctrl_c(const Setup& setup, Place& place) {
  std::cerr << "bench: " << fs_name(place) << " stick: Ctrl-C...\n";
  const Target target = target_on(setup, place);
  Section s;
  s.title = "Ctrl-C on a slow stick, " + fs_name(place);
  s.body =
      "Ctrl-C typed at the program's terminal (its line discipline raises SIGINT) during a "
      "split to the stick, one run each (a phase that the split passed between two looks is tried "
      "again with a new split, three times at most):\n";
  std::string verdicts;
  for (const Phase& phase : phases()) {
    // A phase the split passes between two looks is tried again with a new split.
    Stop stop;
    for (int tries = 0; tries < 3 && !stop.reached; ++tries) stop = interrupt(setup, target, phase);
    s.body += "- " + phase.text + ": " + stop_text(stop) + "\n";
    verdicts += (verdicts.empty() ? "" : ", ") + phase.name + " (" + stop_verdict(stop) + ")";
  }
  s.goals = {
      "slow stick, " + fs_name(place) +
      ", Ctrl-C ends the run within 0.3 s (exit status 255, no completion message): " + verdicts};
  return s;
}

}  // namespace bench
