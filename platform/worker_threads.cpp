// Worker threads on POSIX threads.
#include "platform/worker_threads.h"

#include <pthread.h>

#include <csignal>
#include <cstddef>
#include <ctime>

namespace {

struct worker {
  bool running = false;
  pthread_t thread = {};
  void (*body)(void*) = nullptr;
  void (*stop)(void*) = nullptr;
  void* arg = nullptr;
};

// A run has a few workers at most; their places are made with the program.
constexpr int most_workers = 8;
worker workers[most_workers];

// The library calls a worker makes need little stack; the default would follow the inherited
// limit, which may be too small for them, or so large that each worker reserves gigabytes.
constexpr size_t worker_stack = size_t{256} * 1024;

void* run_worker(void* W) {
  const worker& Self = *static_cast<worker*>(W);
  Self.body(Self.arg);
  return nullptr;
}

}  // namespace

bool Start_Worker(Worker_Thread& T, void (*Body)(void*), void (*Stop)(void*), void* Arg) {
  int Slot = 0;
  while (Slot < most_workers && workers[Slot].running) ++Slot;
  if (Slot == most_workers) return false;
  worker& W = workers[Slot];
  W.body = Body;
  W.stop = Stop;
  W.arg = Arg;
  pthread_attr_t Attributes;
  if (pthread_attr_init(&Attributes) != 0) return false;
  // The thread begins with every signal blocked: none can come to it even before its first
  // instruction, and the main thread's own mask is never touched.
  sigset_t All;
  sigfillset(&All);
  bool Started = pthread_attr_setstacksize(&Attributes, worker_stack) == 0 &&
                 pthread_attr_setsigmask_np(&Attributes, &All) == 0 &&
                 pthread_create(&W.thread, &Attributes, run_worker, &W) == 0;
  pthread_attr_destroy(&Attributes);
  if (!Started) return false;
  W.running = true;
  T.Slot = Slot;
  return true;
}

bool Stop_Workers() {
  for (worker& W : workers)
    if (W.running) W.stop(W.arg);
  // A worker held up in a read of a medium that does not answer (a stick pulled out, a slow
  // device) is not waited for past a moment: the end of the run must not wait for the medium.
  timespec Deadline;
  clock_gettime(CLOCK_REALTIME, &Deadline);
  constexpr long Moment_Ns = 150'000'000, Second_Ns = 1'000'000'000;
  Deadline.tv_nsec += Moment_Ns;
  if (Deadline.tv_nsec >= Second_Ns) {
    ++Deadline.tv_sec;
    Deadline.tv_nsec -= Second_Ns;
  }
  bool All = true;
  for (worker& W : workers) {
    if (!W.running) continue;
    if (pthread_timedjoin_np(W.thread, nullptr, &Deadline) == 0)
      W.running = false;
    else
      All = false;
  }
  return All;
}
