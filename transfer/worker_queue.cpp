// The worker queue on the platform's worker threads, a mutex and a condition per worker.
#include "transfer/worker_queue.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "platform/console.h"
#include "platform/worker_threads.h"

namespace {

// A worker is at most this many jobs behind before the main thread waits for it: as many as the
// copy has part buffers, so that handing a part's digest over never waits on its own.
constexpr int Queue_Size = 8;

struct Job_Worker {
  Worker_Thread Thread;
  Worker_Space Space;
  std::atomic<bool> Stopping{false};
  std::atomic<uint16_t> Failure{0};  // the first failure of its jobs, 0 while none
  // Shared with the thread, under Lock.
  std::mutex Lock;
  std::condition_variable Work_Came, Work_Done;
  Job Queue[Queue_Size];
  int First = 0;
  int Queued = 0;         // jobs not yet done, the one being done among them
  uint64_t Handed = 0;    // jobs handed over so far
  uint64_t Finished = 0;  // jobs done so far
};

Job_Worker Workers[Most_Job_Workers];
int Worker_Count = 0;
bool Started = false;
// Where no thread could be made, the main thread does the jobs with this space.
Job_Worker& Here = Workers[0];

void Run_Worker(void* Arg) {
  Job_Worker& W = *static_cast<Job_Worker*>(Arg);
  std::unique_lock<std::mutex> Hold(W.Lock);
  for (;;) {
    W.Work_Came.wait(Hold, [&] { return W.Stopping || W.Queued > 0; });
    if (W.Stopping) return;
    const Job J = W.Queue[W.First];
    // After a failure the rest is not done: the run ends at the main thread's next look.
    const bool Skip = W.Failure != 0;
    Hold.unlock();
    const uint16_t E = Skip ? uint16_t{0} : J.Do(J, W.Space, W.Stopping);
    Hold.lock();
    if (E != 0 && W.Failure == 0) W.Failure = E;
    W.First = (W.First + 1) % Queue_Size;
    --W.Queued;
    ++W.Finished;
    W.Work_Done.notify_all();
  }
}

void Stop_Job_Worker(void* Arg) {
  Job_Worker& W = *static_cast<Job_Worker*>(Arg);
  {
    std::lock_guard<std::mutex> Hold(W.Lock);
    W.Stopping = true;
  }
  W.Work_Came.notify_all();
}

// Waits on W, its lock held in Hold, until Ready says so. Every 50 ms the lock is let go, a Ctrl-C
// acted on (the end of the run stops the workers, which takes their locks) and On_Wait called.
template <typename Condition>
void Wait_Until(Job_Worker& W, std::unique_lock<std::mutex>& Hold, Condition Ready,
                void (*On_Wait)(void*), void* Arg) {
  while (!Ready()) {
    W.Work_Done.wait_for(Hold, std::chrono::milliseconds(50));
    Hold.unlock();
    Check_Break();
    if (On_Wait != nullptr) On_Wait(Arg);
    Hold.lock();
  }
}

}  // namespace

void Start_Job_Workers() {
  if (Started) return;
  Started = true;
  // Whatever way the process ends, the workers are stopped before their places are undone.
  std::atexit([] { Stop_Workers(); });
  while (Worker_Count < Most_Job_Workers) {
    Job_Worker& W = Workers[Worker_Count];
    if (!Start_Worker(W.Thread, Run_Worker, Stop_Job_Worker, &W)) break;
    ++Worker_Count;
  }
}

int Job_Worker_Count() {
  return Worker_Count;
}

Job_Ticket Hand_Over(int Which, const Job& J, void (*On_Wait)(void*), void* Arg) {
  if (Worker_Count == 0) {
    const std::atomic<bool> Never{false};
    if (uint16_t E = J.Do(J, Here.Space, Never); E != 0 && Here.Failure == 0) Here.Failure = E;
    return {};
  }
  const int Index = Which % Worker_Count;
  Job_Worker& W = Workers[Index];
  Job_Ticket T{Index, 0};
  {
    std::unique_lock<std::mutex> Hold(W.Lock);
    Wait_Until(
        W, Hold, [&] { return W.Queued < Queue_Size; }, On_Wait, Arg);
    W.Queue[(W.First + W.Queued) % Queue_Size] = J;
    ++W.Queued;
    T.Number = ++W.Handed;
  }
  W.Work_Came.notify_one();
  return T;
}

void Wait_For_Job(const Job_Ticket& T) {
  if (T.Worker < 0) return;
  Job_Worker& W = Workers[T.Worker];
  std::unique_lock<std::mutex> Hold(W.Lock);
  Wait_Until(
      W, Hold, [&] { return W.Finished >= T.Number; }, nullptr, nullptr);
}

uint16_t Wait_For_Jobs(void (*On_Wait)(void*), void* Arg) {
  uint16_t First = 0;
  for (Job_Worker& W : Workers) {
    std::unique_lock<std::mutex> Hold(W.Lock);
    Wait_Until(
        W, Hold, [&] { return W.Queued == 0; }, On_Wait, Arg);
    if (First == 0) First = W.Failure;
    W.Failure = 0;
  }
  return First;
}

uint16_t Job_Failure() {
  for (const Job_Worker& W : Workers)
    if (W.Failure != 0) return W.Failure;
  return 0;
}
