// Console and keyboard on a Unix terminal: the tty_ family owns the terminal
// (open, key mode, read a byte, restore); the console operations and the
// signal handlers sit on it.
#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/error_numbers.h"
#include "platform/keys.h"
#include "platform/visible_text.h"

namespace {

int Output_Fd = -1;  // the terminal, or standard error without one
int Key_Fd = -1;     // the terminal, or standard input without one
bool Have_Terminal = false;
bool Status_Shown = false;
bool Status_Allowed = false;  // TERM names a terminal that can erase a line
int Columns = 0;              // the terminal's width, read again after SIGWINCH
int Pending_Scan = -1;        // second half of an extended key
int Pushed_Byte = -1;         // a byte read after ESC that began no sequence

volatile sig_atomic_t Break_Pending = 0;
volatile sig_atomic_t Size_Changed = 1;
// Written by the Ctrl-Break handler, so that a wait that began just before
// the signal sees it: the wait polls this pipe with the keys.
int Break_Pipe[2] = {-1, -1};

// The settings found at start; the signal handlers read them, so they are
// plain data written once before any handler is installed.
struct termios Saved_Settings;
volatile sig_atomic_t Settings_Saved = 0;
int Terminal_Fd = -1;

constexpr int Byte_End = -2;   // end of input: a read that gave nothing
constexpr int Byte_None = -1;  // nothing came within the wait
constexpr int Byte_Lost =
    -3;  // the input failed: a terminal that hung up or shuts this process out

int tty_open(int Flags) {
  int Fd;
  do Fd = open("/dev/tty", Flags | O_NOCTTY | O_CLOEXEC);
  while (Fd < 0 && errno == EINTR);
  return Fd;
}

// Async-signal-safe: the handlers set and put back the settings too.
bool tty_set(const struct termios& Settings) {
  int R;
  do R = tcsetattr(Terminal_Fd, TCSANOW, &Settings);
  while (R != 0 && errno == EINTR);
  return R == 0;
}

// Async-signal-safe. Non-canonical, no echo, Enter as 13, no flow control
// (Ctrl-S and Ctrl-Q are keys); signals stay on so Ctrl-C is SIGINT.
bool tty_enter_key_mode() {
  if (!Settings_Saved) return false;
  struct termios Keys = Saved_Settings;
  Keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  Keys.c_lflag |= ISIG;
  Keys.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
  Keys.c_oflag &= ~static_cast<tcflag_t>(ONLCR);  // lines carry their own CR LF
  Keys.c_cc[VMIN] = 1;
  Keys.c_cc[VTIME] = 0;
  return tty_set(Keys);
}

// Async-signal-safe: called from the signal handlers too.
void tty_restore() {
  if (Settings_Saved) tty_set(Saved_Settings);
}

// The next byte of the key input: a byte, Byte_None after Timeout_Ms (when
// not negative), Byte_End or Byte_Lost. A Ctrl-Break pending or coming
// during the wait is acted on here.
int tty_read_byte(int Timeout_Ms);

bool Write_All(int Fd, const char* Data, size_t Size) {
  while (Size > 0) {
    ssize_t N = write(Fd, Data, Size);
    if (N < 0 && errno == EINTR) {
      // Ctrl-Break must not wait for an output that does not drain.
      if (Break_Pending) return false;
      continue;
    }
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

[[noreturn]] void End_Run(int Status) {
  Console_Stop();
  std::exit(Status);
}

[[noreturn]] void Act_On_Break() {
  Pending_Scan = Pushed_Byte = -1;
  if (Have_Terminal) tcflush(Key_Fd, TCIFLUSH);
  // The line is shown even when an output blocked when Ctrl-C came.
  Break_Pending = 0;
  Write_Console("^C\r\n");
  End_Run(255);
}

int tty_read_byte(int Timeout_Ms) {
  if (Pushed_Byte >= 0) {
    int B = Pushed_Byte;
    Pushed_Byte = -1;
    return B;
  }
  // The terminal is read without blocking first: a process the terminal
  // shuts out (one left in the background) learns it from the read at once,
  // not only once a key is typed.
  bool Read_First = Have_Terminal;
  for (;;) {
    Check_Break();
    if (!Read_First) {
      struct pollfd P[2] = {{Key_Fd, POLLIN, 0}, {Break_Pipe[0], POLLIN, 0}};
      int R = poll(P, Break_Pipe[0] >= 0 ? 2 : 1, Timeout_Ms);
      if (R < 0 && errno == EINTR) continue;
      if (R < 0) return Byte_Lost;
      if (R == 0) return Byte_None;
      if (P[0].revents == 0) continue;  // the break pipe: acted on above
    }
    Read_First = false;
    unsigned char B;
    ssize_t N = read(Key_Fd, &B, 1);
    if (N == 1) return B;
    if (N == 0) return Byte_End;
    // Nothing there yet (a non-blocking input): wait for it.
    if (errno == EINTR || errno == EAGAIN) continue;
    return Byte_Lost;
  }
}

// Handlers -----------------------------------------------------------------

void On_Interrupt(int) {
  int Saved_Errno = errno;
  Break_Pending = 1;
  if (Break_Pipe[1] >= 0) {
    [[maybe_unused]] ssize_t Ignored = write(Break_Pipe[1], "", 1);
  }
  errno = Saved_Errno;
}

void On_Window_Change(int) {
  Size_Changed = 1;
}

// Every signal whose default ends the program: the terminal is put back,
// then the default action runs, so the program ends by that very signal (a
// fault such as SIGSEGV happens again on return, and ends it so).
void On_Ending_Signal(int Sig) {
  tty_restore();
  signal(Sig, SIG_DFL);
  raise(Sig);
}

void Install(int Sig, void (*Handler)(int), int Flags = 0) {
  struct sigaction A = {};
  A.sa_handler = Handler;
  sigemptyset(&A.sa_mask);
  A.sa_flags = Flags;  // no SA_RESTART unless asked: SIGINT must end a wait
  sigaction(Sig, &A, nullptr);
}

void On_Stop_Signal(int) {
  int Saved_Errno = errno;
  // Leave the shell a usable terminal while stopped. The stop happens inside
  // this call to raise; where the job cannot stop (a process group that no
  // shell watches), the kernel drops it and raise returns at once. Either
  // way key mode is back right after.
  tty_restore();
  signal(SIGTSTP, SIG_DFL);
  sigset_t Stop;
  sigemptyset(&Stop);
  sigaddset(&Stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &Stop, nullptr);
  raise(SIGTSTP);
  Install(SIGTSTP, On_Stop_Signal);
  tty_enter_key_mode();
  errno = Saved_Errno;
}

// A stop by other means (SIGSTOP, or the shell's own handling) may leave the
// terminal as the shell wants it: key mode comes back on the way out.
void On_Continue(int) {
  int Saved_Errno = errno;
  tty_enter_key_mode();
  errno = Saved_Errno;
}

// The signals whose default action ends the process, but for those the
// program uses itself: SIGINT (Ctrl-Break), SIGPIPE and SIGXFSZ (ignored, so
// a closed pipe or a file-size limit comes as an error of the write).
constexpr int Ending_Signals[] = {SIGHUP,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,  SIGBUS,  SIGFPE,
                                  SIGUSR1, SIGSEGV, SIGUSR2, SIGALRM, SIGTERM,  SIGXCPU, SIGVTALRM,
                                  SIGPROF, SIGIO,   SIGPWR,  SIGSYS,  SIGSTKFLT};

bool Ignored_At_Start(int Sig) {
  struct sigaction Old;
  return sigaction(Sig, nullptr, &Old) == 0 && Old.sa_handler == SIG_IGN;
}

// A stack of its own for the handlers, so that a stack overflow still puts
// the terminal back.
void Give_Handlers_A_Stack() {
  static char Stack[64 * 1024];
  stack_t Old;
  if (sigaltstack(nullptr, &Old) != 0 || !(Old.ss_flags & SS_DISABLE)) return;
  stack_t New = {};
  New.ss_sp = Stack;
  New.ss_size = sizeof Stack;
  sigaltstack(&New, nullptr);
}

void Install_Handlers() {
  // Nothing the program waits for may stay blocked from its parent.
  sigset_t None;
  sigemptyset(&None);
  sigprocmask(SIG_SETMASK, &None, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  Give_Handlers_A_Stack();
  Install(SIGINT, On_Interrupt);
  for (int Sig : Ending_Signals)
    if (!Ignored_At_Start(Sig)) Install(Sig, On_Ending_Signal, SA_ONSTACK);
  for (int Sig = SIGRTMIN; Sig <= SIGRTMAX; ++Sig)
    if (!Ignored_At_Start(Sig)) Install(Sig, On_Ending_Signal, SA_ONSTACK);
  if (!Have_Terminal) return;
  Install(SIGWINCH, On_Window_Change, SA_RESTART);
  if (!Ignored_At_Start(SIGTSTP)) Install(SIGTSTP, On_Stop_Signal);
  Install(SIGCONT, On_Continue, SA_RESTART);
}

}  // namespace

void Console_Start() {
  // Only a process without a controlling terminal has none (ENXIO); a
  // terminal that is there but cannot be used is a failure of the run,
  // reported once the first line is out.
  int Fd = tty_open(O_RDWR);
  int Keys = Fd >= 0 ? tty_open(O_RDONLY | O_NONBLOCK) : -1;
  if (Fd >= 0 && Keys >= 0) {
    Have_Terminal = true;
    Output_Fd = Terminal_Fd = Fd;
    Key_Fd = Keys;
    int R;
    do R = tcgetattr(Terminal_Fd, &Saved_Settings);
    while (R != 0 && errno == EINTR);
    if (R == 0) Settings_Saved = 1;
  } else {
    if (errno != ENXIO) InOutRes = Host_Error_Number(errno, Io_Kind::Other);
    if (Fd >= 0) close(Fd);
    Output_Fd = STDERR_FILENO;
    Key_Fd = STDIN_FILENO;
  }
  const char* Term = std::getenv("TERM");
  Status_Allowed =
      Have_Terminal && Term != nullptr && *Term != '\0' && std::strcmp(Term, "dumb") != 0;
  if (pipe2(Break_Pipe, O_NONBLOCK | O_CLOEXEC) != 0) Break_Pipe[0] = Break_Pipe[1] = -1;
  Install_Handlers();
  if (Have_Terminal && !tty_enter_key_mode() && InOutRes == 0)
    InOutRes = Host_Error_Number(errno, Io_Kind::Other);
}

void Console_Stop() {
  if (Output_Fd < 0) return;
  if (Status_Shown) Write_Console("");
  tty_restore();
  if (Have_Terminal) {
    close(Output_Fd);
    close(Key_Fd);
  }
  Output_Fd = -1;
}

int Status_Width() {
  if (!Status_Allowed || Output_Fd < 0) return 0;
  if (Size_Changed) {
    Size_Changed = 0;
    struct winsize Size = {};
    Columns = ioctl(Terminal_Fd, TIOCGWINSZ, &Size) == 0 ? Size.ws_col : 0;
  }
  return Columns >= 20 ? Columns - 1 : 0;
}

bool Break_Requested() {
  return Break_Pending != 0;
}

void Check_Break() {
  if (Break_Pending) Act_On_Break();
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
  if (!Write_Console(Line)) InOutRes = Error_Write_Fault;
  Check_Break();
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
  if (B == Byte_Lost) End_Run(255);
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
