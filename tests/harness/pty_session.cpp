// A program driven under a pseudo-terminal (or with no terminal), key by key.
#include "tests/harness/pty_session.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

// Sets the caller's variable to -1, so a second call does nothing and cannot close a descriptor
// that has since been given the same number.
void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Adds the flag to those already set. drain depends on it: on a blocking descriptor its last read
// would wait instead of returning EAGAIN.
void set_nonblocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Reads what is there without blocking; false once the source has ended.
bool drain(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Empty for now but still open: the caller keeps watching the descriptor.
    if (n < 0 && errno == EAGAIN) return true;
    // 0 is end of a pipe; EIO is how a pty master reports that every slave fd has closed.
    return false;
  }
}

// Records the child's end once. After waitpid has collected a pid the system may give it to
// another process, so a session with a status is not asked again.
void reap(Pty_Session& s, bool block) {
  if (s.pid <= 0 || s.status) return;
  int raw = 0;
  pid_t got;
  do got = waitpid(s.pid, &raw, block ? 0 : WNOHANG);
  while (got < 0 && errno == EINTR);
  // Without blocking, waitpid gives 0 while the child still runs. The status then stays empty,
  // which the other steps read as "running".
  if (got != s.pid) return;
  Exit_Status status;
  if (WIFEXITED(raw)) {
    status.exited = true;
    status.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status.signal = WTERMSIG(raw);
  }
  s.status = status;
}

// Collects output for up to `wait_ms` (returns as soon as something arrived) and notices the
// child's end; keeps the pty and pipes drained so the child never blocks writing.
void pump(Pty_Session& s, int wait_ms) {
  pollfd fds[2];
  nfds_t count = 0;
  if (s.console_fd >= 0) fds[count++] = {s.console_fd, POLLIN, 0};
  if (s.out_fd >= 0) fds[count++] = {s.out_fd, POLLIN, 0};
  // Without anything to watch, the only news can be the child ending: check a few ms apart.
  if (count == 0) {
    // Capped at 5 ms, since no descriptor is there to cut the sleep short when the child ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait_ms, 5)));
  } else if (poll(fds, count, wait_ms) > 0) {
    for (nfds_t i = 0; i < count; ++i) {
      // Hang-up and error flags count too, not just POLLIN: the read in drain is what turns them
      // into an end of the stream.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == s.console_fd && !drain(s.console_fd, s.screen)) {
        // The master stays open: its settings are still wanted after the end.
        if (s.console_fd != s.master) close(s.console_fd);
        // -1 marks the console as ended, for all_output_in and for the next round's list of
        // descriptors.
        s.console_fd = -1;
      } else if (fds[i].fd == s.out_fd && !drain(s.out_fd, s.out)) {
        close_fd(s.out_fd);
      }
    }
  }
  // The end may be recorded while output still waits in a pipe, so callers check all_output_in as
  // well as status.
  reap(s, false);
}

// A stdout that is deliberately left unread has no out_fd and so counts as collected.
bool all_output_in(const Pty_Session& s) {
  return s.console_fd < 0 && s.out_fd < 0;
}

// The wait for one pump, kept between 0 and 20 ms so that the loops look at the child and the
// deadline often. With 5000 ms left it gives 20, with 7 left it gives 7, and past the deadline 0.
int ms_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::int64_t>(0, std::min<std::int64_t>(left.count(), 20)));
}

void kill_child(Pty_Session& s) {
  if (s.pid <= 0 || s.status) return;
  // Its own session means its own process group: take along any children it started.
  kill(-s.pid, SIGKILL);
  // Right after the fork the child may not have its own group yet. The kill above then finds no
  // group, and this one still reaches the child.
  kill(s.pid, SIGKILL);
  // Blocks until the child is collected, so status is set from here on and later steps see an
  // ended program.
  reap(s, true);
}

// The cursor in the report tells where the search for the next text would have begun, which often
// explains a text that is on the screen but was not found.
std::string report(const Pty_Session& s) {
  std::ostringstream text;
  text << "\n--- screen (" << s.screen.size() << " bytes, cursor at " << s.cursor << ") ---\n"
       << visible(s.screen) << "\n--- stdout (" << s.out.size() << " bytes) ---\n"
       << visible(s.out)
       << "\n--- program: " << (s.status ? describe(*s.status) : std::string("still running"))
       << " ---";
  return text.str();
}

// Ends a step that went wrong: the child is killed so later steps fail fast, not hang.
bool give_up(Pty_Session& s, const std::string& why) {
  // Taken before the kill, so the report shows the state the program was in and not the SIGKILL
  // that follows.
  const std::string what = report(s);
  kill_child(s);
  ADD_FAILURE() << why << what;
  return false;
}

// Reads up to a NUL byte, which a stat file does not contain, so the whole text comes back. A file
// that cannot be opened gives an empty string.
std::string read_small_file(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text, '\0');
  return text;
}

// The state letter from /proc/.../stat; the name field may hold spaces or parentheses.
char task_state(const std::string& task_dir) {
  const std::string stat = read_small_file(task_dir + "/stat");
  const std::size_t close_paren = stat.rfind(')');
  // The letter stands two characters after the last ')': in "42 (a b) S 1" that is 'S'. A stat
  // that could not be read gives '?', which equals none of the states the callers ask for.
  return close_paren != std::string::npos && close_paren + 2 < stat.size() ? stat[close_paren + 2]
                                                                           : '?';
}

// unknown is kept apart from no because wait_until_reading_key then falls back on counting how
// often the child is asleep.
enum class Reading { yes, no, unknown };

// The descriptor a thread asleep in a system call waits to read from: read(fd, ...), or the first
// descriptor of a poll() with no timeout; -1 for any other call.
long waited_fd(const std::string& proc, const std::string& number, std::istream& args) {
  // The caller has already taken the call number from the stream, so these are the call's first
  // three arguments, written in hex.
  std::string first, second, third;
  args >> first >> second >> third;
  if (number == std::to_string(SYS_read)) return std::strtol(first.c_str(), nullptr, 16);
  if (number != std::to_string(SYS_poll)) return -1;
  // The timeout is an int, so only the low 32 bits of the argument count. 0xffffffff and
  // 0xffffffffffffffff are both -1, without end, while 0x64 is a wait of 100 ms and is turned
  // down.
  const unsigned long long timeout = std::strtoull(third.c_str(), nullptr, 16);
  if ((timeout & 0xffffffffULL) != 0xffffffffULL) return -1;
  pollfd first_fd{};
  // The first argument of poll is an address in the other process, so the entry has to be read
  // from that process's memory at that offset.
  const int mem = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return -1;
  const off_t at = static_cast<off_t>(std::strtoull(first.c_str(), nullptr, 16));
  const bool got = pread(mem, &first_fd, sizeof first_fd, at) == sizeof first_fd;
  close(mem);
  return got ? first_fd.fd : -1;
}

// Whether some thread of process `pid` sleeps waiting for the console input of the session.
Reading process_reading_console(const Pty_Session& s, pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  bool any_unknown = false;
  std::error_code error;
  // With the error code, a process that has already ended gives an empty loop instead of an
  // exception.
  for (const auto& task : std::filesystem::directory_iterator(proc + "/task", error)) {
    const std::string dir = task.path().string();
    std::ifstream in(dir + "/syscall");
    std::string number;
    if (!(in >> number)) {
      // Reading another process's syscall needs ptrace rights over it.
      any_unknown = true;
      continue;
    }
    // A call number alone does not show that the thread waits; it must be asleep in the call as
    // well.
    if (task_state(dir) != 'S') continue;
    const long fd = waited_fd(proc, number, in);
    if (fd < 0) continue;
    // readlink writes no terminating NUL. The zeroed buffer and the byte held back supply it.
    char link[256] = {};
    const std::string fd_path = proc + "/fd/" + std::to_string(fd);
    if (readlink(fd_path.c_str(), link, sizeof link - 1) < 0) continue;
    // tty_link is the terminal's path or "pipe:[inode]", just as /proc shows it. A program that
    // opened /dev/tty has that name in its link instead, though it reads the same terminal.
    if (link == s.tty_link || (s.console == Console::terminal && std::string(link) == "/dev/tty"))
      return Reading::yes;
  }
  // A thread that could not be looked at might be the one reading, so a plain no needs every
  // thread to have been readable.
  return any_unknown ? Reading::unknown : Reading::no;
}

// The children of a process, as its threads list them.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code error;
  const std::string proc = "/proc/" + std::to_string(pid);
  for (const auto& task : std::filesystem::directory_iterator(proc + "/task", error)) {
    std::ifstream in(task.path() / "children");
    // Each thread lists just the children it started itself, so the lists of all threads are put
    // together.
    for (pid_t child; in >> child;) children.push_back(child);
  }
  return children;
}

// The process and all it runs (strace and the program it traces, say).
std::vector<pid_t> process_tree(pid_t pid) {
  std::vector<pid_t> tree = {pid};
  // The list grows while it is walked, so an index is used: push_back may move the elements. If 10
  // runs 11 and 11 runs 12, it goes from {10} to {10, 11} to {10, 11, 12}.
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (const pid_t child : children_of(tree[i])) tree.push_back(child);
  return tree;
}

// Whether some thread of the child, or of a process it runs, sleeps waiting for its console input.
Reading reading_console(const Pty_Session& s) {
  bool any_unknown = false;
  for (const pid_t pid : process_tree(s.pid)) {
    const Reading reading = process_reading_console(s, pid);
    // One reader anywhere in the tree settles it, whatever could not be seen elsewhere.
    if (reading == Reading::yes) return reading;
    any_unknown = any_unknown || reading == Reading::unknown;
  }
  return any_unknown ? Reading::unknown : Reading::no;
}

// Looks at the session's direct child alone, not at processes it runs.
bool process_sleeping(const Pty_Session& s) {
  return task_state("/proc/" + std::to_string(s.pid)) == 'S';
}

// Carries on after partial writes until every byte is out. When a write fails, its errno is left
// for the caller's message.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      // The terminal master is non-blocking. Waiting up to 10 ms for room avoids spinning while
      // its input buffer is full.
      pollfd out = {fd, POLLOUT, 0};
      poll(&out, 1, 10);
    } else if (!(n < 0 && errno == EINTR)) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> child_environment(const Start_Options& options) {
  std::vector<std::pair<std::string, std::string>> vars;
  const char* path = getenv("PATH");
  const char* home = getenv("HOME");
  vars.emplace_back("PATH", path ? path : "/usr/local/bin:/usr/bin:/bin");
  vars.emplace_back("HOME", home ? home : "/");
  vars.emplace_back("TERM", "xterm");
  vars.emplace_back("LC_ALL", "C");
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* value = getenv(name)) vars.emplace_back(name, value);
  for (const auto& given : options.env) {
    std::erase_if(vars, [&](const auto& var) { return var.first == given.first; });
    vars.push_back(given);
  }
  std::vector<std::string> env;
  for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
  return env;
}

// The pointers lead into `strings`, which must stay alive and unchanged until execve. The closing
// null pointer is how execve finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> list;
  for (std::string& s : strings) list.push_back(s.data());
  list.push_back(nullptr);
  return list;
}

// Takes the rights to pass over permission bits from this process and from what it executes.
bool drop_dac_override() {
  // For a root process execve grants again what the bounding set allows, so clearing the current
  // sets alone would not last into the program. The bounding set goes first, while the process
  // still has the right to change it.
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  // The two capabilities are numbers 1 and 2, so both lie in data[0], which covers 0 to 31, and
  // the masks clear 0x2 and 0x4.
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
    for (auto* set : {&data[0].effective, &data[0].permitted, &data[0].inheritable})
      *set &= ~(1U << cap);
  return syscall(SYS_capset, &header, data) == 0;
}

// What the forked child does before execve.
struct Child_Setup {
  const char* cwd;
  bool nonblocking_stdin;
  const std::vector<int>* closed_fds;
  bool without_dac_override;
  std::uint64_t file_size_limit;
  std::uint64_t stack_limit;
  bool in_background;
  const std::vector<int>* ignored_signals;
  bool orphaned_in_background;
  bool as_user_namespace_root;
  std::size_t typed_before_start;  // bytes the parent writes to the terminal, to be waited for
};

// Waits until `count` bytes typed at the terminal are in its input queue. The kernel hands what is
// written to a pty's master on to the line discipline later, on a worker of its own, which a
// busy machine may hold up past the program's first prompt. Counted with line editing off, which
// counts an unfinished line too; the settings are put back after, the bytes staying queued.
void wait_for_typed_keys(std::size_t count) {
  termios cooked{};
  if (count == 0 || tcgetattr(0, &cooked) != 0) return;
  termios counting = cooked;
  counting.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  counting.c_cc[VMIN] = 0;
  counting.c_cc[VTIME] = 0;
  tcsetattr(0, TCSANOW, &counting);
  const timespec pause{0, 1000000};
  for (int waited_ms = 0; waited_ms < 10000; ++waited_ms) {
    int queued = 0;
    if (ioctl(0, FIONREAD, &queued) != 0 || static_cast<std::size_t>(queued) >= count) break;
    nanosleep(&pause, nullptr);
  }
  tcsetattr(0, TCSANOW, &cooked);
}

// Runs the rest in a child of its own process group, shut out of the terminal, and ends as it
// ends.
void go_to_background() {
  // Only the new process returns from here and goes on to execve. The one the session knows by pid
  // stays behind, waits and passes the result on.
  const pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    // Left at their defaults these signals would stop a background job that uses the terminal.
    // Ignored, a read fails with EIO instead, and the program keeps running.
    signal(SIGTTIN, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);
    return;
  }
  int raw = 0;
  while (job > 0 && waitpid(job, &raw, 0) < 0 && errno == EINTR) {
  }
  if (job > 0 && WIFSIGNALED(raw)) {
    // Dying of the same signal lets the session see the program's own kind of end. The default
    // action comes first, since the signal may be among those set to be ignored.
    signal(WTERMSIG(raw), SIG_DFL);
    kill(getpid(), WTERMSIG(raw));
  }
  // 127 also stands for a fork that failed, the same code child_fails uses.
  _exit(job > 0 && WIFEXITED(raw) ? WEXITSTATUS(raw) : 127);
}

// Hands the terminal's foreground to a process group that is gone at once, leaving this
// process's group in the background with no process of the session outside it as its parent:
// orphaned, as a job is once its shell has ended.
void go_to_orphaned_background() {
  const pid_t other = fork();
  if (other == 0) {
    // Both sides of the fork call setpgid, so the group exists by the time of tcsetpgrp, whichever
    // process runs first.
    setpgid(0, 0);
    pause();
    _exit(0);
  }
  if (other < 0) return;
  setpgid(other, other);
  // Done while this process is still in the foreground group, so the call itself raises no
  // SIGTTOU.
  tcsetpgrp(0, other);
  kill(other, SIGKILL);
  // Collected here, or the program would start with a child it knows nothing about.
  while (waitpid(other, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// The text goes out in a single write because the kernel takes an id map in one write only; a
// short count is a failure, not a reason to go on.
bool write_own_file(const char* path, const char* text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const auto length = static_cast<ssize_t>(std::strlen(text));
  const bool written = write(fd, text, static_cast<std::size_t>(length)) == length;
  close(fd);
  return written;
}

// Becomes the unprivileged user 65534, then root of a user namespace of its own mapped onto it.
bool become_user_namespace_root() {
  constexpr id_t nobody = 65534;
  // Groups, then group ids, then user ids: once the user id is given up, the process no longer has
  // the right to change the others.
  if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
      setresuid(nobody, nobody, nobody) != 0)
    return false;
  // A change of user makes the process undumpable, and its /proc files root's: it could not map
  // its own ids.
  prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
  // The order matters: without privileges outside the namespace, gid_map can be written only after
  // setgroups is denied. "0 65534 1" maps one id, 0 inside, onto 65534 outside.
  return unshare(CLONE_NEWUSER) == 0 && write_own_file("/proc/self/setgroups", "deny") &&
         write_own_file("/proc/self/uid_map", "0 65534 1") &&
         write_own_file("/proc/self/gid_map", "0 65534 1");
}

// Descriptor 2 is the terminal or the error pipe, so the message turns up in the session's screen.
// _exit skips the exit handlers and buffered output copied from the test process.
[[noreturn]] void child_fails(const char* message, std::size_t length) {
  [[maybe_unused]] ssize_t ignored = write(2, message, length);
  _exit(127);
}

// In the forked child: only async-signal-safe calls from here to execve.
[[noreturn]] void exec_child(const char* binary, char** argv, char** envp,
                             const Child_Setup& setup) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // An ignored signal stays ignored across execve; the program must get the defaults.
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
  for (const int sig : *setup.ignored_signals) signal(sig, SIG_IGN);
  syscall(SYS_close_range, 3U, ~0U, 0U);
  if (setup.cwd[0] != '\0' && chdir(setup.cwd) != 0) {
    constexpr char message[] = "test harness: cannot enter the working directory\n";
    child_fails(message, sizeof message - 1);
  }
  if (setup.without_dac_override && geteuid() == 0 && !drop_dac_override()) {
    constexpr char message[] = "test harness: cannot drop CAP_DAC_OVERRIDE\n";
    child_fails(message, sizeof message - 1);
  }
  // A program killed by a signal leaves no core file in the test's folders.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  if (setup.file_size_limit != 0) {
    const rlimit limit{setup.file_size_limit, setup.file_size_limit};
    setrlimit(RLIMIT_FSIZE, &limit);
  } else if (rlimit runner{}; getrlimit(RLIMIT_FSIZE, &runner) == 0) {
    // A file-size limit of the runner's own would end sections early.
    runner.rlim_cur = runner.rlim_max;
    setrlimit(RLIMIT_FSIZE, &runner);
  }
  if (setup.stack_limit != 0) {
    const rlimit limit{setup.stack_limit, setup.stack_limit};
    setrlimit(RLIMIT_STACK, &limit);
  }
  if (setup.as_user_namespace_root && !become_user_namespace_root()) {
    constexpr char message[] = "test harness: cannot become root of a user namespace\n";
    child_fails(message, sizeof message - 1);
  }
  wait_for_typed_keys(setup.typed_before_start);
  if (setup.in_background) go_to_background();
  if (setup.orphaned_in_background) go_to_orphaned_background();
  if (setup.nonblocking_stdin) fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
  for (const int fd : *setup.closed_fds) close(fd);
  execve(binary, argv, envp);
  constexpr char message[] = "test harness: cannot execute the program\n";
  child_fails(message, sizeof message - 1);
}

}  // namespace

// An empty variable counts as unset. The bare name at the end is not looked up in PATH, because
// execve does no search: it is taken relative to the child's working directory.
std::string vorn_binary() {
  if (const char* override_path = getenv("VORN_TEST_BINARY"); override_path && *override_path)
    return override_path;
#ifdef VORN_BINARY
  return VORN_BINARY;
#else
  return "vorn";
#endif
}

termios cooked_settings() {
  // Zeroed first, so flags and control characters not named below are off and two calls give equal
  // settings.
  termios t{};
  t.c_iflag = ICRNL | IXON | BRKINT | IMAXBEL;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS8 | CREAD | HUPCL;
  t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
  // Most of these are a letter's code with the upper bits cut off: Ctrl-C is 0x43 & 0x1f = 0x03
  // and Ctrl-Z is 0x5a & 0x1f = 0x1a. Erase is the DEL byte instead.
  t.c_cc[VINTR] = 0x03;
  t.c_cc[VQUIT] = 0x1c;
  t.c_cc[VERASE] = 0x7f;
  t.c_cc[VKILL] = 0x15;
  t.c_cc[VEOF] = 0x04;
  // These two matter once a program turns ICANON off: a read then waits for one byte, with no
  // timer.
  t.c_cc[VTIME] = 0;
  t.c_cc[VMIN] = 1;
  t.c_cc[VSTART] = 0x11;
  t.c_cc[VSTOP] = 0x13;
  t.c_cc[VSUSP] = 0x1a;
  t.c_cc[VREPRINT] = 0x12;
  t.c_cc[VDISCARD] = 0x0f;
  t.c_cc[VWERASE] = 0x17;
  t.c_cc[VLNEXT] = 0x16;
  // Comes after c_cflag is assigned, because Linux keeps the speed bits in that field and the
  // assignment would wipe them.
  cfsetispeed(&t, B38400);
  cfsetospeed(&t, B38400);
  return t;
}

std::string describe(const Exit_Status& status) {
  // Asked first: a program killed after a timeout also has a signal recorded, which would hide the
  // reason.
  if (status.timed_out) return "timed out and killed";
  if (status.exited) return "exit code " + std::to_string(status.code);
  if (status.signal != 0)
    return "killed by signal " + std::to_string(status.signal) + " (" + strsignal(status.signal) +
           ")";
  return "not ended";
}

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of Exit_Status.
void PrintTo(const Exit_Status& status, std::ostream* out) {
  *out << describe(status);
}

Pty_Session::~Pty_Session() {
  kill_child(*this);
  // On a terminal console_fd and master are the same number, and closing both would close it
  // twice.
  if (console_fd != master) close_fd(console_fd);
  close_fd(master);
  close_fd(out_fd);
  close_fd(stalled_out_fd);
  close_fd(stdin_fd);
}

bool start(Pty_Session& s, const Start_Options& options) {
  if (s.pid > 0) {
    ADD_FAILURE() << "this session already runs a program";
    return false;
  }
  // Writing to a child that already closed its stdin must fail with EPIPE, not kill the tests.
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args;
  args.push_back(options.binary.empty() ? vorn_binary() : options.binary);
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env = child_environment(options);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);
  const std::string cwd = options.cwd.string();
  const Child_Setup setup{
      cwd.c_str(),
      options.nonblocking_stdin,
      &options.closed_fds,
      options.without_dac_override,
      options.file_size_limit,
      options.stack_limit,
      options.in_background,
      &options.ignored_signals,
      options.orphaned_in_background,
      options.as_user_namespace_root,
      options.console == Console::terminal ? options.typed_before_start.size() : 0};
  s.console = options.console;

  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return false;
  }
  if (options.stdout_full) {
    const int size = fcntl(out_pipe[1], F_SETPIPE_SZ, 4096);
    const std::string filling(static_cast<std::size_t>(std::max(size, 0)), '.');
    if (size <= 0 || write(out_pipe[1], filling.data(), filling.size()) != size) {
      ADD_FAILURE() << "cannot fill the stdout pipe: " << std::strerror(errno);
      close(out_pipe[0]);
      close(out_pipe[1]);
      return false;
    }
  }

  if (options.console == Console::terminal) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = options.columns;
    termios settings = options.settings;
    s.pid = forkpty(&s.master, nullptr, &settings, &size);
    if (s.pid == 0) {
      dup2(out_pipe[1], 1);
      exec_child(argv[0], argv.data(), envp.data(), setup);
    }
    if (s.pid < 0) {
      ADD_FAILURE() << "forkpty: " << std::strerror(errno);
      close(out_pipe[0]);
      close(out_pipe[1]);
      return false;
    }
    fcntl(s.master, F_SETFD, FD_CLOEXEC);
    for (std::size_t done = 0; done < options.typed_before_start.size();) {
      const ssize_t n = write(s.master, options.typed_before_start.data() + done,
                              options.typed_before_start.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    set_nonblocking(s.master);
    s.console_fd = s.master;
    char name[128] = {};
    if (ptsname_r(s.master, name, sizeof name) == 0) s.tty_link = name;
  } else {
    int in_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return false;
    }
    // All of stdin goes in before the child runs, so the pipe must hold it whole.
    if (options.stdin_text.size() > 65536 &&
        fcntl(in_pipe[1], F_SETPIPE_SZ, static_cast<int>(options.stdin_text.size())) < 0) {
      ADD_FAILURE() << "stdin_text of " << options.stdin_text.size() << " bytes is too long";
      for (int fd : {in_pipe[0], in_pipe[1], err_pipe[0], err_pipe[1], out_pipe[0], out_pipe[1]})
        close(fd);
      return false;
    }
    s.pid = fork();
    if (s.pid == 0) {
      setsid();  // leaves any controlling terminal behind
      dup2(in_pipe[0], 0);
      dup2(out_pipe[1], 1);
      dup2(err_pipe[1], 2);
      exec_child(argv[0], argv.data(), envp.data(), setup);
    }
    close(in_pipe[0]);
    close(err_pipe[1]);
    if (s.pid < 0) {
      ADD_FAILURE() << "fork: " << std::strerror(errno);
      close(in_pipe[1]);
      close(err_pipe[0]);
      close(out_pipe[0]);
      close(out_pipe[1]);
      return false;
    }
    struct stat info {};
    fstat(in_pipe[1], &info);
    s.tty_link = "pipe:[" + std::to_string(info.st_ino) + "]";
    const bool fed = write_all(in_pipe[1], options.stdin_text);
    if (!fed) ADD_FAILURE() << "could not feed stdin: " << std::strerror(errno);
    if (options.keep_stdin_open && fed)
      s.stdin_fd = in_pipe[1];
    else
      close(in_pipe[1]);  // end of input
    s.console_fd = err_pipe[0];
    set_nonblocking(s.console_fd);
  }
  close(out_pipe[1]);
  if (options.stdout_full) {
    s.stalled_out_fd = out_pipe[0];
    return true;
  }
  s.out_fd = out_pipe[0];
  set_nonblocking(s.out_fd);
  return true;
}

// A match moves the cursor past it, so successive calls demand their texts in that order. On "A1
// A2" a first wait for "A" leaves the cursor at 1, and a second finds the one at 3.
bool wait_for(Pty_Session& s, std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Searches everything from the cursor on each round, so a text that arrived in two pieces is
    // found. Coming before the deadline check, it also accepts a text that arrived in the last
    // pump.
    if (const std::size_t at = s.screen.find(text, s.cursor); at != std::string::npos) {
      s.cursor = at + text.size();
      return true;
    }
    // Both conditions are needed: the program may have ended with the awaited text still in a
    // pipe.
    if (s.status && all_output_in(s))
      return give_up(s, "the program ended before showing \"" + visible(text) + "\"");
    if (Clock::now() >= deadline)
      return give_up(s, "timed out after " + std::to_string(timeout.count()) +
                            " ms waiting for \"" + visible(text) + "\"");
    pump(s, ms_left(deadline));
  }
}

// The text that comes first on the screen wins, not the first in the list. For {"B", "A"} and the
// screen "xA B" the result is 1, and the cursor moves to 2, just past the "A".
int wait_for_any(Pty_Session& s, const std::vector<std::string>& texts,
                 std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int first = -1;
    std::size_t first_at = std::string::npos;
    for (std::size_t i = 0; i < texts.size(); ++i)
      if (const std::size_t at = s.screen.find(texts[i], s.cursor); at < first_at) {
        first = static_cast<int>(i);
        first_at = at;
      }
    if (first >= 0) {
      s.cursor = first_at + texts[static_cast<std::size_t>(first)].size();
      return first;
    }
    // An end without a match is an ordinary answer here, with no failure recorded; -2 below goes
    // with a recorded one.
    if (s.status && all_output_in(s)) return -1;
    if (Clock::now() >= deadline) {
      give_up(s, "timed out after " + std::to_string(timeout.count()) + " ms waiting for one of " +
                     std::to_string(texts.size()) + " texts");
      return -2;
    }
    pump(s, ms_left(deadline));
  }
}

// Looks from the start of the screen and puts the cursor back, found or not, so the ordered waits
// around it are not disturbed.
bool wait_for_anywhere(Pty_Session& s, std::string_view text, std::chrono::milliseconds timeout) {
  const std::size_t saved = s.cursor;
  s.cursor = 0;
  const bool found = wait_for(s, text, timeout);
  s.cursor = saved;
  return found;
}

void collect(Pty_Session& s, std::chrono::milliseconds wait) {
  pump(s, static_cast<int>(wait.count()));
}

bool wait_until_reading_key(Pty_Session& s, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  int sleeping_in_a_row = 0;
  for (;;) {
    if (s.status || s.pid <= 0) return give_up(s, "the program ended instead of reading a key");
    const Reading reading = reading_console(s);
    if (reading == Reading::yes) return true;
    // Without the right to see its system call, a child asleep for a while is the best sign.
    if (reading == Reading::unknown) {
      // Ten looks in a row, with pumps of up to 3 ms between them, must find the child asleep. One
      // look that finds it awake starts the count again, so a short sleep on a disk does not pass
      // for a wait for a key.
      sleeping_in_a_row = process_sleeping(s) ? sleeping_in_a_row + 1 : 0;
      if (sleeping_in_a_row >= 10) return true;
    }
    if (Clock::now() >= deadline)
      return give_up(s, "timed out after " + std::to_string(timeout.count()) +
                            " ms waiting for the program to read a key");
    // Pumping also empties the output, since a child stuck in a write would not get as far as its
    // read.
    pump(s, std::min(ms_left(deadline), 3));
  }
}

bool wait_until_blocked_in_write(Pty_Session& s, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const std::string task_dir = "/proc/" + std::to_string(s.pid);
  for (;;) {
    if (s.status || s.pid <= 0)
      return give_up(s, "the program ended instead of blocking in a write");
    std::ifstream in(task_dir + "/syscall");
    std::string number;
    // The call and the sleep must be seen together, as a write that is merely passing through
    // shows the same number. pump empties the console and a watched stdout, so a lasting block
    // points to a stalled pipe.
    if (in >> number && number == std::to_string(SYS_write) && task_state(task_dir) == 'S')
      return true;
    if (Clock::now() >= deadline)
      return give_up(s, "timed out after " + std::to_string(timeout.count()) +
                            " ms waiting for the program to block in a write");
    pump(s, std::min(ms_left(deadline), 3));
  }
}

bool send(Pty_Session& s, std::string_view bytes) {
  if (s.console != Console::terminal && s.stdin_fd < 0) {
    ADD_FAILURE() << "without a terminal all keys come from stdin_text";
    return false;
  }
  // Bytes written to the master pass through the terminal's current settings: with ISIG on, 0x03
  // becomes a SIGINT and is not delivered as a key.
  const int fd = s.console == Console::terminal ? s.master : s.stdin_fd;
  if (!write_all(fd, bytes))
    return give_up(s, "cannot type \"" + visible(bytes) + "\": " + std::strerror(errno));
  return true;
}

// Waits first because a key is handled under the terminal mode in force when it arrives, and the
// program may set its mode only just before it reads.
bool press(Pty_Session& s, std::string_view key, std::chrono::milliseconds timeout) {
  return wait_until_reading_key(s, timeout) && send(s, key);
}

// The program sees the end of input after the bytes already in the pipe. With nothing open the
// result is false, and no failure is recorded.
bool close_stdin(Pty_Session& s) {
  if (s.stdin_fd < 0) return false;
  close_fd(s.stdin_fd);
  return true;
}

// The timeout applies to each of the two waits by itself, so the call can take up to twice as
// long.
bool answer(Pty_Session& s, std::string_view prompt, std::string_view key,
            std::chrono::milliseconds timeout) {
  return wait_for(s, prompt, timeout) && press(s, key, timeout);
}

bool resize(Pty_Session& s, unsigned short columns) {
  winsize size{};
  size.ws_row = 25;
  size.ws_col = columns;
  // The kernel sends SIGWINCH to the foreground group only if the size really changes; the rows
  // match those set in start, so the columns decide.
  if (s.master < 0 || ioctl(s.master, TIOCSWINSZ, &size) != 0) {
    ADD_FAILURE() << "cannot resize the terminal: " << std::strerror(errno);
    return false;
  }
  return true;
}

bool send_signal(Pty_Session& s, int signal) {
  // Once the child is collected its pid may belong to another process, so no signal goes out after
  // the end.
  if (s.pid <= 0 || s.status) {
    ADD_FAILURE() << "no running program to send signal " << signal << " to";
    return false;
  }
  return kill(s.pid, signal) == 0;
}

bool hang_up(Pty_Session& s, Hang_Up how) {
  if (s.console != Console::terminal || s.master < 0 || s.status) {
    ADD_FAILURE() << "no running program on a terminal to hang up";
    return false;
  }
  // What the program showed before is kept.
  pump(s, 0);
  if (how == Hang_Up::master_closed) {
    // Cleared before the close, because it is the same descriptor and pump would otherwise go on
    // watching a closed number.
    if (s.console_fd == s.master) s.console_fd = -1;
    close_fd(s.master);
    return true;
  }
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
  const int slave = open(s.tty_link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return give_up(s, "cannot open " + s.tty_link + ": " + std::strerror(errno));
  // Hangs up the program's side while the master stays open, so its output and settings can still
  // be read. Linux requires CAP_SYS_ADMIN for this call.
  const bool hung_up = ioctl(slave, TIOCVHANGUP) == 0;
  // Saved because close may overwrite errno before the message is built.
  const int saved = errno;
  close(slave);
  if (!hung_up) return give_up(s, std::string("cannot hang up the terminal: ") + strerror(saved));
  return true;
}

// The file a process runs, as /proc shows it; empty once it is gone.
std::string executable_of(pid_t pid) {
  std::error_code gone;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", gone).string();
}

pid_t traced_program(Pty_Session& s) {
  const auto deadline = Clock::now() + default_timeout;
  // strace forks children of its own as it starts, to learn what ptrace can do here: the program
  // is the child that runs another file. Until the session's child has become strace it still
  // runs this test's own file, and any file would look like another.
  const std::string self = executable_of(getpid());
  while (!s.status && s.pid > 0) {
    const std::string tracer = executable_of(s.pid);
    if (!tracer.empty() && tracer != self)
      for (const pid_t child : children_of(s.pid))
        if (const std::string runs = executable_of(child); !runs.empty() && runs != tracer)
          return child;
    if (Clock::now() >= deadline) break;
    pump(s, 5);
  }
  give_up(s, "strace runs no program");
  return -1;
}

bool wait_until_held_in_ioctl(Pty_Session& s, pid_t pid, unsigned long request,
                              std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const std::string task_dir = "/proc/" + std::to_string(pid);
  for (;;) {
    if (s.status || s.pid <= 0) return give_up(s, "the program ended instead of an ioctl");
    // The line holds the call number in decimal, then the arguments in hex, and an ioctl's request
    // is its second argument. On x86-64 "16 0x0 0x5401" is ioctl on descriptor 0 with TCGETS.
    std::ifstream in(task_dir + "/syscall");
    std::string number, fd, argument;
    // 't': stopped by its tracer.
    if (in >> number >> fd >> argument && number == std::to_string(SYS_ioctl) &&
        std::strtoul(argument.c_str(), nullptr, 16) == request && task_state(task_dir) == 't')
      return true;
    if (Clock::now() >= deadline)
      return give_up(s, "timed out after " + std::to_string(timeout.count()) +
                            " ms waiting for the program to be held in an ioctl");
    pump(s, std::min(ms_left(deadline), 3));
  }
}

bool held_in_call(pid_t pid, long number) {
  const std::string task_dir = "/proc/" + std::to_string(pid);
  std::ifstream in(task_dir + "/syscall");
  std::string shown;
  // 't': stopped by its tracer.
  return in >> shown && shown == std::to_string(number) && task_state(task_dir) == 't';
}

bool wait_until_held_in_call_on(Pty_Session& s, pid_t pid, long number, std::string_view file,
                                std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const std::string task_dir = "/proc/" + std::to_string(pid);
  for (;;) {
    if (s.status || s.pid <= 0) return give_up(s, "the program ended before it was held");
    std::ifstream in(task_dir + "/syscall");
    std::string shown, fd;
    if (in >> shown >> fd && shown == std::to_string(number) && held_in_call(pid, number)) {
      std::error_code error;
      const std::string target = std::filesystem::read_symlink(
          task_dir + "/fd/" + std::to_string(std::strtol(fd.c_str(), nullptr, 16)), error);
      if (!error && target.ends_with(file)) return true;
    }
    if (Clock::now() >= deadline)
      return give_up(s, "timed out after " + std::to_string(timeout.count()) +
                            " ms waiting for the program to be held in call " +
                            std::to_string(number) + " on " + std::string(file));
    pump(s, std::min(ms_left(deadline), 3));
  }
}

bool wait_until_a_thread_is_held_in(Pty_Session& s, pid_t pid, long number,
                                    std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (;;) {
    if (s.status || s.pid <= 0) return give_up(s, "the program ended instead of the call");
    std::error_code gone;
    std::string seen;  // each thread's call and state, for the failure
    for (const auto& task : std::filesystem::directory_iterator(tasks, gone)) {
      std::ifstream in(task.path() / "syscall");
      std::string call;
      // 't': stopped by its tracer.
      const char state = task_state(task.path().string());
      if (in >> call && call == std::to_string(number) && state == 't') return true;
      seen += " " + task.path().filename().string() + ":" + call + "/" + state;
    }
    if (Clock::now() >= deadline)
      return give_up(s, "timed out after " + std::to_string(timeout.count()) +
                            " ms waiting for a thread of the program to be held in system call " +
                            std::to_string(number) + "; its threads (call/state):" + seen);
    pump(s, std::min(ms_left(deadline), 3));
  }
}

Exit_Status wait_exit(Pty_Session& s, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!s.status && s.pid > 0) {
    if (Clock::now() >= deadline) {
      give_up(s, "timed out after " + std::to_string(timeout.count()) +
                     " ms waiting for the program to end");
      // give_up has killed and collected the child, so this copy carries the SIGKILL. Only the
      // returned copy is marked as timed out; the session's own status is not.
      Exit_Status status = s.status.value_or(Exit_Status{});
      status.timed_out = true;
      return status;
    }
    pump(s, ms_left(deadline));
  }
  // Something it started may still hold the terminal or a pipe: collect briefly, not forever.
  const auto drained_by = Clock::now() + std::chrono::seconds(2);
  while (!all_output_in(s) && Clock::now() < drained_by) pump(s, ms_left(drained_by));
  // A session in which nothing was started has no status and gets a default one.
  return s.status.value_or(Exit_Status{});
}

// Refers to the session's own string, so later steps that pump add to it; copy it to keep a state
// for comparison.
const std::string& screen(const Pty_Session& s) {
  return s.screen;
}

const std::string& stdout_text(const Pty_Session& s) {
  return s.out;
}

termios terminal_settings(const Pty_Session& s) {
  termios t{};
  // On Linux the master answers with the settings of the program's side. That is why it stays open
  // after the output ends: what the program left behind can still be compared.
  if (s.master < 0 || tcgetattr(s.master, &t) != 0)
    ADD_FAILURE() << "no terminal settings to read: " << std::strerror(errno);
  return t;
}

::testing::AssertionResult same_settings(const termios& expected, const termios& actual) {
  std::ostringstream diff;
  // Collects every difference instead of stopping at the first. The values are in octal and the
  // XOR leaves the differing bits: expected 12 and got 2 gives bits 10.
  auto flags = [&](const char* name, tcflag_t want, tcflag_t got) {
    if (want != got)
      diff << ' ' << name << " differ: expected " << std::oct << want << ", got " << got
           << " (bits " << (want ^ got) << ')' << std::dec << ';';
  };
  flags("c_iflag", expected.c_iflag, actual.c_iflag);
  flags("c_oflag", expected.c_oflag, actual.c_oflag);
  flags("c_cflag", expected.c_cflag, actual.c_cflag);
  flags("c_lflag", expected.c_lflag, actual.c_lflag);
  for (int i = 0; i < NCCS; ++i)
    if (expected.c_cc[i] != actual.c_cc[i])
      diff << " c_cc[" << i << "] expected " << int{expected.c_cc[i]} << ", got "
           << int{actual.c_cc[i]} << ';';
  // Speeds are compared through the accessors, which do not depend on where the system stores
  // them.
  if (cfgetispeed(&expected) != cfgetispeed(&actual) ||
      cfgetospeed(&expected) != cfgetospeed(&actual))
    diff << " speeds differ;";
  if (diff.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "terminal settings differ:" << diff.str();
}

std::string visible(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    // Where char is signed, a byte such as 0xe9 would be negative and print as ffffffe9; the
    // conversion keeps it within 0 to 255.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      // Shows the escape and also breaks the line, so a long screen stays readable in a failure
      // message.
      text += "\\n\n";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == '\x1b') {
      text += "\\e";
    } else if (c == '\\') {
      // Doubled so that a backslash the program wrote cannot be mistaken for one of these escapes.
      text += "\\\\";
    } else if (byte < 0x20 || byte >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      text += hex;
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace harness
