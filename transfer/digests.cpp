// Digests on worker threads.
#include "transfer/digests.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/console.h"
#include "platform/io_check.h"
#include "platform/worker_threads.h"

namespace {

// The bytes are read and hashed a part at a time, through a buffer of the thread's own small
// enough to stay in the processor's cache while it is hashed.
constexpr int64_t Part = int64_t{128} * 1024;
// A read back from a medium asks for this much ahead of each part, so that the medium is kept
// busy while a part is hashed.
constexpr int64_t Read_Back_Ahead = 1 << 20;

// What a read back is checked against: the digests of a section's chunks, each of Size bytes but
// the last, taken as the section is copied. At most Most_Chunks of them; the smallest chunk keeps
// the threads evenly busy to the end.
constexpr int64_t Most_Chunks = 1024;
constexpr int64_t Smallest_Chunk = 1 << 20;
struct Chunk_Table {
  int64_t Size = Smallest_Chunk;
  int64_t Done = 0;  // the bytes added so far
  Sha256 Adding;     // the digest of the chunk being added
  Sha256_Digest Digests[Most_Chunks];
};
Chunk_Table Chunks;

enum class Job_Kind {
  Add,          // the range to the digest Into
  Add_Chunks,   // the range to the chunk digests, in order
  Check_Chunk,  // the range, read back, against the digest of chunk Chunk
};

struct Hash_Job {
  Job_Kind Kind = Job_Kind::Add;
  const Span_File* File = nullptr;
  int64_t Offset = 0;
  int64_t Length = 0;
  Sha256* Into = nullptr;
  int64_t Chunk = 0;
};

// What a chunk that comes back with other bytes gives: no error number is 1.
constexpr uint16_t Other_Bytes = 1;

// A thread falls at most this many ranges behind the copy before the copy waits for it.
constexpr int Queue_Size = 4;

struct Digest_Worker {
  Worker_Thread Thread;
  unsigned char Buffer[Part];
  Sha256 Checking;  // the digest of a chunk read back
  std::atomic<bool> Stopping{false};
  std::atomic<uint16_t> Error{0};  // the first failure of its jobs, 0 while none
  // Shared with the thread, under Lock.
  std::mutex Lock;
  std::condition_variable Work_Came, Work_Done;
  Hash_Job Queue[Queue_Size];
  int First = 0;
  int Queued = 0;  // jobs not yet done, the one being done among them
};

// One thread for each digest a copy keeps, the section's, the whole source's and the chunks',
// and one more for the read back.
constexpr int Most_Workers = 8;
enum { Section_Worker, Whole_Worker, Chunks_Worker };
Digest_Worker Workers[Most_Workers];
int Worker_Count = 0;

// Adds the Length bytes at Offset of F to Into through Buffer, the next part read ahead first when
// Ahead says so; gives 0 or the error number. Stops early, with 0, once Stop is set.
uint16_t Hash_Range(const Span_File& F, int64_t Offset, int64_t Length, Sha256& Into,
                    unsigned char* Buffer, bool Ahead, const std::atomic<bool>& Stop) {
  for (int64_t Done = 0; Done < Length && !Stop;) {
    size_t Want = static_cast<size_t>(std::min(Part, Length - Done));
    if (Ahead) Read_Ahead(F, Offset + Done + Part, Read_Back_Ahead);
    uint16_t E = Error_None;
    size_t Got = Read_At_Apart(F, Buffer, Want, Offset + Done, E);
    Sha256_Add(Into, Buffer, Got);
    if (E != Error_None) return E;
    if (Got < Want) return Error_Read_Past_End;
    Done += static_cast<int64_t>(Got);
  }
  return Error_None;
}

// Adds a range to the chunk digests, each chunk's digest finished where the chunk ends.
uint16_t Add_Chunks(const Hash_Job& J, unsigned char* Buffer, const std::atomic<bool>& Stop) {
  for (int64_t Done = 0; Done < J.Length;) {
    int64_t In_Chunk = Chunks.Size - Chunks.Done % Chunks.Size;
    int64_t N = std::min(J.Length - Done, In_Chunk);
    if (uint16_t E = Hash_Range(*J.File, J.Offset + Done, N, Chunks.Adding, Buffer, false, Stop))
      return E;
    Done += N;
    Chunks.Done += N;
    if (N == In_Chunk) Chunks.Digests[Chunks.Done / Chunks.Size - 1] = Sha256_Finish(Chunks.Adding);
  }
  return Error_None;
}

uint16_t Do_Job(const Hash_Job& J, Digest_Worker& W) {
  switch (J.Kind) {
    case Job_Kind::Add:
      return Hash_Range(*J.File, J.Offset, J.Length, *J.Into, W.Buffer, false, W.Stopping);
    case Job_Kind::Add_Chunks:
      return Add_Chunks(J, W.Buffer, W.Stopping);
    case Job_Kind::Check_Chunk: {
      uint16_t E = Hash_Range(*J.File, J.Offset, J.Length, W.Checking, W.Buffer, true, W.Stopping);
      bool Same = Sha256_Finish(W.Checking) == Chunks.Digests[J.Chunk];
      return E != Error_None || Same ? E : Other_Bytes;
    }
  }
  return Error_None;
}

void Run_Worker(void* Arg) {
  Digest_Worker& W = *static_cast<Digest_Worker*>(Arg);
  std::unique_lock<std::mutex> Hold(W.Lock);
  for (;;) {
    W.Work_Came.wait(Hold, [&] { return W.Stopping || W.Queued > 0; });
    if (W.Stopping) return;
    const Hash_Job J = W.Queue[W.First];
    // After a failure the rest is not read: the run ends at the main thread's next look.
    const bool Skip = W.Error != Error_None;
    Hold.unlock();
    uint16_t E = Skip ? uint16_t{Error_None} : Do_Job(J, W);
    Hold.lock();
    if (E != Error_None && W.Error == Error_None) W.Error = E;
    W.First = (W.First + 1) % Queue_Size;
    --W.Queued;
    W.Work_Done.notify_all();
  }
}

void Stop_Digest_Worker(void* Arg) {
  Digest_Worker& W = *static_cast<Digest_Worker*>(Arg);
  {
    std::lock_guard<std::mutex> Hold(W.Lock);
    W.Stopping = true;
  }
  W.Work_Came.notify_all();
}

// Waits on W, its lock held in Hold, until Ready says so. A Ctrl-C meanwhile is acted on, with
// the lock let go: the end of the run stops the workers, which takes their locks.
template <typename Condition>
void Wait_Until(Digest_Worker& W, std::unique_lock<std::mutex>& Hold, Condition Ready) {
  while (!Ready()) {
    W.Work_Done.wait_for(Hold, std::chrono::milliseconds(50));
    Hold.unlock();
    Check_Break();
    Hold.lock();
  }
}

// Gives J to worker Which (of those there are), or does it here where there is none.
void Hand_Over(int Which, const Hash_Job& J) {
  if (Worker_Count == 0) {
    Digest_Worker& Here = Workers[0];
    if (uint16_t E = Do_Job(J, Here); E != Error_None && Here.Error == Error_None) Here.Error = E;
    return;
  }
  Digest_Worker& W = Workers[Which % Worker_Count];
  {
    std::unique_lock<std::mutex> Hold(W.Lock);
    Wait_Until(W, Hold, [&] { return W.Queued < Queue_Size; });
    W.Queue[(W.First + W.Queued) % Queue_Size] = J;
    ++W.Queued;
  }
  W.Work_Came.notify_one();
}

// Waits until every worker has done its jobs; gives the first failure among them, and clears
// them all.
uint16_t Wait_For_Workers() {
  uint16_t First_Error = Error_None;
  for (Digest_Worker& W : Workers) {
    std::unique_lock<std::mutex> Hold(W.Lock);
    Wait_Until(W, Hold, [&] { return W.Queued == 0; });
    if (First_Error == Error_None) First_Error = W.Error;
    W.Error = Error_None;
  }
  return First_Error;
}

}  // namespace

void Start_Digest_Workers() {
  for (Digest_Worker& W : Workers)
    if (W.Checking.Context == nullptr && !Sha256_Start(W.Checking))
      InOutRes = Error_General_Failure;
  if (Chunks.Adding.Context == nullptr && !Sha256_Start(Chunks.Adding))
    InOutRes = Error_General_Failure;
  CheckIO();
  while (Worker_Count < Most_Workers) {
    Digest_Worker& W = Workers[Worker_Count];
    W.Stopping = false;
    if (!Start_Worker(W.Thread, Run_Worker, Stop_Digest_Worker, &W)) break;
    ++Worker_Count;
  }
}

void Begin_Chunks(int64_t Length) {
  Chunks.Done = 0;
  Chunks.Size = Smallest_Chunk;
  while (Chunks.Size * Most_Chunks < Length) Chunks.Size *= 2;
  Sha256_Start(Chunks.Adding);
}

void Add_Range(const Span_File& F, int64_t Offset, int64_t Length, const Copy_Digests& Digests) {
  if (Length <= 0) return;
  // Each digest on a thread of its own, so that they are taken at the same time.
  if (Digests.Section)
    Hand_Over(Section_Worker, {Job_Kind::Add, &F, Offset, Length, Digests.Section});
  if (Digests.Whole) Hand_Over(Whole_Worker, {Job_Kind::Add, &F, Offset, Length, Digests.Whole});
  if (Digests.Chunks) Hand_Over(Chunks_Worker, {Job_Kind::Add_Chunks, &F, Offset, Length});
  if (Worker_Count == 0) Check_Digests();
}

void Check_Digests() {
  for (const Digest_Worker& W : Workers)
    if (W.Error != Error_None) Finish_Digests();
}

void Finish_Digests() {
  if (uint16_t E = Wait_For_Workers()) {
    InOutRes = E;
    CheckIO();
  }
  // The last chunk ends with the section.
  if (Chunks.Done % Chunks.Size != 0)
    Chunks.Digests[Chunks.Done / Chunks.Size] = Sha256_Finish(Chunks.Adding);
}

bool Read_Back(Span_File& F, int64_t Length) {
  Drop_From_Memory(F);
  uint16_t Pending = InOutRes;
  InOutRes = 0;
  int64_t Size = FileSizeOf(F);
  bool Same = InOutRes == 0 && Size == Length && Length == Chunks.Done;
  if (Same) {
    const int64_t Count = (Length + Chunks.Size - 1) / Chunks.Size;
    Read_Ahead(F, 0, Read_Back_Ahead);
    for (int64_t I = 0; I < Count; ++I) {
      int64_t Offset = I * Chunks.Size;
      Hand_Over(
          static_cast<int>(I % Most_Workers),
          {Job_Kind::Check_Chunk, &F, Offset, std::min(Chunks.Size, Length - Offset), nullptr, I});
    }
    Same = Wait_For_Workers() == Error_None;
    unsigned char Extra;
    Same = Same && ReadAt(F, &Extra, 1, Length) == 0 && InOutRes == 0;
  }
  InOutRes = Pending;
  return Same;
}
