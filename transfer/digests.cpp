// Digests on the worker queue.
#include "transfer/digests.h"

#include <algorithm>

#include "platform/check_sum.h"
#include "platform/clock.h"
#include "platform/io_check.h"
#include "transfer/progress.h"
#include "transfer/worker_queue.h"

namespace {

// The part buffers, and for each the jobs that read it: it is filled again only once they are
// done. No more than a worker's queue holds; enough that the copy runs ahead of the hashing by
// several parts (four were measured to hold the join up), and few, for the program's memory.
constexpr int Part_Count = 6;
struct Part_Buffer {
  unsigned char Bytes[Copy_Part];
  Job_Ticket Readers[2];
};
Part_Buffer Parts[Part_Count];
int Next_Index = 0;
Part_Buffer* Filling = nullptr;

// The worker of each kind of digest, so that a digest's parts are added in order.
enum { Section_Worker = 0, Whole_Worker = 1, Sum_Worker = 2 };

uint16_t Add_Bytes(const Job& J, Worker_Space&, const std::atomic<bool>&) {
  const auto N = static_cast<size_t>(J.Length);
  const bool Added = (J.Into == nullptr || Sha256_Add(*J.Into, J.Bytes, N)) &&
                     (J.Also == nullptr || Sha256_Add(*J.Also, J.Bytes, N)) &&
                     (J.Finish_Into == nullptr || Sha256_Finish(*J.Into, *J.Finish_Into));
  if (J.Sum != nullptr) *J.Sum = Check_Sum(*J.Sum, J.Bytes, N);
  return Added ? uint16_t{Error_None} : uint16_t{Error_No_Digest};
}

uint16_t Add_File_Range(const Job& J, Worker_Space& Space, const std::atomic<bool>& Stop) {
  for (int64_t Done = 0; Done < J.Length && !Stop;) {
    const size_t Want = static_cast<size_t>(std::min(Worker_Part, J.Length - Done));
    uint16_t E = Error_None;
    const size_t Got = Read_At_Apart(*J.File, Space.Bytes[0], Want, J.Offset + Done, E);
    if (E != Error_None) return E;
    if (Got < Want) return Error_Read_Past_End;
    if ((J.Into != nullptr && !Sha256_Add(*J.Into, Space.Bytes[0], Got)) ||
        (J.Also != nullptr && !Sha256_Add(*J.Also, Space.Bytes[0], Got)))
      return Error_No_Digest;
    if (J.Sum != nullptr) *J.Sum = Check_Sum(*J.Sum, Space.Bytes[0], Got);
    Done += static_cast<int64_t>(Got);
    if (J.Done_Bytes != nullptr)
      J.Done_Bytes->fetch_add(static_cast<int64_t>(Got), std::memory_order_relaxed);
  }
  return Error_None;
}

void End_On(uint16_t E) {
  if (E == Error_None) return;
  InOutRes = E;
  CheckIO();
}

}  // namespace

void Start_Digests() {
  Start_Job_Workers();
}

unsigned char* Next_Part() {
  Filling = &Parts[Next_Index];
  Next_Index = (Next_Index + 1) % Part_Count;
  for (Job_Ticket& T : Filling->Readers) {
    Wait_For_Job(T);
    T = {};
  }
  return Filling->Bytes;
}

void Hash_Part(int64_t N, Sha256* Section, Sha256* Whole, uint64_t* Sum) {
  if (N <= 0 || Filling == nullptr) return;
  int Reader = 0;
  struct Share {
    Sha256* Into;
    uint64_t* Sum;
    int Worker;
  } Shares[] = {{Section, nullptr, Section_Worker}, {Whole, nullptr, Whole_Worker}};
  // The check sum is taken by a worker that reads the part for a digest anyway: each thread that
  // reads a part buffer makes the copy's next fill of it slower (the buffer's lines must be taken
  // back from that thread's cache), which cost a join more than the sum costs the digest's worker.
  // With both digests, it goes with the section's.
  Shares[Section == nullptr && Whole != nullptr ? 1 : 0].Sum = Sum;
  for (const Share& S : Shares) {
    if (S.Into == nullptr && S.Sum == nullptr) continue;
    Job J;
    J.Do = Add_Bytes;
    J.Bytes = Filling->Bytes;
    J.Length = N;
    J.Into = S.Into;
    J.Sum = S.Sum;
    Filling->Readers[Reader++] = Hand_Over(S.Worker, J);
  }
  if (Job_Worker_Count() == 0) End_If_A_Digest_Failed();
}

namespace {

// Hands Worker the job of reading the N bytes at Offset of F again into what Into, Also and Sum
// name (each may be null).
void Hand_Over_Range(int Worker, const Span_File& F, int64_t Offset, int64_t N, Sha256* Into,
                     Sha256* Also, std::atomic<int64_t>* Done_Bytes, uint64_t* Sum) {
  if (N <= 0) return;
  Job J;
  J.Do = Add_File_Range;
  J.File = &F;
  J.Offset = Offset;
  J.Length = N;
  J.Into = Into;
  J.Also = Also;
  J.Done_Bytes = Done_Bytes;
  J.Sum = Sum;
  Hand_Over(Worker, J);
  if (Job_Worker_Count() == 0) End_If_A_Digest_Failed();
}

}  // namespace

void Hash_File_Range(const Span_File& F, int64_t Offset, int64_t N, Sha256* Into, Sha256* Also,
                     std::atomic<int64_t>* Done_Bytes) {
  Hand_Over_Range(Whole_Worker, F, Offset, N, Into, Also, Done_Bytes, nullptr);
}

void Sum_File_Range(const Span_File& F, int64_t Offset, int64_t N, uint64_t& Sum) {
  Hand_Over_Range(Sum_Worker, F, Offset, N, nullptr, nullptr, nullptr, &Sum);
}

Job_Ticket Hash_Bytes(int Worker, const unsigned char* Bytes, int64_t N, Sha256* Into, Sha256* Also,
                      Sha256_Digest* Finish_Into) {
  Job J;
  J.Do = Add_Bytes;
  J.Bytes = Bytes;
  J.Length = N;
  J.Into = Into;
  J.Also = Also;
  J.Finish_Into = Finish_Into;
  const Job_Ticket T = Hand_Over(Worker, J);
  if (Job_Worker_Count() == 0) End_If_A_Digest_Failed();
  return T;
}

bool Digest_Range(const Span_File& F, int64_t Offset, int64_t N, Sha256& Into, Sha256* Also) {
  Section_Progress Progress;
  Progress_Begin(Progress, N, false);
  Progress_Check_Begin(Progress, Clock_Ms());
  std::atomic<int64_t> Read{0};
  Hash_File_Range(F, Offset, N, &Into, Also, &Read);
  struct Watch {
    Section_Progress* P;
    std::atomic<int64_t>* Read;
  } W{&Progress, &Read};
  const uint16_t E = Wait_For_Jobs(
      [](void* Arg) {
        auto& Of = *static_cast<Watch*>(Arg);
        Progress_Checked(*Of.P, Of.Read->load(std::memory_order_relaxed), Clock_Ms());
      },
      &W);
  Progress_End(Progress);
  End_On(E == Error_No_Digest ? E : uint16_t{Error_None});
  return E == Error_None;
}

void End_If_A_Digest_Failed() {
  if (Job_Failure() != Error_None) Finish_Digests();
}

void Finish_Digests() {
  End_On(Wait_For_Jobs());
}

void Finish_Digest(Sha256& H, Sha256_Digest& D) {
  if (!Sha256_Finish(H, D)) End_On(Error_No_Digest);
}

void Copy_Digest(Sha256& To, const Sha256& From) {
  if (!Sha256_Copy(To, From)) End_On(Error_No_Digest);
}
