// Block transfer.
#include "transfer/block_transfer.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/io_check.h"
#include "platform/page_cache.h"
#include "platform/write_behind.h"
#include "transfer/digests.h"

namespace {

// The size of a write-behind step: small at first, so that a slow medium is waited for briefly
// (Ctrl-C is acted on between steps); then as large as keeps the wait for one step near a tenth of
// a second, and no larger than 32 MiB, so that at most about two steps wait in memory.
constexpr int64_t First_Step = 64 * Block_Size;      // 256 KiB
constexpr int64_t Largest_Step = 8192 * Block_Size;  // 32 MiB
// A copy whose target is read back behind it keeps its steps small: what is still in flight when
// the copy ends is read back only then, after the copy.
constexpr int64_t Largest_Read_Back_Step = 1024 * Block_Size;  // 4 MiB
constexpr int64_t Quick_Wait_Ms = 50, Slow_Wait_Ms = 100;

int64_t Next_Step(int64_t Step, int64_t Waited_Ms) {
  if (Waited_Ms < Quick_Wait_Ms) return std::min(Step * 2, Largest_Step);
  if (Waited_Ms > Slow_Wait_Ms) return std::max(Step / 2, First_Step);
  return Step;
}

// A copy under way, from a file or from a maker of bytes.
struct Block_Run {
  Span_File* Source;
  const Byte_Maker* Maker;
  Span_File& Target;
  const Copy_Digests& Digests;
  Section_Progress& Progress;
  int64_t Source_Start = 0;
  int64_t Target_Start = 0;
  int64_t Done = 0;     // bytes the target took
  int64_t Back_To = 0;  // Sums: where in the target its read-back has come to
  int64_t Step = First_Step;
  int64_t Behind = 0;    // Done at the last write-behind
  int64_t Ahead_To = 0;  // how far the source has been asked to be read ahead
};

// Sums: hands what of the target is now on its medium to a worker, to be read back for its sum.
void Read_Back_Behind(Block_Run& Run) {
  if (Run.Digests.Sums == nullptr) return;
  const int64_t To = Run.Target.Waited_To;
  if (To <= Run.Back_To) return;
  // A FUSE volume's driver may keep it in a cache of its own, which the write-behind cannot drop.
  if (Run.Target.Flushed_In_Steps) Drop_From_Memory(Run.Target, Run.Back_To, To);
  Sum_File_Range(Run.Target, Run.Back_To, To - Run.Back_To, Run.Digests.Sums->Back);
  Run.Back_To = To;
}

// What the bar shows as done: for a copy to a medium that is read back, what is on it; else what
// was copied, at the pace of the source's medium.
int64_t Shown_Done(const Block_Run& Run) {
  if (!Run.Progress.Figures.Reads_Back) return Run.Done;
  return std::max<int64_t>(0, Run.Target.Waited_To - Run.Target_Start);
}

// Copies one part; gives false once the medium filled.
bool Copy_Part_Of(Block_Run& Run, int64_t Want, When_Full On_Full) {
  unsigned char* Part = Next_Part();
  const size_t Got = Run.Source != nullptr ? ReadAt(*Run.Source, Part, static_cast<size_t>(Want),
                                                    Run.Source_Start + Run.Done)
                                           : Run.Maker->Make(Run.Maker->Arg, Part, Run.Done, Want);
  CheckIO();
  // Nothing of a block the source could not give whole is written.
  const bool Short = static_cast<int64_t>(Got) < Want;
  const size_t Put = Short ? Got / Block_Size * Block_Size : Got;
  const auto Taken = static_cast<int64_t>(WriteExact(Run.Target, Part, Put));
  const bool Full = InOutRes == Error_Disk_Full && On_Full == When_Full::Ends_Section;
  if (Full) InOutRes = Error_None;
  CheckIO();
  Hash_Part(Taken, Run.Digests.Section, Run.Digests.Whole,
            Run.Digests.Sums != nullptr ? &Run.Digests.Sums->Written : nullptr);
  Run.Done += Taken;
  if (Short && !Full) {
    InOutRes = Error_Read_Past_End;
    CheckIO();
  }
  return !Full && Taken == static_cast<int64_t>(Put);
}

// Puts on the medium what of the run is still in memory, a step at a time, shown as the flush of
// the section and broken off by Ctrl-C between the parts; the close's own flush is then short.
void Write_Out(Block_Run& Run) {
  Progress_Flushing(Run.Progress);
  for (int64_t Left = 1; Left > 0;) {
    Left = Write_Out_Part(Run.Target, Run.Step);
    CheckIO();
    Read_Back_Behind(Run);
    Progress_At(Run.Progress, Shown_Done(Run), Clock_Ms());
    Check_Break();
  }
  // A volume that cannot write out in parts leaves it to a flush of the whole file.
  if (Run.Digests.Sums != nullptr && Run.Target.Waited_To < Run.Target_Start + Run.Done) {
    FlushFile(Run.Target);
    CheckIO();
    Drop_From_Memory(Run.Target, Run.Back_To, Run.Target_Start + Run.Done);
    Run.Target.Waited_To = Run.Target_Start + Run.Done;
    Read_Back_Behind(Run);
  }
}

// The one copy loop.
int64_t Copy_Any(Block_Run& Run, int64_t Length, When_Full On_Full) {
  Run.Back_To = Run.Target_Start;
  while (Run.Done < Length) {
    // The next step is read in while this one is written and hashed.
    if (Run.Source != nullptr && Run.Done + Run.Step / 2 >= Run.Ahead_To && Run.Ahead_To < Length) {
      const int64_t From = std::max(Run.Ahead_To, Run.Done);
      Read_Ahead(*Run.Source, Run.Source_Start + From, std::min(Run.Step, Length - From));
      Run.Ahead_To = From + Run.Step;
    }
    const bool Went_On = Copy_Part_Of(Run, std::min(Copy_Part, Length - Run.Done), On_Full);
    End_If_A_Digest_Failed();
    Check_Break();
    if (!Went_On) break;
    if (Run.Done - Run.Behind < Run.Step && Run.Done < Length) continue;
    const int64_t Before = Clock_Ms();
    Write_Behind(Run.Target);
    CheckIO();
    const int64_t Now = Clock_Ms();
    Run.Step = Next_Step(Run.Step, Now - Before);
    if (Run.Digests.Sums != nullptr) Run.Step = std::min(Run.Step, Largest_Read_Back_Step);
    Run.Behind = Run.Done;
    Read_Back_Behind(Run);
    Progress_At(Run.Progress, Shown_Done(Run), Now);
  }
  // A copy that is not read back has done all it shows once its last part is written: its line
  // says so before the flush, rather than stop where its last update fell.
  if (!Run.Progress.Figures.Reads_Back) Progress_Show_Last(Run.Progress, Clock_Ms());
  Write_Out(Run);
  Finish_Digests();
  Progress_Show_Last(Run.Progress, Clock_Ms());
  return Run.Done;
}

}  // namespace

int64_t Copy_Run(Span_File& Source, Span_File& Target, int64_t Length, When_Full On_Full,
                 const Copy_Digests& Digests, Section_Progress& Progress) {
  Block_Run Run{&Source, nullptr, Target, Digests, Progress, FilePos(Source), FilePos(Target)};
  CheckIO();
  Copy_Any(Run, Length, On_Full);
  // The next section starts at the first byte this one did not take.
  Seek(Source, Run.Source_Start + Run.Done);
  CheckIO();
  return Run.Done;
}

int64_t Copy_Made(const Byte_Maker& Maker, Span_File& Target, int64_t Length, When_Full On_Full,
                  const Copy_Digests& Digests, Section_Progress& Progress) {
  Block_Run Run{nullptr, &Maker, Target, Digests, Progress, 0, FilePos(Target)};
  CheckIO();
  return Copy_Any(Run, Length, On_Full);
}
