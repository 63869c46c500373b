// Signal handlers on sigaction, each async-signal-safe.
#include "platform/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

#include "platform/terminal.h"

namespace {

volatile sig_atomic_t break_flag = 0;
volatile sig_atomic_t size_changed = 1;
int break_pipe[2] = {-1, -1};

void on_interrupt(int) {
  int Saved_Errno = errno;
  break_flag = 1;
  if (break_pipe[1] >= 0) {
    [[maybe_unused]] ssize_t Ignored = write(break_pipe[1], "", 1);
  }
  errno = Saved_Errno;
}

void on_window_change(int) {
  size_changed = 1;
}

// A section underway loses its placeholder and is named as cut off; the terminal is put back, then
// the default action runs, so the program ends by that very signal (a fault such as SIGSEGV happens
// again on return, and ends it so). The handlers that put key mode back are blocked first: a Ctrl-Z
// or a continue that comes during the end must not undo it. The signal raised here is the thread's
// own, taken before any sent to the process meanwhile.
void on_ending_signal(int Sig) {
  signals_stop();
  console_at_ending_signal();
  tty_restore();
  signal(Sig, SIG_DFL);
  raise(Sig);
}

void install(int Sig, void (*Handler)(int), int Flags = 0) {
  struct sigaction A = {};
  A.sa_handler = Handler;
  sigemptyset(&A.sa_mask);
  A.sa_flags = Flags;  // no SA_RESTART unless asked: SIGINT must end a wait
  sigaction(Sig, &A, nullptr);
}

void on_stop_signal(int) {
  int Saved_Errno = errno;
  // Leave the shell a usable terminal while stopped. The stop happens inside this call to raise;
  // where the job cannot stop (a process group that no shell watches), the kernel drops it and
  // raise returns at once. Either way key mode is back right after.
  tty_restore();
  signal(SIGTSTP, SIG_DFL);
  sigset_t Stop;
  sigemptyset(&Stop);
  sigaddset(&Stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &Stop, nullptr);
  raise(SIGTSTP);
  // Blocked again before the handler is back, so that a storm of them cannot nest this handler
  // on the stack: the next one runs once this one has returned.
  sigprocmask(SIG_BLOCK, &Stop, nullptr);
  install(SIGTSTP, on_stop_signal);
  tty_enter_key_mode();
  errno = Saved_Errno;
}

// A stop by other means (SIGSTOP, or the shell's own handling) may leave the terminal as the shell
// wants it: key mode comes back on the way out.
void on_continue(int) {
  int Saved_Errno = errno;
  tty_enter_key_mode();
  errno = Saved_Errno;
}

// The signals whose default action ends the process, but for those the program uses itself: SIGINT
// (Ctrl-Break), SIGPIPE and SIGXFSZ (ignored).
constexpr int ending_signals[] = {SIGHUP,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,  SIGBUS,  SIGFPE,
                                  SIGUSR1, SIGSEGV, SIGUSR2, SIGALRM, SIGTERM,  SIGXCPU, SIGVTALRM,
                                  SIGPROF, SIGIO,   SIGPWR,  SIGSYS,  SIGSTKFLT};

bool ignored_at_start(int Sig) {
  struct sigaction Old;
  return sigaction(Sig, nullptr, &Old) == 0 && Old.sa_handler == SIG_IGN;
}

// A stack of their own for the handlers, so that a stack overflow still puts the terminal back.
void give_handlers_a_stack() {
  static char Stack[64 * 1024];
  stack_t Old;
  if (sigaltstack(nullptr, &Old) != 0 || !(Old.ss_flags & SS_DISABLE)) return;
  stack_t New = {};
  New.ss_sp = Stack;
  New.ss_size = sizeof Stack;
  sigaltstack(&New, nullptr);
}

}  // namespace

void signals_start(bool Terminal) {
  // Nothing the program waits for may stay blocked from its parent.
  sigset_t None;
  sigemptyset(&None);
  sigprocmask(SIG_SETMASK, &None, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  if (pipe2(break_pipe, O_NONBLOCK | O_CLOEXEC) != 0) break_pipe[0] = break_pipe[1] = -1;
  give_handlers_a_stack();
  install(SIGINT, on_interrupt);
  for (int Sig : ending_signals)
    if (!ignored_at_start(Sig)) install(Sig, on_ending_signal, SA_ONSTACK);
  for (int Sig = SIGRTMIN; Sig <= SIGRTMAX; ++Sig)
    if (!ignored_at_start(Sig)) install(Sig, on_ending_signal, SA_ONSTACK);
  if (!Terminal) return;
  install(SIGWINCH, on_window_change, SA_RESTART);
  if (!ignored_at_start(SIGTSTP)) install(SIGTSTP, on_stop_signal);
  install(SIGCONT, on_continue, SA_RESTART);
}

void signals_stop() {
  sigset_t Terminal_Signals;
  sigemptyset(&Terminal_Signals);
  for (int Sig : {SIGTSTP, SIGCONT, SIGWINCH}) sigaddset(&Terminal_Signals, Sig);
  sigprocmask(SIG_BLOCK, &Terminal_Signals, nullptr);
}

bool break_pending() {
  return break_flag != 0;
}

void break_taken() {
  break_flag = 0;
}

int break_fd() {
  return break_pipe[0];
}

bool window_size_changed() {
  if (!size_changed) return false;
  size_changed = 0;
  return true;
}
