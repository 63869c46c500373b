// The fault sweep: every system call of nine runs of the program failed in turn under strace, each
// faulted run judged by the rules a run keeps, and a table of how they ended.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/harness/volumes.h"
#include "tests/harness/vorn_runs.h"
#include "tests/sweep/flushes.h"
#include "tests/sweep/summary.h"
#include "tests/sweep/sweep_plan.h"
#include "tests/sweep/verdict.h"
#include "tests/sweep/workers.h"

namespace {

namespace fs = std::filesystem;
using namespace sweep;

// CTest's SKIP_RETURN_CODE for this test.
constexpr int skipped = 77;

struct Options {
  int jobs = 0;                      // runs at once
  int processes = 0;                 // worker processes they are made in
  std::chrono::seconds timeout{60};  // a sanitized, traced run on a loaded machine
  std::string only;                  // run only scenarios whose name holds this
  bool every_run = false;            // list every faulted run, not only those that broke a rule
  std::string run_scenario, run_injection;
};

[[noreturn]] void usage() {
  std::cerr << "usage: vorn_sweep [--jobs N] [--processes N] [--timeout SECONDS] [--only NAME]\n"
               "                  [--every-run]\n"
               "       vorn_sweep --run SCENARIO NAME:error=ERRNO:when=N\n";
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (arg == "--jobs") {
      o.jobs = std::atoi(value().c_str());
    } else if (arg == "--processes") {
      o.processes = std::atoi(value().c_str());
    } else if (arg == "--timeout") {
      o.timeout = std::chrono::seconds(std::atoi(value().c_str()));
    } else if (arg == "--every-run") {
      o.every_run = true;
    } else if (arg == "--only") {
      o.only = value();
    } else if (arg == "--run") {
      o.run_scenario = value();
      o.run_injection = value();
    } else {
      usage();
    }
  }
  if (o.jobs <= 0) {
    // Other builds share the machine: half of it, which still finishes in minutes.
    const int cpus = static_cast<int>(std::thread::hardware_concurrency());
    o.jobs = std::clamp(cpus / 2, 2, 8);
  }
  if (o.processes <= 0) o.processes = (o.jobs + 3) / 4;
  return o;
}

std::string find_in_path(const std::string& name) {
  std::istringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((fs::path(dir) / name).c_str(), X_OK) == 0)
      return (fs::path(dir) / name).string();
  return {};
}

// Why strace cannot trace here (ptrace refused, say); empty when it can.
std::string why_strace_cannot(const std::string& strace) {
  // The same way the runs use it: with -D strace attaches to its own parent, which some
  // ptrace policies refuse where tracing a child is allowed.
  const std::string command = strace + " -f -q -DDD -o /dev/null /bin/true 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::string("cannot run strace: ") + std::strerror(errno);
  std::string said;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) said += buffer;
  const int status = pclose(pipe);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  while (!said.empty() && said.back() == '\n') said.pop_back();
  return "strace cannot trace a program here (ptrace refused?): " + said;
}

// The fault-free run of a scenario, which every faulted run is judged against.
bool learn(const Scenario& scenario, const std::string& strace, const Options& o, Learned& l) {
  l.scenario = scenario;
  l.run = run(scenario, std::nullopt, strace, o.timeout);
  l.transcript = harness::without_status_lines(l.run.screen);
  const Verdict v = judge(scenario, l.transcript, std::nullopt, l.run);
  const auto first = first_own_call(l.run.calls);
  if (v.outcome != Outcome::as_fault_free || !v.broken.empty() || !first) {
    std::cerr << "vorn_sweep: the fault-free run " << scenario.name << " did not end as "
              << "it must (" << v.what << ")\n";
    for (const std::string& rule : v.broken) std::cerr << "  broke: " << rule << "\n";
    if (!first) std::cerr << "  strace's log shows no call of the program's own start\n";
    std::cerr << "  strace line: " << l.run.command << "\n" << l.run.notes;
    return false;
  }
  l.first_own = *first;
  l.before = count_by_name(l.run.calls, 0, l.first_own);
  l.call_sites = count_by_name(l.run.calls, l.first_own, l.run.calls.size());
  return true;
}

// How many calls of the task's name and target the log shows from the program's first call to
// `at`; -1 when the log shows no start of the program.
int target_rank_at(const Task& task, const std::vector<Call>& calls, std::size_t at) {
  const auto first = first_own_call(calls);
  if (!first || at < *first) return -1;
  int rank = 0;
  for (std::size_t i = *first; i <= at; ++i)
    if (calls[i].name == task.injection.name && call_target(calls[i]) == task.target) ++rank;
  return rank;
}

Record run_fault(const Task& task, const std::string& strace, const Options& o) {
  Record record;
  record.task = &task;
  // strace counts every call of a name. Where a run makes more or fewer of them than the
  // fault-free one before the planned call (a copy that takes smaller steps on a loaded machine,
  // say), the fault falls on another call: the run is made again, aimed by how many calls of the
  // planned target came before the one it hit.
  Injection aim = task.injection;
  for (int attempt = 0;; ++attempt) {
    const Run_Result result =
        run(task.learned->scenario, aim, strace, o.timeout, &task.learned->transcript);
    const auto hit = injected_call(result.calls);
    const int rank = hit ? target_rank_at(task, result.calls, *hit) : -1;
    record.reached = hit.has_value();
    record.misaimed =
        hit && (rank != task.target_rank || call_target(result.calls[*hit]) != task.target);
    const int step = rank < task.target_rank ? task.target_rank - rank : -1;
    if (!record.misaimed || rank < 0 || attempt == 3 || aim.when + step < 1) {
      std::optional<Fault> fault;
      if (hit) {
        record.hit = result.calls[*hit].text;
        fault = Fault{result.calls[*hit], task.injection.errno_value};
      }
      record.command = result.command;
      record.verdict = judge(task.learned->scenario, task.learned->transcript, fault, result);
      break;
    }
    aim.when += step;
  }
  return record;
}

// Gives the calling thread a mount namespace of its own, so that the disks of the runs made at
// the same time do not show in each other's table of mounts: a drive that is a folder of sticks
// reads that table, and its size would change the number of reads from run to run.
void own_mount_namespace() {
  if (unshare(CLONE_NEWNS) != 0 || mount("", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    static std::once_flag said;
    std::call_once(said, [] {
      std::cerr << "vorn_sweep: runs share one table of mounts (" << std::strerror(errno)
                << "): the counts of some calls may differ from run to run\n";
    });
  }
}

// Makes the faulted runs `jobs` at a time in `processes` worker processes; each thread drives its
// own runs start to end.
std::vector<Record> run_all(const std::vector<Task>& tasks, const std::string& strace,
                            const Options& o) {
  const int processes = std::clamp(o.processes, 1, o.jobs);
  std::size_t said = 0;
  std::vector<Record> records = run_in_workers(
      tasks.size(), processes, (o.jobs + processes - 1) / processes,
      [&](std::size_t i) { return run_fault(tasks[i], strace, o); }, own_mount_namespace,
      [&](std::size_t done) {
        if (done / 500 == said / 500 && done != tasks.size()) return;
        said = done;
        std::cerr << "vorn_sweep: " << done << " of " << tasks.size() << " faulted runs\n";
      });
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    records[i].task = &tasks[i];
    records[i].known = known_fault_of(tasks[i], records[i].verdict);
  }
  return records;
}

// --run: one faulted run, shown in full.
int run_one(const Options& o, const std::string& strace) {
  const auto injection = parse_injection(o.run_injection);
  std::optional<Scenario> scenario;
  for (const Scenario& s : all_scenarios())
    if (s.name == o.run_scenario) scenario = s;
  if (!injection || !scenario) usage();
  Learned l;
  if (!learn(*scenario, strace, o, l)) return 2;
  const Run_Result result = run(*scenario, *injection, strace, o.timeout, &l.transcript);
  std::optional<Fault> fault;
  if (const auto hit = injected_call(result.calls)) {
    fault = Fault{result.calls[*hit], injection->errno_value};
    std::cout << "failed call: " << short_call(result.calls[*hit].text) << "\n";
  } else {
    std::cout << "strace failed no call\n";
  }
  const Verdict v = judge(*scenario, l.transcript, fault, result);
  std::cout << "--- the program's calls in this run, each with its rank among its name ---\n";
  if (const auto first = first_own_call(result.calls)) {
    std::map<std::string, int> rank;
    for (std::size_t i = *first; i < result.calls.size(); ++i)
      std::cout << result.calls[i].name << " #" << ++rank[result.calls[i].name] << "  "
                << short_call(result.calls[i].text) << "\n";
  }
  std::cout << "--- the prompts and the completion message in the log ---\n";
  for (const Checkpoint& point : checkpoints(result.calls))
    std::cout << point.what << " at " << result.calls[point.call].name << " #"
              << rank_among_its_name(result.calls, 0, point.call) << " of the log\n";
  std::cout << "outcome: " << outcome_name(v.outcome) << "\nended: " << v.what
            << "\n--- console ---\n"
            << harness::visible(result.screen) << "\n--- stdout ---\n"
            << harness::visible(result.out) << "\n--- notes ---\n"
            << result.notes << "strace line: " << result.command << "\n";
  for (const std::string& rule : v.broken) std::cout << "broke: " << rule << "\n";
  return v.broken.empty() ? 0 : 1;
}

}  // namespace

// Under AddressSanitizer: the sweep reads megabytes after every run, and a quarantine of the
// default 256 MiB only keeps them mapped, which every fork of a run's child then copies.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name AddressSanitizer looks for.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=16";
}

int main(int argc, char** argv) {
  // Namespaces can only be entered by a single-threaded process: before any thread starts.
  harness::enter_private_namespace();
  const Options o = parse(argc, argv);
  if (!harness::volumes_available()) {
    std::cout << "vorn_sweep: " << (harness::volumes_required() ? "" : "skipped: ")
              << harness::volumes_unavailable_reason() << "\n";
    return harness::volumes_required() ? 1 : skipped;
  }
  const std::string strace = find_in_path("strace");
  if (strace.empty()) {
    std::cout << "vorn_sweep: skipped: strace is not installed\n";
    return skipped;
  }
  if (const std::string why = why_strace_cannot(strace); !why.empty()) {
    std::cout << "vorn_sweep: skipped: " << why << "\n";
    return skipped;
  }
  // The joins read a set that the program's own split wrote, without a fault.
  if (const std::string why = make_checked_set(); !why.empty()) {
    std::cerr << "vorn_sweep: the set with check files for the joins could not be made:\n" << why;
    return 2;
  }
  if (!o.run_scenario.empty()) return run_one(o, strace);

  const auto started = std::chrono::steady_clock::now();
  std::vector<Scenario> scenarios;
  for (const Scenario& s : all_scenarios())
    if (s.name.find(o.only) != std::string::npos) scenarios.push_back(s);
  std::vector<Learned> learned(scenarios.size());
  for (std::size_t i = 0; i < scenarios.size(); ++i)
    if (!learn(scenarios[i], strace, o, learned[i])) return 2;

  Not_Swept not_swept;
  std::vector<Task> tasks;
  for (const Learned& l : learned) {
    const std::vector<Task> more = plan_faults(l, not_swept);
    tasks.insert(tasks.end(), more.begin(), more.end());
  }
  std::cerr << "vorn_sweep: " << tasks.size() << " faulted runs, " << o.jobs << " at once\n";
  const std::vector<Record> records = run_all(tasks, strace, o);
  const auto took =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  if (o.every_run) print_every_run(std::cout, records);
  const bool passed = print_summary(std::cout, learned, records, not_swept, took, o.jobs,
                                    fs::path(argv[0]).filename().string());
  return passed ? 0 : 1;
}
