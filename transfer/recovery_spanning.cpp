// Recovery spanning.
#include "transfer/recovery_spanning.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "platform/erase.h"
#include "platform/erasure_code.h"
#include "platform/io_check.h"
#include "platform/say.h"
#include "sections/check_files.h"
#include "sections/recovery_sequence.h"
#include "sections/span_names.h"
#include "state/program_state.h"
#include "transfer/block_transfer.h"
#include "transfer/digests.h"
#include "transfer/parity.h"
#include "transfer/read_back.h"

// Turns the sections of a finished split into recovery sections, one to a disk. It first bounds
// the set's size and digests the source again, so that nothing is written from a source that has
// changed. The facts shared by the recovery sections then go into one record, and each pass of the
// loop fills in the number, entry name and file digest. A pass gets a file on a disk, streams the
// computed column into it, reads it back, and only then writes its check file.
bool Write_Recovery_Sections(Span_File& Source, const Check_Record& Record,
                             const std::vector<Recovered_Section>& Sections, Drive_Number T_Disk,
                             Span_File& Target, Span_File& Check) {
  const int Count = Options.Recovery_Sections;
  // Sections and recovery sections share the code's columns, so each recovery section asked for
  // lowers the largest set by one.
  const int Most_Sections = Most_Code_Columns - Count;
  if (static_cast<int>(Sections.size()) > Most_Sections) {
    Say({"Spanning stopped: a set of ", Sections.size(), " sections is too large for ", Count,
         Count == 1 ? " recovery section" : " recovery sections", "; one of at most ",
         Most_Sections, " sections can have them."});
    return false;
  }
  Set_Layout Layout{Sections, Count, 0};
  // The longest section sets the length: sections of 100, 100 and 40 bytes give 100.
  for (const Recovered_Section& S : Sections) Layout.Length = std::max(Layout.Length, S.Length);

  // The digests every recovery section carries, of the sections as the source holds them now.
  std::vector<Sha256_Digest> Table;
  Section_Progress Progress;
  Progress_Begin(Progress, Layout.Length, false);
  Progress_Check_Begin(Progress, Clock_Ms());
  // Zero means every section still matches; otherwise this is the number of a section that does
  // not.
  const int Changed = Digest_Set(Source, Layout, Table, Progress);
  Progress_End(Progress);
  if (Changed != 0) {
    Say({"Spanning stopped: the source has changed since ",
         Section_Entry(static_cast<uint16_t>(Changed)),
         " was written, so no recovery section can be made of it."});
    return false;
  }

  Recovery_Record R;
  std::copy(Record.Set, Record.Set + sizeof Record.Set, R.Set);
  R.Source_Name = Record.Source_Name;
  R.Source_Size = Record.Source_Size;
  R.Source_Sha = Record.Source_Sha;
  R.Count = Count;
  R.Length = Layout.Length;
  R.Sections = Sections;
  R.Digests_Length = static_cast<int64_t>(Table.size() * sizeof(Sha256_Digest));
  {
    Sha256 H;
    if (!Sha256_Start(H) || !Sha256_Add(H, Table.data(), Table.size() * sizeof(Sha256_Digest)) ||
        !Sha256_Finish(H, R.Digests_Sha)) {
      InOutRes = Error_No_Digest;
      CheckIO();
    }
  }
  const int64_t Length = Column_File_Length(Layout);
  Sha256 Sent;
  if (!Sha256_Start(Sent)) InOutRes = Error_No_Digest;
  CheckIO();
  // Number rises only at the end of a good pass, so a failed disk leads to the same recovery
  // section being made again.
  for (int Number = 1; Number <= Count;) {
    R.Number = Number;
    R.Entry = Recovery_Entry(Number);
    // Only the record's size is needed here, to ask for room; File_Sha is not yet this file's.
    const size_t Check_Size = Format_Recovery_Record(R).size();
    bool Stop = false;
    New_Recovery_File(Target, Check, Number, Count, Length, Check_Size, T_Disk, Record.Set,
                      static_cast<int>(Sections.size()), Stop);
    if (Stop) {
      // Stopping at number 2 of 3 leaves 3 - 2 + 1 = 2 unwritten.
      Say({"Spanning stopped: ", Count - Number + 1, " of ", Count,
           Count == 1 ? " recovery section was" : " recovery sections were", " not written."});
      return false;
    }
    Say({"Recovery Section (", Number, " of ", Count, ")..... ", Length, " Bytes transferring."});
    Column_Maker Maker;
    Begin_Column(Maker, Source, Layout, Number - 1, Table);
    Progress_Begin(Progress, Length, true);
    const int64_t Written = Copy_Made({Make_Column_Bytes, &Maker}, Target, Length,
                                      When_Full::Ends_Section, {&Sent}, Progress);
    FlushFile(Target);
    CheckIO();
    // Finished even after a short write, so that Sent starts afresh on the next pass.
    Finish_Digest(Sent, R.File_Sha);
    const bool Same =
        Written == Length && Read_Back_Digest(Target, Length, R.File_Sha, Progress).Same;
    Progress_End(Progress);
    if (!Same) {
      // A disk that took less than it said, or gives back other bytes: another one takes it.
      if (Written < Length)
        Say({"The disk has no room for recovery section ", Number, ": it takes ", Length,
             " Bytes."});
      else
        Say({"ERROR! ", Target.Name,
             " reads back other bytes than were written - the disk loses data."});
      Erase_With_Check_File(Target, Check);
      continue;
    }
    // Written last, so a check file is made only for bytes that read back right.
    Write_Check_File(Check, Format_Recovery_Record(R));
    CloseFile(Target);
    CheckIO();
    ++Number;
  }
  return true;
}
