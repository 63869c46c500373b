// The program under a pseudo-terminal on a slow stick: its status line and Ctrl-C.
#include "bench/terminal_cases.h"

#include <sys/syscall.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "bench/copy_cases.h"
#include "bench/figures.h"
#include "bench/harness_failures.h"
#include "bench/media.h"
#include "bench/memory_watch.h"
#include "bench/prompted_runs.h"
#include "bench/stopping.h"
#include "bench/tool_runs.h"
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

// What a run under Ctrl-C is.
enum class Job { split, join, check };

// A look at a run as it goes on, for the moment to type Ctrl-C.
struct Look {
  std::uint64_t source = 0;   // the source's bytes
  std::uint64_t section = 0;  // what the section file on the stick holds
  std::uint64_t joined = 0;   // what the joined file holds
  long call = -1;             // the call the program's main thread is in
  double read_mib = 0;        // what the stick's device read since the start
  std::string status;         // the last status line drawn
};

// A moment of a run at which Ctrl-C is typed: `now` is asked, as the run goes on, with a look.
struct Phase {
  std::string name;  // for the goal line
  std::string text;  // for the report
  Job job;
  std::function<bool(const Look&)> now;
};

double mib_of(std::uint64_t bytes) {
  return static_cast<double>(bytes) / (1024 * 1024);
}

const std::vector<Phase>& phases() {
  static const std::vector<Phase> table = {
      {"the split's copy", "the split, during the copy, at a third of the section", Job::split,
       [](const Look& l) { return l.section >= l.source / 3; }},
      {"its flush",
       "the split, during the final flush, once the section held every byte and the program "
       "waited in a flush",
       Job::split, [](const Look& l) { return l.section >= l.source && in_flush(l.call); }},
      {"its read-back",
       "the split, during the read-back, once the stick had given back a quarter of the section",
       Job::split,
       [](const Look& l) { return l.section >= l.source && l.read_mib >= mib_of(l.source) / 4; }},
      {"the join's copy and checks",
       "the join, during its copy and the checks of what it writes, at a third of the section",
       Job::join, [](const Look& l) { return l.joined >= l.source / 3; }},
      {"the check's read",
       "a check of the set (--check), during its read of the section, once the stick had given "
       "back a third of it",
       Job::check, [](const Look& l) { return l.read_mib >= mib_of(l.source) / 3; }},
  };
  return table;
}

struct Stop {
  bool reached = false;  // the phase came before the run ended
  double ms = 0;         // from the key to the exit
  std::string call;      // the call the program was in
  harness::Exit_Status status;
  bool said_done = false;   // the completion message was written
  bool said_break = false;  // ^C was shown
};

// The source a case splits: the bench's, or on the slower stick the start of it.
struct Source {
  fs::path path;
  std::uint64_t bytes = 0;
};

std::vector<std::string> job_args(Job job, const Source& source, const Target& target) {
  switch (job) {
    case Job::split:
      return {source.path.string(), "A:"};
    case Job::join:
      return {"D", "A:", target.out.string()};
    case Job::check:
      return {"--check", "A:"};
  }
  return {};
}

Stop interrupt(const Setup& setup, const Target& target, const Source& source, const Phase& phase) {
  if (phase.job == Job::split) clear_target(target);
  fs::remove(target.out);
  if (phase.job != Job::split) drop_cached(target.dest / "VORN1.SUB", target.medium);
  harness::Pty_Session session;
  const Counters before = device_counters(target.medium->device);
  start_on_terminal(session, on_terminal(setup, target, job_args(phase.job, source, target)));
  const fs::path section = target.dest / "VORN1.SUB";
  Stop stop;
  Clock::time_point sent;
  const auto deadline = Clock::now() + copy_time;
  while (!session.status && Clock::now() < deadline) {
    check_stopped();
    Look look;
    look.source = source.bytes;
    std::error_code error;
    look.section = fs::file_size(section, error);
    if (error) look.section = 0;
    look.joined = fs::file_size(target.out, error);
    if (error) look.joined = 0;
    look.call = call_of(session.pid);
    look.read_mib = (device_counters(target.medium->device) - before).read_mib;
    if (const auto updates = status_updates(session.screen); !updates.empty())
      look.status = updates.back().text;
    if (phase.now(look)) {
      sent = Clock::now();
      harness::send(session, harness::key_ctrl_c);
      stop.reached = true;
      stop.call = call_name(look.call);
      break;
    }
    // Once the section is whole its last phases can be short (a FUSE volume's final flush is one
    // step's): the look goes on without a pause between.
    harness::collect(session, phase.job == Job::split && look.section >= source.bytes ? 0ms : 2ms);
  }
  // A program that let the key pass would be waited for without end.
  const auto given_up = Clock::now() + std::chrono::minutes(2);
  while (!session.status && Clock::now() < given_up) harness::collect(session, 1ms);
  if (stop.reached)
    stop.ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
  stop.status = harness::wait_exit(session, 10s);
  running_group(0);
  check_stopped();
  stop.said_done = session.screen.find(harness::completion_line()) != std::string::npos ||
                   session.screen.find("is whole and right.") != std::string::npos;
  stop.said_break = session.screen.find("^C") != std::string::npos;
  fs::remove(target.out);
  if (phase.job == Job::split) clear_target(target);
  return stop;
}

std::string stop_text(const Stop& stop) {
  if (!stop.reached)
    return "each of three runs ended before it was reached (" + harness::describe(stop.status) +
           ")";
  return fixed(stop.ms, 1) + " ms from the key to the exit (typed while in " + stop.call + "); " +
         harness::describe(stop.status) + "; completion message " +
         (stop.said_done ? "written" : "not written") + "; ^C " +
         (stop.said_break ? "written" : "not written");
}

std::string stop_verdict(const Stop& stop) {
  if (!stop.reached) return "not measured: each run ended before the key";
  return met(stop.ms <= 300 && stop.status.exited && stop.status.code == 255 && !stop.said_done);
}

std::string fs_name(const Place& place) {
  return place.kind == Medium_Kind::exfat_stick ? "exfat" : "ext4";
}

// The stick as the goals name it: "slow stick, ext4", "slower stick (10 MiB/s), ext4".
std::string stick_name(const Place& place) {
  if (place.kind == Medium_Kind::slower_stick)
    return "slower stick (" + fixed(place.write_mib_s, 0) + " MiB/s), " + fs_name(place);
  return "slow stick, " + fs_name(place);
}

// The source of the place's cases: on the slower stick, the start of the bench's source, written
// once beside it.
Source source_for(const Setup& setup, const Place& place) {
  if (place.kind != Medium_Kind::slower_stick) return {setup.source, setup.source_bytes};
  Source s{setup.work / "data" / "slower.bin", setup.slower_source_bytes};
  std::error_code error;
  if (fs::file_size(s.path, error) != s.bytes) {
    std::ifstream in(setup.source, std::ios::binary);
    std::ofstream out(s.path, std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (std::uint64_t done = 0; done < s.bytes; done += chunk.size()) {
      in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    if (!in || !out) throw std::runtime_error("cannot write " + s.path.string());
  }
  return s;
}

// What a status line shows against the medium's rate: "40.0 against 40.4 MiB/s (met)".
std::string rate_verdict(const std::optional<Status_Figures>& f, double medium) {
  if (!f) return "no line against " + fixed(medium, 1) + " MiB/s (not met)";
  return fixed(f->rate_mib_s, 1) + " against " + fixed(medium, 1) + " MiB/s (" +
         met(within_a_tenth(f->rate_mib_s, medium)) + ")";
}

// The status lines of a run taken apart by phase, with when each came.
struct Lines {
  std::vector<Status_Update> of[3];  // by Status_Phase
  std::vector<double> at_ms[3];      // when each came, from the start
  std::optional<Status_Figures> last(Status_Phase p) const {
    const auto& list = of[static_cast<int>(p)];
    if (list.empty()) return std::nullopt;
    return status_figures(list.back().text);
  }
  std::string last_text(Status_Phase p) const {
    const auto& list = of[static_cast<int>(p)];
    return list.empty() ? "none" : "\"" + list.back().text + "\"";
  }
};

Lines lines_of(const Prompted_Result& r) {
  Lines lines;
  std::size_t next = 0;
  for (const Status_Update& u : status_updates(r.screen)) {
    while (next < r.arrivals.size() && r.arrivals[next].size < u.end) ++next;
    const double at = next < r.arrivals.size() ? r.arrivals[next].ms : r.ms;
    const int phase = static_cast<int>(status_figures(u.text).phase);
    lines.of[phase].push_back(u);
    lines.at_ms[phase].push_back(at);
  }
  return lines;
}

}  // namespace

Section status_line(const Setup& setup, Place& place) {
  std::cerr << "bench: " << fs_name(place) << " stick: the status line...\n";
  const Target target = target_on(setup, place);
  const double mib = static_cast<double>(setup.source_bytes) / (1024 * 1024);
  clear_target(target);

  Prompted run;
  run.args = {setup.source.string(), "A:"};
  run.env = target.env;
  run.answer = [](const std::string& lines) -> std::string {
    throw std::runtime_error("the split under a terminal asked for a key:" + lines);
  };
  const Prompted_Result split = run_prompted(setup, run);
  if (!split.status.exited || split.status.code != 0)
    harness_failed("the split under a terminal ended with " + harness::describe(split.status));
  const Lines split_lines = lines_of(split);

  drop_cached(target.dest / "VORN1.SUB", target.medium);
  run.args = {"D", "A:", target.out.string()};
  // A set with check files ends by itself once the whole file is back.
  run.answer = [](const std::string&) -> std::string { return "q"; };
  const Prompted_Result join = run_prompted(setup, run);
  if (!harness::files_concatenate_to({target.out}, setup.source))
    throw std::runtime_error("the join under a terminal differs from the source (" +
                             harness::describe(join.status) + ")");
  const Lines join_lines = lines_of(join);
  clear_target(target);

  const Stick_Check& check = *place.check;
  const auto copied = split_lines.last(Status_Phase::copy);
  const auto read = split_lines.last(Status_Phase::read_back);
  const auto join_last = join_lines.last(Status_Phase::copy);
  // The time left shown at the first line of the copy's second half, against the time the run
  // then took: it counts the read-back still to come when it is more than the copy's own rest.
  std::string left_text = "no line of the copy's second half";
  bool counts_read_back = false;
  const auto& copies = split_lines.of[static_cast<int>(Status_Phase::copy)];
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const Status_Figures f = status_figures(copies[i].text);
    if (f.percent < 50 || f.left_seconds < 0 || f.rate_mib_s <= 0) continue;
    const double copy_rest = mib * (100 - f.percent) / 100 / f.rate_mib_s;
    const double took =
        (split.ms - split_lines.at_ms[static_cast<int>(Status_Phase::copy)][i]) / 1000;
    counts_read_back = f.left_seconds >= copy_rest + 0.9 * mib / check.read_mib_s;
    left_text = "at " + std::to_string(f.percent) + " % it showed " + fixed(f.left_seconds, 0) +
                " s left (the copy's own rest at the rate shown " + fixed(copy_rest, 1) +
                " s, the read-back at the medium's rate " + fixed(mib / check.read_mib_s, 1) +
                " s more); the run then took " + fixed(took, 1) + " s (\"" + copies[i].text + "\")";
    break;
  }
  // The read-back's own line: "read back", its percent, its rate and the time it has left.
  const bool back_own =
      read && read->percent >= 0 && read->rate_mib_s >= 0 && read->left_seconds >= 0;
  const bool join_whole = join_last && join_last->percent == 100;
  const std::size_t flushes = split_lines.of[static_cast<int>(Status_Phase::flush)].size();

  Section s;
  s.title = "The status line on a slow stick, " + fs_name(place);
  s.body =
      "The status lines of a split and of a join under a pseudo-terminal (TERM=xterm, 120 "
      "columns), one run each, taken apart by phase, each line's rate against the medium's (the "
      "direct writes or reads on the bare device), and the run's own (bytes ÷ the time to the "
      "exit; a split's includes its read-back):\n"
      "- the split's copy: its last line " +
      split_lines.last_text(Status_Phase::copy) + ", " + rate_verdict(copied, check.write_mib_s) +
      "; " + std::to_string(split_lines.of[0].size()) +
      " lines\n- its flush: " + std::to_string(flushes) + " lines, the last " +
      split_lines.last_text(Status_Phase::flush) + "\n- its read-back: the last line " +
      split_lines.last_text(Status_Phase::read_back) + ", " + rate_verdict(read, check.read_mib_s) +
      "; " + std::to_string(split_lines.of[static_cast<int>(Status_Phase::read_back)].size()) +
      " lines\n- the time left during the copy: " + left_text +
      "\n- the split's own rate: " + fixed(mib / split.ms * 1000, 1) + " MiB/s, " +
      harness::describe(split.status) + "\n- the join: its last line " +
      join_lines.last_text(Status_Phase::copy) + ", " + rate_verdict(join_last, check.read_mib_s) +
      "; its own rate " + fixed(mib / join.ms * 1000, 1) + " MiB/s, " +
      harness::describe(join.status) + "\n";
  const bool all_rates = copied && read && join_last &&
                         within_a_tenth(copied->rate_mib_s, check.write_mib_s) &&
                         within_a_tenth(read->rate_mib_s, check.read_mib_s) &&
                         within_a_tenth(join_last->rate_mib_s, check.read_mib_s);
  s.goals = {stick_name(place) +
                 ", the status line within 10 % of the medium's rate in every phase: "
                 "the copy " +
                 rate_verdict(copied, check.write_mib_s) + ", the read-back " +
                 rate_verdict(read, check.read_mib_s) + ", the join " +
                 rate_verdict(join_last, check.read_mib_s) + " (" + met(all_rates) + ")",
             stick_name(place) +
                 ", the status line through the whole section: the read-back has its "
                 "own line with its percent, rate and time left (" +
                 met(back_own) + "; its last at " +
                 (read ? std::to_string(read->percent) : std::string("no")) +
                 " %), the time left during the copy counts the read-back (" +
                 met(counts_read_back) + "), the join's line reaches " +
                 (join_last ? std::to_string(join_last->percent) : std::string("no")) + " % (" +
                 met(join_whole) + ")"};
  return s;
}

Section ctrl_c(const Setup& setup, Place& place) {
  std::cerr << "bench: " << stick_name(place) << ": Ctrl-C...\n";
  const Target target = target_on(setup, place);
  const Source source = source_for(setup, place);
  Section s;
  s.title = "Ctrl-C on a " + stick_name(place);
  s.body =
      "Ctrl-C typed at the program's terminal (its line discipline raises SIGINT) in each phase "
      "of a " +
      fixed(mib_of(source.bytes), 0) +
      " MiB source's split to the stick, of its join back and of a check of the set, one run "
      "each (a phase that a run passed between two looks is tried again with a new run, three "
      "times at most; the join and the check read a set the bench split first, dropped from the "
      "page cache):\n";
  std::string verdicts;
  bool have_set = false;
  for (const Phase& phase : phases()) {
    if (phase.job != Job::split && !have_set) {
      clear_target(target);
      run_tool({{setup.vorn, source.path.string(), "A:"}, {}}, setup.log, target.env);
      have_set = true;
    }
    Stop stop;
    for (int tries = 0; tries < 3 && !stop.reached; ++tries)
      stop = interrupt(setup, target, source, phase);
    s.body += "- " + phase.text + ": " + stop_text(stop) + "\n";
    verdicts += (verdicts.empty() ? "" : ", ") + phase.name + " (" + stop_verdict(stop) + ")";
  }
  clear_target(target);
  s.goals = {
      stick_name(place) +
      ", Ctrl-C ends the run within 0.3 s (exit status 255, no completion message): " + verdicts};
  return s;
}

}  // namespace bench
