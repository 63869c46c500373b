// Console and keyboard on a Unix terminal: the tty_ family owns the terminal
// (open, key mode, read a byte, restore); the console operations sit on it.
#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/error_numbers.h"
#include "platform/keys.h"

namespace {

int Output_Fd = -1;  // the terminal, or standard error without one
int Key_Fd = -1;     // the terminal, or standard input without one
bool Have_Terminal = false;
bool Status_Shown = false;
int Pending_Scan = -1;  // second half of an extended key
int Pushed_Byte = -1;   // a byte read after ESC that began no sequence

volatile sig_atomic_t Break_Pending = 0;

// The settings found at start; the signal handlers read them, so they are
// plain data written once before any handler is installed.
struct termios Saved_Settings;
volatile sig_atomic_t Settings_Saved = 0;
int Terminal_Fd = -1;

constexpr int Byte_End = -2;   // end of input, or the terminal hung up
constexpr int Byte_None = -1;  // nothing came within the wait

int tty_open() {
  return open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
}

// Non-canonical, no echo, Enter as 13; signals stay on so Ctrl-C is SIGINT.
void tty_enter_key_mode() {
  if (!Settings_Saved) {
    if (tcgetattr(Terminal_Fd, &Saved_Settings) != 0) return;
    Settings_Saved = 1;
  }
  struct termios Keys = Saved_Settings;
  Keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  Keys.c_lflag |= ISIG;
  Keys.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
  Keys.c_oflag &= ~static_cast<tcflag_t>(ONLCR);  // lines carry their own CR LF
  Keys.c_cc[VMIN] = 1;
  Keys.c_cc[VTIME] = 0;
  tcsetattr(Terminal_Fd, TCSANOW, &Keys);
}

// Async-signal-safe: called from the ending-signal handlers too.
void tty_restore() {
  if (Settings_Saved) tcsetattr(Terminal_Fd, TCSANOW, &Saved_Settings);
}

// The next byte of the key input: a byte, Byte_None after Timeout_Ms (when
// not negative) or Byte_End. A Ctrl-Break that interrupts the wait is acted
// on here.
int tty_read_byte(int Timeout_Ms);

bool Write_All(int Fd, const char* Data, size_t Size) {
  while (Size > 0) {
    ssize_t N = write(Fd, Data, Size);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    Data += N;
    Size -= static_cast<size_t>(N);
  }
  return true;
}

// Writes console text, erasing a status line first so that it never shares
// a line with the transcript.
bool Write_Console(std::string_view Text) {
  if (Output_Fd < 0) return false;
  if (Status_Shown) {
    Status_Shown = false;
    if (!Write_All(Output_Fd, "\r\x1b[K", 4)) return false;
  }
  return Write_All(Output_Fd, Text.data(), Text.size());
}

[[noreturn]] void Act_On_Break() {
  Break_Pending = 0;
  Pending_Scan = Pushed_Byte = -1;
  if (Have_Terminal) tcflush(Key_Fd, TCIFLUSH);
  Write_Console("^C\r\n");
  Console_Stop();
  std::exit(255);
}

void Check_Break() {
  if (Break_Pending) Act_On_Break();
}

int tty_read_byte(int Timeout_Ms) {
  if (Pushed_Byte >= 0) {
    int B = Pushed_Byte;
    Pushed_Byte = -1;
    return B;
  }
  for (;;) {
    Check_Break();
    if (Timeout_Ms >= 0) {
      struct pollfd P = {Key_Fd, POLLIN, 0};
      int R = poll(&P, 1, Timeout_Ms);
      if (R < 0 && errno == EINTR) continue;
      if (R == 0) return Byte_None;
    }
    unsigned char B;
    ssize_t N = read(Key_Fd, &B, 1);
    if (N == 1) return B;
    if (N < 0 && errno == EINTR) continue;
    return Byte_End;
  }
}

void On_Interrupt(int) {
  Break_Pending = 1;
}

void On_Ending_Signal(int Sig) {
  tty_restore();
  signal(Sig, SIG_DFL);
  raise(Sig);
}

void On_Stop_Signal(int) {
  // Leave the shell a usable terminal while stopped; key mode comes back on
  // SIGCONT.
  tty_restore();
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
}

void Install(int Sig, void (*Handler)(int)) {
  struct sigaction A = {};
  A.sa_handler = Handler;
  sigemptyset(&A.sa_mask);
  A.sa_flags = 0;  // no SA_RESTART: SIGINT must end a blocked key read
  sigaction(Sig, &A, nullptr);
}

void On_Continue(int) {
  Install(SIGTSTP, On_Stop_Signal);
  tty_enter_key_mode();
}

}  // namespace

void Console_Start() {
  signal(SIGPIPE, SIG_IGN);
  int Fd = tty_open();
  if (Fd >= 0) {
    Have_Terminal = true;
    Output_Fd = Key_Fd = Terminal_Fd = Fd;
  } else {
    Output_Fd = STDERR_FILENO;
    Key_Fd = STDIN_FILENO;
  }
  Install(SIGINT, On_Interrupt);
  Install(SIGTERM, On_Ending_Signal);
  Install(SIGHUP, On_Ending_Signal);
  Install(SIGQUIT, On_Ending_Signal);
  if (Have_Terminal) {
    tty_enter_key_mode();
    Install(SIGTSTP, On_Stop_Signal);
    Install(SIGCONT, On_Continue);
  }
}

void Console_Stop() {
  if (Output_Fd < 0) return;
  if (Status_Shown) Write_Console("");
  tty_restore();
  if (Have_Terminal) close(Output_Fd);
  Output_Fd = -1;
}

bool Output_Is_Terminal() {
  return Have_Terminal;
}

void WriteLine(std::initializer_list<Line_Piece> Pieces) {
  std::string Line;
  for (const Line_Piece& P : Pieces) {
    if (P.Is_Number)
      Line += std::to_string(P.Number);
    else
      Line += P.Text;
  }
  Line += "\r\n";
  if (!Write_Console(Line)) InOutRes = Error_Write_Fault;
  Check_Break();
}

void Write_Status(std::string_view Text) {
  if (!Have_Terminal || Output_Fd < 0) return;
  char Line[160];
  size_t N = 0;
  Line[N++] = '\r';
  for (char C : Text)
    if (N < sizeof Line - 4) Line[N++] = C;
  Line[N++] = '\x1b';
  Line[N++] = '[';
  Line[N++] = 'K';
  // A status line that cannot be shown is no failure of the run.
  if (Write_All(Output_Fd, Line, N)) Status_Shown = true;
  Check_Break();
}

bool KeyPressed() {
  if (Pending_Scan >= 0) return true;
  if (!Have_Terminal) return false;
  if (Pushed_Byte >= 0) return true;
  struct pollfd P = {Key_Fd, POLLIN, 0};
  return poll(&P, 1, 0) > 0 && (P.revents & (POLLIN | POLLHUP)) != 0;
}

char ReadKey(At_End_Of_Keys At_End) {
  if (Pending_Scan >= 0) {
    char C = static_cast<char>(Pending_Scan);
    Pending_Scan = -1;
    return C;
  }
  int B = tty_read_byte(-1);
  if (B == Byte_End) {
    if (At_End == At_End_Of_Keys::Quits) return 'Q';
    Act_On_Break();
  }
  if (B != 27) return static_cast<char>(B);
  Escape_Key Key = Read_Escape(tty_read_byte);
  if (Key.Pushed >= 0) Pushed_Byte = Key.Pushed;
  if (Key.Scan < 0) return 27;
  Pending_Scan = Key.Scan;
  return 0;
}

char UpperCaseChar(char C) {
  return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C;
}
