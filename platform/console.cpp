// Console and keyboard on a Unix terminal, on the terminal's settings (terminal.h) and the signal
// handlers (signals.h).
#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/cut_off.h"
#include "platform/error_numbers.h"
#include "platform/keys.h"
#include "platform/retry.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "platform/visible_text.h"
#include "platform/worker_threads.h"

namespace {

int output_fd = -1;  // the terminal, or standard error without one
int key_fd = -1;     // the terminal, or standard input without one
bool have_terminal = false;
bool status_shown = false;
bool status_allowed = false;  // TERM names a terminal that can erase a line
int columns = 0;              // the terminal's width, read again after SIGWINCH
int pending_scan = -1;        // second half of an extended key
int pushed_byte = -1;         // a byte read after ESC that began no sequence

constexpr int byte_end = -2;   // end of input: a read that gave nothing
constexpr int byte_none = -1;  // nothing came within the wait
constexpr int byte_lost = -3;  // no key can come: a terminal that hung up or shuts us out

bool write_all(int Fd, const char* Data, size_t Size) {
  while (Size > 0) {
    // Ctrl-Break must not wait for an output that does not drain.
    const ssize_t N = retry_eintr([&] { return write(Fd, Data, Size); }, break_pending);
    if (N <= 0) return false;
    Data += N;
    Size -= static_cast<size_t>(N);
  }
  return true;
}

// Writes console text, erasing a status line first so that it never shares a line with the
// transcript.
bool write_console(std::string_view Text) {
  if (output_fd < 0) return false;
  if (status_shown) {
    status_shown = false;
    if (!write_all(output_fd, "\r\x1b[K", 4)) return false;
  }
  return write_all(output_fd, Text.data(), Text.size());
}

[[noreturn]] void act_on_break() {
  pending_scan = pushed_byte = -1;
  if (have_terminal) tcflush(key_fd, TCIFLUSH);
  // The line is shown even when an output blocked when Ctrl-C came.
  break_taken();
  write_console("^C\r\n");
  Halt(255);
}

// The next byte of the key input: a byte, byte_none after Timeout_Ms (when not negative), byte_end
// or byte_lost. A Ctrl-Break pending or coming during the wait is acted on here.
int read_key_byte(int Timeout_Ms) {
  if (pushed_byte >= 0) {
    int B = pushed_byte;
    pushed_byte = -1;
    return B;
  }
  // The terminal is read without blocking first: a process the terminal shuts out (one left in the
  // background) learns it from the read at once, not only once a key is typed.
  bool Read_First = have_terminal;
  for (;;) {
    Check_Break();
    if (!Read_First) {
      struct pollfd P[2] = {{key_fd, POLLIN, 0}, {break_fd(), POLLIN, 0}};
      // The signal that broke the wait off may have been Ctrl-Break.
      const int R = retry_eintr([&] { return poll(P, break_fd() >= 0 ? 2 : 1, Timeout_Ms); },
                                [] {
                                  Check_Break();
                                  return false;
                                });
      if (R < 0) return byte_lost;
      if (R == 0) return byte_none;
      if (P[0].revents == 0) continue;  // the break pipe: acted on above
    }
    Read_First = false;
    unsigned char B;
    ssize_t N = read(key_fd, &B, 1);
    if (N == 1) return B;
    // A terminal gives nothing only once it has hung up: no answer will come, as when it fails.
    if (N == 0) return have_terminal ? byte_lost : byte_end;
    // Nothing there yet (a non-blocking input): wait for it.
    if (errno == EINTR || errno == EAGAIN) continue;
    return byte_lost;
  }
}

// A terminal that refuses key mode with EIO to a job outside its foreground (one left in the
// background without its shell) will refuse every key as well: that ends the run at the first
// prompt, with 255, and a run that asks nothing is not failed for it.
bool shut_out(int Error) {
  return Error == EIO && tcgetpgrp(output_fd) != getpgrp();
}

}  // namespace

void Console_Start() {
  // Only a process without a controlling terminal has none (ENXIO); a terminal that is there but
  // cannot be used is a failure of the run, reported once the first line is out.
  int Fd = tty_open(O_RDWR);
  int Keys = Fd >= 0 ? tty_open(O_RDONLY | O_NONBLOCK) : -1;
  if (Fd >= 0 && Keys >= 0) {
    have_terminal = true;
    output_fd = Fd;
    key_fd = Keys;
    if (!tty_start(Fd)) InOutRes = Host_Error_Number(errno, Io_Kind::Other);
  } else {
    if (errno != ENXIO) InOutRes = Host_Error_Number(errno, Io_Kind::Other);
    if (Fd >= 0) close(Fd);
    output_fd = STDERR_FILENO;
    key_fd = STDIN_FILENO;
  }
  const char* Term = std::getenv("TERM");
  status_allowed =
      have_terminal && Term != nullptr && *Term != '\0' && std::strcmp(Term, "dumb") != 0;
  signals_start(have_terminal);
  if (have_terminal && InOutRes == 0 && !tty_enter_key_mode()) {
    int Error = errno;
    if (!shut_out(Error)) InOutRes = Host_Error_Number(Error, Io_Kind::Other);
  }
}

void Console_Stop() {
  if (output_fd < 0) return;
  signals_stop();
  Erase_Status_Line();
  tty_restore();
  if (have_terminal) {
    close(output_fd);
    close(key_fd);
  }
  output_fd = -1;
}

void Halt(int Status) {
  const bool Workers_Ended = Stop_Workers();
  if (std::string_view Cut_Off = cut_off_at_halt(); !Cut_Off.empty()) Write_Last_Line(Cut_Off);
  Console_Stop();
  // A worker still in a call shares the program's state: nothing of it may be undone under it.
  if (!Workers_Ended) _exit(Status);
  std::exit(Status);
}

void console_at_ending_signal() {
  // The status line's flag may be torn by the signal: an erase too many does no harm.
  if (status_shown && output_fd >= 0) {
    [[maybe_unused]] ssize_t Ignored = write(output_fd, "\r\x1b[K", 4);
  }
  cut_off_at_signal(output_fd);
}

int Status_Width() {
  if (!status_allowed || output_fd < 0) return 0;
  if (window_size_changed()) {
    struct winsize Size = {};
    columns = ioctl(tty_fd(), TIOCGWINSZ, &Size) == 0 ? Size.ws_col : 0;
  }
  return columns >= 20 ? columns - 1 : 0;
}

void Check_Break() {
  if (break_pending()) act_on_break();
}

void WriteLine(std::initializer_list<Line_Piece> Pieces) {
  std::string Line;
  for (const Line_Piece& P : Pieces) {
    if (P.Is_Number)
      Line += std::to_string(P.Number);
    else
      Append_Visible(Line, P.Text);
  }
  Line += "\r\n";
  if (!write_console(Line)) {
    // A terminal that hung up, or that shuts this job out of writing to it, takes no line and
    // gives no key: the run cannot go on talking to its user, and ends as a prompt that can no
    // longer be answered does.
    if (have_terminal && (errno == EIO || errno == ENXIO)) Halt(255);
    InOutRes = Error_Write_Fault;
  }
  Check_Break();
}

void Erase_Status_Line() {
  if (status_shown) write_console("");
}

bool Write_Standard_Output(std::string_view Text) {
  return write_all(STDOUT_FILENO, Text.data(), Text.size());
}

void Write_Last_Line(std::string_view Text) {
  std::string Line;
  Append_Visible(Line, Text);
  write_console(Line + "\r\n");
}

void Write_Status(std::string_view Text) {
  int Width = Status_Width();
  if (Width == 0) return;
  char Line[512];
  size_t N = 0;
  Line[N++] = '\r';
  for (char C : Text)
    if (N < static_cast<size_t>(Width) + 1 && N < sizeof Line - 4) Line[N++] = C;
  Line[N++] = '\x1b';
  Line[N++] = '[';
  Line[N++] = 'K';
  // A status line that cannot be shown is no failure of the run.
  if (write_all(output_fd, Line, N)) status_shown = true;
  Check_Break();
}

bool KeyPressed() {
  if (pending_scan >= 0) return true;
  if (!have_terminal) return false;
  if (pushed_byte >= 0) return true;
  struct pollfd P = {key_fd, POLLIN, 0};
  return poll(&P, 1, 0) > 0 && (P.revents & (POLLIN | POLLHUP)) != 0;
}

char ReadKey(At_End_Of_Keys At_End) {
  if (pending_scan >= 0) {
    char C = static_cast<char>(pending_scan);
    pending_scan = -1;
    return C;
  }
  int B = read_key_byte(-1);
  if (B == byte_lost) Halt(255);
  if (B == byte_end) {
    if (At_End == At_End_Of_Keys::Quits) return 'Q';
    act_on_break();
  }
  if (B != 27) return static_cast<char>(B);
  Escape_Key Key = Read_Escape(read_key_byte);
  if (Key.Pushed >= 0) pushed_byte = Key.Pushed;
  if (Key.Scan < 0) return 27;
  pending_scan = Key.Scan;
  return 0;
}
