// The worker queue: jobs done on worker threads beside the copy, each thread taking its own jobs in
// the order they were handed over, and the main thread waiting for them without missing a Ctrl-C.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/files.h"
#include "platform/sha256.h"

// What a worker reads into: two buffers of its own, small enough to stay in the processor's cache
// while they are hashed or compared, and to keep the program's memory small (no read was measured
// slower for it than with twice the size).
constexpr int64_t Worker_Part = int64_t{32} * 1024;
struct Worker_Space {
  unsigned char Bytes[2][Worker_Part];
};

// One job. Do runs it on a worker with its space, and gives 0 or an error number; it returns early
// once Stop is set. The fields are the job's, as its Do reads them.
struct Job {
  uint16_t (*Do)(const Job& J, Worker_Space& Space, const std::atomic<bool>& Stop) = nullptr;
  const Span_File* File = nullptr;
  const Span_File* Other = nullptr;
  int64_t Offset = 0;
  int64_t Other_Offset = 0;
  int64_t Length = 0;
  const unsigned char* Bytes = nullptr;
  Sha256* Into = nullptr;
  Sha256* Also = nullptr;
  Sha256_Digest* Finish_Into = nullptr;        // Into's digest goes here once the job has added
  std::atomic<int64_t>* Done_Bytes = nullptr;  // counts the bytes done, for the status line
  uint64_t* Sum = nullptr;                     // the check sum the bytes are added to, where set
};

// What a job that found other bytes than it was to find gives: no error number is 1.
constexpr uint16_t Other_Bytes = 1;

// The workers there are: up to this many, fewer where no more threads could be made.
constexpr int Most_Job_Workers = 4;

// Starts the workers, once, before any copy. Where none can be made, each job is done on the main
// thread as it is handed over.
void Start_Job_Workers();

// How many workers run; 0 when jobs are done on the main thread.
int Job_Worker_Count();

// A job handed over: the worker that has it and its place in that worker's order.
struct Job_Ticket {
  int Worker = -1;
  uint64_t Number = 0;
};

// Hands J to worker Which (modulo those there are), waiting while that worker is several jobs
// behind; gives its ticket. While it waits, On_Wait(Arg) is called every few tens of milliseconds
// and a Ctrl-C is acted on.
Job_Ticket Hand_Over(int Which, const Job& J, void (*On_Wait)(void*) = nullptr,
                     void* Arg = nullptr);

// Waits until the job of ticket T is done, as Hand_Over waits.
void Wait_For_Job(const Job_Ticket& T);

// Waits until every job handed over is done, as Hand_Over waits; gives the first failure among
// them (0 for none) and clears it.
uint16_t Wait_For_Jobs(void (*On_Wait)(void*) = nullptr, void* Arg = nullptr);

// The first failure of a job so far, without waiting; 0 for none.
uint16_t Job_Failure();
