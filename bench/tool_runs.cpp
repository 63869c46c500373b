// Tools run without a terminal for the timed copies.
#include "bench/tool_runs.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <stdexcept>

#include "bench/stopping.h"

// Runs one outside command at a time and measures it: run_tool spawns it under GNU time, waits for
// it, and reads the CPU time and peak memory back from a report file beside the log, while it
// takes the wall-clock time itself. During the wait the child's process group is registered with
// running_group, so that a signal to the bench kills the tool too. The helpers build the argument
// and environment arrays for the spawn; log_tail adds the end of the log to a failure message.
extern char** environ;

namespace bench {
namespace {

namespace fs = std::filesystem;

const char* const gnu_time = "/usr/bin/time";

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// Leaves out the inherited variables that `env` names and then appends its own, so that no old
// value stays beside the new one. The "=" belongs to the match: setting PATH drops "PATH=/bin" but
// keeps "PATH_EXTRA=1".
std::vector<std::string> environment(const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> vars;
  for (char** var = environ; *var != nullptr; ++var) {
    const std::string text = *var;
    bool replaced = false;
    for (const auto& [name, value] : env) replaced = replaced || text.starts_with(name + "=");
    if (!replaced) vars.push_back(text);
  }
  for (const auto& [name, value] : env) {
    std::string assignment = name;
    vars.push_back(assignment.append("=").append(value));
  }
  return vars;
}

// The list points into the strings' own buffers, so `strings` must outlive it and stay unchanged
// until the spawn; the closing null marks its end for posix_spawnp.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> list;
  list.reserve(strings.size() + 1);
  for (std::string& s : strings) list.push_back(s.data());
  list.push_back(nullptr);
  return list;
}

}  // namespace

Used run_tool(const Command& command, const fs::path& log,
              const std::vector<std::pair<std::string, std::string>>& env) {
  // GNU time forks the tool from a process of its own, whose resident memory is small: a tool
  // started straight from the bench would count the bench's as its own (the peak of the process
  // before it executes the tool stays its peak).
  const fs::path report = log.parent_path() / "time.txt";
  // GNU time writes user seconds, system seconds and peak KiB to the report, in the order in which
  // they are read back below. Without -a, -o overwrites the report of the run before.
  std::vector<std::string> args = {gnu_time, "-f", "%U %S %M", "-o", report.string()};
  args.insert(args.end(), command.argv.begin(), command.argv.end());
  std::vector<std::string> vars = environment(env);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(vars);
  const std::string out = command.stdout_to.empty() ? "/dev/null" : command.stdout_to.string();

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Appended, so the log gathers the errors of successive runs, whereas the file for standard
  // output is emptied by each.
  posix_spawn_file_actions_addopen(&files, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Without a controlling terminal the program reads its keys from standard input, whose end
  // quits a join at the first missing section. Every signal is as a shell leaves it to a command.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  // The attributes count only when their flag is set here. A new session also makes the child the
  // leader of its own process group, so its pid can serve as the group id given to running_group.
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  // posix_spawnp returns its error number instead of setting errno, hence strerror(failed) below.
  const int failed = posix_spawnp(&pid, argv[0], &files, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0)
    throw std::runtime_error("cannot start " + joined(command.argv) + ": " + std::strerror(failed));
  running_group(pid);
  int status = 0;
  // A signal to the bench interrupts the wait after its handler has killed the group; waiting
  // again reaps the child.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Once the child is reaped its number may be given to another process, which a later signal must
  // not hit.
  running_group(0);
  const auto end = std::chrono::steady_clock::now();
  // Comes before the status is judged: a tool killed by the bench's own signal handler must
  // surface as Stopped, not as a tool that failed.
  check_stopped();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(joined(command.argv) + " ended with " +
                             (WIFEXITED(status)
                                  ? "exit status " + std::to_string(WEXITSTATUS(status))
                                  : "signal " + std::to_string(WTERMSIG(status))) +
                             log_tail(log));
  Used used;
  used.seconds = std::chrono::duration<double>(end - start).count();
  std::ifstream in(report);
  double user = 0, system = 0;
  // A report of "1.50 0.25 2048" gives 1.75 CPU seconds and a peak of 2048 KiB.
  if (!(in >> user >> system >> used.max_rss_kib))
    throw std::runtime_error("no figures of " + joined(command.argv) + " in " + report.string());
  used.cpu_seconds = user + system;
  return used;
}

std::string tool_runs_unavailable_reason() {
  if (access(gnu_time, X_OK) != 0) return std::string(gnu_time) + " (GNU time) is not installed";
  return {};
}

// A file's fsync need not save its name in the folder, so the folder is flushed too. Only the
// first file's folder is, so the files of one call should share it.
void flush_files(const std::vector<fs::path>& files) {
  if (files.empty()) return;
  std::vector<fs::path> all = files;
  all.push_back(files.front().parent_path());
  for (const fs::path& file : all) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
      // close may change errno, so the cause is kept for the message.
      const int saved = errno;
      if (fd >= 0) close(fd);
      throw std::runtime_error("fsync " + file.string() + ": " + std::strerror(saved));
    }
    close(fd);
  }
}

std::string log_tail(const fs::path& log, int lines) {
  std::ifstream in(log);
  std::deque<std::string> last;
  for (std::string line; std::getline(in, line);) {
    last.push_back(line);
    if (static_cast<int>(last.size()) > lines) last.pop_front();
  }
  std::string text;
  for (const std::string& line : last) text += "\n  " + line;
  return text;
}

}  // namespace bench
