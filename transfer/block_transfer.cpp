// Block transfer.
#include "transfer/block_transfer.h"

#include <algorithm>

#include "platform/error_numbers.h"
#include "platform/io_check.h"
#include "platform/ticker.h"

namespace {

int64_t Copy_Through(Span_File& Source, Span_File& Target, Buf_Type& Buffer, int64_t N,
                     When_Full On_Full) {
  ReadExact(Source, Buffer.Bytes, static_cast<size_t>(N));
  CheckIO();
  int64_t Taken = static_cast<int64_t>(WriteExact(Target, Buffer.Bytes, static_cast<size_t>(N)));
  if (InOutRes == Error_Disk_Full && On_Full == When_Full::Ends_Section) {
    // The bytes the medium refused are read again for the next section.
    InOutRes = Error_None;
    Seek(Source, FilePos(Source) - (N - Taken));
    CheckIO();
    return Taken;
  }
  CheckIO();
  return N;
}

// The size of a step: small at first, so that a slow medium is waited for
// briefly (Ctrl-C is acted on between steps); then as large as keeps the wait
// for one step near a tenth of a second, and no larger than 32 MiB, so that
// at most about two steps wait in memory.
constexpr int64_t First_Step = 64 * Block_Size;      // 256 KiB
constexpr int64_t Largest_Step = 8192 * Block_Size;  // 32 MiB
constexpr int64_t Quick_Wait_Ms = 50, Slow_Wait_Ms = 100;

int64_t Next_Step(int64_t Step, int64_t Waited_Ms) {
  if (Waited_Ms < Quick_Wait_Ms) return std::min(Step * 2, Largest_Step);
  if (Waited_Ms > Slow_Wait_Ms) return std::max(Step / 2, First_Step);
  return Step;
}

}  // namespace

int64_t Transfer_Block(Span_File& Source, Span_File& Target, Buf_Type& Buffer, When_Full On_Full) {
  return Copy_Through(Source, Target, Buffer, Block_Size, On_Full);
}

int64_t Transfer_Blocks(Span_File& Source, Span_File& Target, Buf_Type& Buffer, int64_t Count,
                        When_Full On_Full, Section_Progress& Progress) {
  const int64_t Start = FilePos(Source), Target_Start = FilePos(Target);
  CheckIO();
  int64_t Step = First_Step, Done = 0;
  bool In_Kernel = true;
  while (Done < Count * Block_Size) {
    int64_t Want = std::min(Step, Count * Block_Size - Done);
    int64_t Moved = 0;
    bool Medium_Full = false, Through_Buffer = !In_Kernel;
    if (In_Kernel) {
      Kernel_Copy Copy = Copy_In_Kernel(Source, Target, Want);
      Moved = Copy.Moved;
      // Refused: this pair never goes through the kernel. Failed: the rest of
      // the step goes through the buffer, whose read or write reports it.
      In_Kernel = !Copy.Refused;
      Through_Buffer = Copy.Refused || Copy.Failed;
      if (InOutRes == Error_Read_Past_End) {
        // Nothing of the short block stays written.
        Cut_File(Target, Target_Start + (Done + Moved) / Block_Size * Block_Size);
        InOutRes = Error_Read_Past_End;
      }
      Medium_Full = InOutRes == Error_Disk_Full && On_Full == When_Full::Ends_Section;
      if (Medium_Full) InOutRes = Error_None;
      CheckIO();
    }
    for (; Through_Buffer && Moved < Want && !Medium_Full; Moved += Block_Size) {
      int64_t Taken = Transfer_Block(Source, Target, Buffer, On_Full);
      Medium_Full = Taken < Block_Size;
      if (Medium_Full) Moved += Taken - Block_Size;
    }
    Done += Moved;
    Progress_Step(Progress, Moved);
    if (Medium_Full) {
      // The next section starts at the first byte this one did not take.
      Seek(Source, Start + Done);
      CheckIO();
      break;
    }
    int64_t Before = Clock_Ms();
    Write_Behind(Target);
    CheckIO();
    Step = Next_Step(Step, Clock_Ms() - Before);
  }
  return Done;
}

int64_t Pad_Remainder(Span_File& Source, Span_File& Target, Buf_Type& Buffer, int64_t Num_Elements,
                      When_Full On_Full) {
  if (Num_Elements == 0) return 0;
  if (Num_Elements < 0 || Num_Elements > Block_Size) {
    InOutRes = Error_Range_Check;
    CheckIO();
  }
  return Copy_Through(Source, Target, Buffer, Num_Elements, On_Full);
}
