// A program run under a pseudo-terminal (or with no terminal at all), driven key by key the way a
// person at the console would, with hard timeouts that fail the test and show the screen.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harness {

// Long enough for a sanitized build on a busy machine; a hang fails well before the test timeout.
inline constexpr std::chrono::milliseconds default_timeout = std::chrono::seconds(15);

// Keys as the terminal sends them.
inline constexpr std::string_view key_enter = "\r";
inline constexpr std::string_view key_escape = "\x1b";
inline constexpr std::string_view key_up = "\x1b[A";
inline constexpr std::string_view key_down = "\x1b[B";
inline constexpr std::string_view key_right = "\x1b[C";
inline constexpr std::string_view key_left = "\x1b[D";
inline constexpr std::string_view key_ctrl_c = "\x03";  // the line discipline raises SIGINT

// The program under test: VORN_TEST_BINARY from the environment if set, else the one built.
std::string vorn_binary();

// Settings a login shell leaves the terminal in: cooked, echoing, signals on.
termios cooked_settings();

// How the child gets its console.
enum class Console {
  terminal,     // a pty is its controlling terminal and its stdin/stderr
  no_terminal,  // no controlling terminal: stdin is a pipe fed from stdin_text, stderr is captured
};

struct Start_Options {
  std::string binary;             // empty: vorn_binary()
  std::vector<std::string> args;  // without the program name
  // Added to the clean environment (PATH, HOME, TERM=xterm, LC_ALL=C, sanitizer options).
  std::vector<std::pair<std::string, std::string>> env;
  std::filesystem::path cwd;  // empty: the test's own
  Console console = Console::terminal;
  termios settings = cooked_settings();  // the terminal's settings before the program starts
  std::string stdin_text;                // no_terminal only: all of stdin, then end of input
  std::vector<int> closed_fds;           // descriptors (of 0, 1, 2) the program starts without
  unsigned short columns = 80;           // the terminal's width
  std::uint64_t file_size_limit = 0;     // RLIMIT_FSIZE in bytes for the program; 0: none
  std::uint64_t stack_limit = 0;         // RLIMIT_STACK in bytes for the program; 0: as inherited
  // Terminal only: the program runs in a process group of its own that is not the terminal's
  // foreground, ignoring SIGTTIN and SIGTTOU, so that the terminal refuses its reads with EIO as
  // it does to a job left in the background. Its exit status is passed on as the session's.
  bool in_background = false;
  // Root's right to pass over permission bits (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) is taken
  // from the program, so that a file or folder without permission is refused to it as to a user.
  bool without_dac_override = false;
  // Standard output is a pipe that is full before the program starts and is never read, as when
  // the program's output goes to a reader that has stopped.
  bool stdout_full = false;
  // no_terminal only: stdin stays open after stdin_text, so that send() can add keys later (after
  // a disk change, say); close_stdin() then ends the input.
  bool keep_stdin_open = false;
  // no_terminal only: standard input is non-blocking, as a parent may leave it.
  bool nonblocking_stdin = false;
  // Signals the program starts with ignored, as nohup leaves SIGHUP.
  std::vector<int> ignored_signals;
  // Terminal only: the program is a job left in the background by a shell that has gone. Its
  // process group is not the terminal's foreground, and no process of the session outside the
  // group is its parent (the group is orphaned); SIGTTIN and SIGTTOU keep their defaults. The
  // terminal then refuses it reads and settings with EIO, and writes too under TOSTOP.
  bool orphaned_in_background = false;
  // The program runs as root of a user namespace of its own whose root is an unprivileged user
  // (65534) outside: root by its ids, with none of root's rights over the host's files and disks.
  // Every file and folder it uses must be open to that user.
  bool as_user_namespace_root = false;
  // Terminal only: keys typed before the program starts. They are in the terminal's input, where
  // the program's first read would find them, before the program is run.
  std::string typed_before_start;
};

struct Exit_Status {
  bool exited = false;     // ended by exit(): `code` is valid
  int code = -1;           // exit code
  int signal = 0;          // the signal that ended it, or 0
  bool timed_out = false;  // still running at the deadline: it was killed
};

// "exit code 2", "killed by signal 15 (Terminated)", ...
std::string describe(const Exit_Status& status);
// Lets gtest print an Exit_Status in failure messages.
void PrintTo(const Exit_Status& status, std::ostream* out);

// One running (or finished) child; cleans up on destruction: kills and reaps it, closes all fds.
struct Pty_Session {
  pid_t pid = -1;
  Console console = Console::terminal;
  int master = -1;          // pty master (terminal mode); kept open after exit for its settings
  int console_fd = -1;      // where console output is read: the master or the stderr pipe
  int out_fd = -1;          // the child's stdout pipe
  int stalled_out_fd = -1;  // the same, held open and unread (Start_Options::stdout_full)
  int stdin_fd = -1;        // write end of the child's stdin while it is kept open (no terminal)
  std::string tty_link;     // what /proc/<pid>/fd/N shows for the console input
  std::string screen;       // all console bytes so far, raw (CR LF, escape sequences)
  std::string out;          // all stdout bytes so far
  std::size_t cursor = 0;   // end of the last wait_for match in `screen`
  std::optional<Exit_Status> status;  // set once the child is reaped
  Pty_Session() = default;
  ~Pty_Session();
  Pty_Session(const Pty_Session&) = delete;
  Pty_Session& operator=(const Pty_Session&) = delete;
};

// Starts the child at 80x25 with TERM=xterm, LC_ALL=C; false (and a test failure) if it cannot.
bool start(Pty_Session& session, const Start_Options& options);

// Waits until `text` appears in the screen after the cursor, then moves the cursor past it, so
// each call awaits the next occurrence (a repeated prompt, one by one). False and a failure
// printing the screen on timeout, or at once if the program ends first.
bool wait_for(Pty_Session& session, std::string_view text,
              std::chrono::milliseconds timeout = default_timeout);

// Waits until one of `texts` appears in the screen after the cursor, or the program ends. Gives
// the index of the one that appears first and moves the cursor past it; -1 once the program has
// ended and shown none of them. Only a timeout fails (as wait_for does); it gives -2.
int wait_for_any(Pty_Session& session, const std::vector<std::string>& texts,
                 std::chrono::milliseconds timeout = default_timeout);

// Waits until `text` appears anywhere in the screen so far; leaves the cursor alone.
bool wait_for_anywhere(Pty_Session& session, std::string_view text,
                       std::chrono::milliseconds timeout = default_timeout);

// Collects what the program writes for up to `wait`, returning once something came or the program
// ended: for a caller that watches the program from outside (a file it writes, the call it is in)
// while keeping its terminal drained, so that the program never waits to write. Never fails.
void collect(Pty_Session& session, std::chrono::milliseconds wait);

// Waits until the child (or a process it runs, as strace runs the program) is blocked reading its
// console (in read(), or in a poll() with no timeout that watches it first), so a key sent now is
// not swallowed by the discard of type-ahead that precedes each prompt's read. False and a failure
// on timeout.
bool wait_until_reading_key(Pty_Session& session,
                            std::chrono::milliseconds timeout = default_timeout);

// Waits until the child sleeps in write(), as it does on an output that does not drain. False and a
// failure on timeout.
bool wait_until_blocked_in_write(Pty_Session& session,
                                 std::chrono::milliseconds timeout = default_timeout);

// Writes raw bytes to the terminal, as typed; without a terminal, to standard input while it is
// kept open (Start_Options::keep_stdin_open).
bool send(Pty_Session& session, std::string_view bytes);

// Ends the standard input that was kept open. True when there was one to close.
bool close_stdin(Pty_Session& session);

// wait_until_reading_key, then send(key): a key pressed at the prompt now on the screen.
bool press(Pty_Session& session, std::string_view key,
           std::chrono::milliseconds timeout = default_timeout);

// wait_for(prompt), then press(key).
bool answer(Pty_Session& session, std::string_view prompt, std::string_view key,
            std::chrono::milliseconds timeout = default_timeout);

// Changes the terminal's width, as a user dragging the window does (the program gets SIGWINCH).
bool resize(Pty_Session& session, unsigned short columns);

// Sends a signal to the child (SIGTERM, SIGHUP, SIGINT, ...).
bool send_signal(Pty_Session& session, int signal);

// How the terminal goes away under the program.
enum class Hang_Up {
  master_closed,  // the terminal's window is closed: the pty master goes (the screen stops here)
  vhangup,        // the terminal is hung up (TIOCVHANGUP, needs CAP_SYS_ADMIN); the master stays
};

// Hangs up the child's terminal; the kernel then sends its session SIGHUP and SIGCONT. False and
// a failure when it cannot.
bool hang_up(Pty_Session& session, Hang_Up how);

// The program that strace runs in the session (the child's first child), once strace has started
// it; -1 and a failure when it does not.
pid_t traced_program(Pty_Session& session);

// Waits until process `pid` is held by its tracer in an ioctl with this request, as a delay that
// strace injects at the call's exit holds it. False and a failure on timeout.
bool wait_until_held_in_ioctl(Pty_Session& session, pid_t pid, unsigned long request,
                              std::chrono::milliseconds timeout = default_timeout);

// Waits until process `pid` is held by its tracer in the system call `number` (SYS_fsync, say)
// whose first argument is a descriptor of a file whose path ends in `file`, as a delay that strace
// injects at the call's entry holds it. False and a failure on timeout.
bool wait_until_held_in_call_on(Pty_Session& session, pid_t pid, long number, std::string_view file,
                                std::chrono::milliseconds timeout = default_timeout);

// True when process `pid` is held by its tracer in the system call `number` now.
bool held_in_call(pid_t pid, long number);
// Waits until some thread of process `pid` is held by its tracer in system call `number`, as a
// delay that strace injects at the call's entry holds it. False and a failure on timeout.
bool wait_until_a_thread_is_held_in(Pty_Session& session, pid_t pid, long number,
                                    std::chrono::milliseconds timeout = default_timeout);

// Waits for the child to end and collects the rest of its output; on timeout kills it, fails the
// test printing the screen, and returns a status with timed_out set.
Exit_Status wait_exit(Pty_Session& session, std::chrono::milliseconds timeout = default_timeout);

// Everything written to the console so far (the terminal, or stderr without one), raw.
const std::string& screen(const Pty_Session& session);

// Everything written to standard output so far.
const std::string& stdout_text(const Pty_Session& session);

// The terminal's current settings (readable through the master even after the child ended).
termios terminal_settings(const Pty_Session& session);

// Success when two terminal settings agree in flags, control characters and speed; otherwise
// names what differs.
::testing::AssertionResult same_settings(const termios& expected, const termios& actual);

// Bytes made readable for a failure message: control characters escaped, a newline kept after LF.
std::string visible(std::string_view bytes);

}  // namespace harness
