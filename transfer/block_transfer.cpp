// Block transfer.
#include "transfer/block_transfer.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/io_check.h"
#include "platform/kernel_copy.h"
#include "transfer/digests.h"
#include "transfer/progress.h"

namespace {

// Reads N bytes and writes them; gives the bytes the target took (fewer only under Ends_Section).
int64_t Copy_Through(Span_File& Source, Span_File& Target, Buf_Type& Buffer, int64_t N,
                     When_Full On_Full) {
  ReadExact(Source, Buffer.Bytes, static_cast<size_t>(N));
  CheckIO();
  int64_t Taken = static_cast<int64_t>(WriteExact(Target, Buffer.Bytes, static_cast<size_t>(N)));
  if (InOutRes == Error_Disk_Full && On_Full == When_Full::Ends_Section) InOutRes = Error_None;
  CheckIO();
  return Taken;
}

// The size of a step: small at first, so that a slow medium is waited for briefly (Ctrl-C is acted
// on between steps); then as large as keeps the wait for one step near a tenth of a second, and no
// larger than 32 MiB, so that at most about two steps wait in memory.
constexpr int64_t First_Step = 64 * Block_Size;      // 256 KiB
constexpr int64_t Largest_Step = 8192 * Block_Size;  // 32 MiB
constexpr int64_t Quick_Wait_Ms = 50, Slow_Wait_Ms = 100;

int64_t Next_Step(int64_t Step, int64_t Waited_Ms) {
  if (Waited_Ms < Quick_Wait_Ms) return std::min(Step * 2, Largest_Step);
  if (Waited_Ms > Slow_Wait_Ms) return std::max(Step / 2, First_Step);
  return Step;
}

// The whole blocks of a run being copied: where the target started and how far the copy is.
struct Block_Run {
  Span_File& Source;
  Span_File& Target;
  Buf_Type& Buffer;
  When_Full On_Full;
  const Copy_Digests& Digests;
  int64_t Source_Start = 0;
  int64_t Target_Start = 0;
  int64_t Done = 0;
  bool In_Kernel = true;  // the kernel moves data between these two files
  int64_t Step = First_Step;
};

// What one step moved, and whether the medium filled on the way.
struct Step_Moved {
  int64_t Bytes = 0;
  bool Medium_Full = false;
};

// Moves the next Want bytes of whole blocks: inside the kernel while the pair allows it, through
// the buffer where it refuses the pair, and through the buffer also for the rest of a step whose
// kernel copy failed, so that the buffer's own read or write reports the failure.
Step_Moved Move_Step(Block_Run& Run, int64_t Want) {
  Step_Moved Moved;
  bool Through_Buffer = !Run.In_Kernel;
  if (Run.In_Kernel) {
    Kernel_Copy Copy = Copy_In_Kernel(Run.Source, Run.Target, Want);
    Moved.Bytes = Copy.Moved;
    Run.In_Kernel = !Copy.Refused;
    Through_Buffer = Copy.Refused || Copy.Failed;
    if (InOutRes == Error_Read_Past_End) {
      // Nothing of the short block stays written; a cut that fails is the error to report.
      InOutRes = Error_None;
      Cut_File(Run.Target, Run.Target_Start + (Run.Done + Moved.Bytes) / Block_Size * Block_Size);
      if (InOutRes == Error_None) InOutRes = Error_Read_Past_End;
    }
    Moved.Medium_Full = InOutRes == Error_Disk_Full && Run.On_Full == When_Full::Ends_Section;
    if (Moved.Medium_Full) InOutRes = Error_None;
    CheckIO();
  }
  while (Through_Buffer && Moved.Bytes < Want && !Moved.Medium_Full) {
    int64_t Taken = Transfer_Block(Run.Source, Run.Target, Run.Buffer, Run.On_Full);
    Moved.Bytes += Taken;
    Moved.Medium_Full = Taken < Block_Size;
  }
  return Moved;
}

// The bytes of the run that are on the medium: the status line counts no byte before it is there.
int64_t On_Medium(const Block_Run& Run) {
  return std::max<int64_t>(0, Run.Target.Waited_To - Run.Target_Start);
}

// Copies Bytes of whole blocks in steps, each written out behind the copy; gives the bytes moved.
int64_t Copy_Whole_Blocks(Block_Run& Run, int64_t Bytes, Section_Progress& Progress) {
  while (Run.Done < Bytes) {
    Step_Moved Moved = Move_Step(Run, std::min(Run.Step, Bytes - Run.Done));
    // The next step is read in while this one is hashed from the page cache.
    Read_Ahead(Run.Source, Run.Source_Start + Run.Done + Moved.Bytes,
               std::min(Run.Step, Bytes - Run.Done - Moved.Bytes));
    Add_Range(Run.Source, Run.Source_Start + Run.Done, Moved.Bytes, Run.Digests);
    Check_Digests();
    Run.Done += Moved.Bytes;
    Check_Break();
    if (Moved.Medium_Full) break;
    int64_t Before = Clock_Ms();
    Write_Behind(Run.Target);
    CheckIO();
    int64_t Now = Clock_Ms();
    Run.Step = Next_Step(Run.Step, Now - Before);
    Progress_At(Progress, On_Medium(Run), Now);
  }
  return Run.Done;
}

// Puts on the medium what of the run is still in memory, a step at a time, shown as the flush of
// the section and broken off by Ctrl-C between the parts; the close's own flush is then short.
void Write_Out(Block_Run& Run, Section_Progress& Progress) {
  Progress.Flushing = true;
  for (int64_t Left = 1; Left > 0;) {
    Left = Write_Out_Part(Run.Target, Run.Step);
    CheckIO();
    Progress_At(Progress, On_Medium(Run), Clock_Ms());
    Check_Break();
  }
}

}  // namespace

int64_t Copy_Run(Span_File& Source, Span_File& Target, Buf_Type& Buffer, int64_t Length,
                 When_Full On_Full, const Copy_Digests& Digests) {
  const int64_t Whole = Length / Block_Size * Block_Size;
  const int64_t Start = FilePos(Source);
  Block_Run Run{Source, Target, Buffer, On_Full, Digests, Start, FilePos(Target)};
  CheckIO();
  if (Digests.Chunks) Begin_Chunks(Length);
  Section_Progress Progress;
  Progress_Begin(Progress, Length);
  int64_t Taken = Copy_Whole_Blocks(Run, Whole, Progress);
  if (Taken == Whole) {
    int64_t Padded = Pad_Remainder(Source, Target, Buffer, Length - Whole, On_Full);
    Add_Range(Source, Start + Taken, Padded, Digests);
    Taken += Padded;
  }
  Write_Out(Run, Progress);
  Finish_Digests();
  Progress_End(Progress);
  if (Taken < Length) {
    // The next section starts at the first byte this one did not take.
    Seek(Source, Start + Taken);
    CheckIO();
  }
  return Taken;
}

int64_t Transfer_Block(Span_File& Source, Span_File& Target, Buf_Type& Buffer, When_Full On_Full) {
  return Copy_Through(Source, Target, Buffer, Block_Size, On_Full);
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
