// The read-back on the worker queue.
#include "transfer/read_back.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/clock.h"
#include "platform/io_check.h"
#include "transfer/digests.h"
#include "transfer/worker_queue.h"

namespace {

// A job compares a chunk: small enough that the threads stay evenly busy to the end, large enough
// that the medium reads in long runs.
constexpr int64_t Chunk = 1 << 20;
// How far ahead of a chunk's reads the medium is asked to read.
constexpr int64_t Ahead = 1 << 20;

// The section's failure (other bytes, or its read failed) tells of the medium; the source's does
// not, and is given apart.
constexpr uint16_t Source_Failed_Base = 0x8000;

uint16_t Compare_Chunk(const Job& J, Worker_Space& Space, const std::atomic<bool>& Stop) {
  for (int64_t Done = 0; Done < J.Length && !Stop;) {
    const size_t Want = static_cast<size_t>(std::min(Worker_Part, J.Length - Done));
    Read_Ahead(*J.File, J.Offset + Done + Worker_Part, Ahead);
    uint16_t E = Error_None;
    const size_t Got = Read_At_Apart(*J.File, Space.Bytes[0], Want, J.Offset + Done, E);
    if (E != Error_None) return E;
    if (Got < Want) return Other_Bytes;
    const size_t Had = Read_At_Apart(*J.Other, Space.Bytes[1], Want, J.Other_Offset + Done, E);
    if (E != Error_None) return static_cast<uint16_t>(Source_Failed_Base | E);
    if (Had < Want) return static_cast<uint16_t>(Source_Failed_Base | Error_Read_Past_End);
    if (std::memcmp(Space.Bytes[0], Space.Bytes[1], Want) != 0) return Other_Bytes;
    Done += static_cast<int64_t>(Want);
    J.Done_Bytes->fetch_add(static_cast<int64_t>(Want), std::memory_order_relaxed);
  }
  return Error_None;
}

struct Watch {
  Section_Progress* Progress;
  std::atomic<int64_t>* Checked;
};

void Show_Check(void* Arg) {
  Watch& W = *static_cast<Watch*>(Arg);
  Progress_Checked(*W.Progress, W.Checked->load(std::memory_order_relaxed), Clock_Ms());
}

}  // namespace

namespace {

// The frame of every read-back: F dropped from memory and its size checked, then Check run (with
// the count of bytes checked, which the status line follows) for whether it came back as it went
// out; an error left by the reads is not kept.
template <typename Check>
Read_Back_Result Read_Back_With(Span_File& F, int64_t Length, Section_Progress& Progress,
                                Check Run) {
  Read_Back_Result Result;
  Result.Reach = Drop_From_Memory(F);
  const Own_Io_Result Reading;
  const int64_t Size = FileSizeOf(F);
  std::atomic<int64_t> Checked{0};
  Watch W{&Progress, &Checked};
  Progress_Check_Begin(Progress, Clock_Ms());
  Result.Same = InOutRes == Error_None && Size == Length && Run(W);
  Show_Check(&W);
  return Result;
}

}  // namespace

Read_Back_Result Read_Back(Span_File& F, int64_t Length, const Span_File& Source, int64_t Offset,
                           Section_Progress& Progress) {
  return Read_Back_With(F, Length, Progress, [&](Watch& W) {
    Read_Ahead(F, 0, Ahead);
    int Which = 0;
    for (int64_t At = 0; At < Length && Job_Failure() == Error_None; At += Chunk) {
      Job J;
      J.Do = Compare_Chunk;
      J.File = &F;
      J.Other = &Source;
      J.Offset = At;
      J.Other_Offset = Offset + At;
      J.Length = std::min(Chunk, Length - At);
      J.Done_Bytes = W.Checked;
      Hand_Over(Which++, J, Show_Check, &W);
    }
    const uint16_t E = Wait_For_Jobs(Show_Check, &W);
    // What says nothing of the medium ends the run: the source could not be read again.
    if (E & Source_Failed_Base) {
      InOutRes = static_cast<uint16_t>(E & ~Source_Failed_Base);
      CheckIO();
    }
    // Nothing may follow the section's last byte.
    unsigned char Extra;
    return E == Error_None && ReadAt(F, &Extra, 1, Length) == 0 && InOutRes == Error_None;
  });
}

Read_Back_Result Read_Back_Digest(Span_File& F, int64_t Length, const Sha256_Digest& Expected,
                                  Section_Progress& Progress) {
  return Read_Back_With(F, Length, Progress, [&](Watch& W) {
    Sha256 Back;
    if (!Sha256_Start(Back)) {
      InOutRes = Error_No_Digest;
      CheckIO();
    }
    Hash_File_Range(F, 0, Length, &Back, nullptr, W.Checked);
    const uint16_t E = Wait_For_Jobs(Show_Check, &W);
    if (E == Error_No_Digest) {
      InOutRes = E;
      CheckIO();
    }
    Sha256_Digest Got;
    return E == Error_None && Sha256_Finish(Back, Got) && Got == Expected;
  });
}
