// Ticker on an interval timer.
#include "platform/ticker.h"

#include <sys/time.h>

#include <csignal>
#include <ctime>

namespace {

volatile sig_atomic_t Tick_Due = 0;
// What SIGALRM did before the ticker took it, and does again after.
struct sigaction Before_Ticker;
bool Ticking = false;

void On_Tick(int) {
  Tick_Due = 1;
}

}  // namespace

void Ticker_Start(int Interval_Ms) {
  struct sigaction A = {};
  A.sa_handler = On_Tick;
  sigemptyset(&A.sa_mask);
  A.sa_flags = SA_RESTART;  // file reads and writes go on undisturbed
  sigaction(SIGALRM, &A, Ticking ? nullptr : &Before_Ticker);
  Ticking = true;
  struct itimerval T = {};
  T.it_interval.tv_sec = Interval_Ms / 1000;
  T.it_interval.tv_usec = (Interval_Ms % 1000) * 1000;
  T.it_value = T.it_interval;
  setitimer(ITIMER_REAL, &T, nullptr);
}

bool Ticker_Take() {
  if (!Tick_Due) return false;
  Tick_Due = 0;
  return true;
}

void Ticker_Stop() {
  struct itimerval T = {};
  setitimer(ITIMER_REAL, &T, nullptr);
  if (Ticking) sigaction(SIGALRM, &Before_Ticker, nullptr);
  Ticking = false;
  Tick_Due = 0;
}

int64_t Clock_Ms() {
  struct timespec Now;
  clock_gettime(CLOCK_MONOTONIC, &Now);
  return static_cast<int64_t>(Now.tv_sec) * 1000 + Now.tv_nsec / 1000000;
}
