// Resuming.
#include "transfer/resuming.h"

#include <algorithm>
#include <vector>

#include "platform/io_check.h"
#include "platform/say.h"
#include "sections/check_files.h"
#include "sections/recovery_record.h"
#include "sections/section_lookups.h"
#include "sections/span_names.h"
#include "sections/span_sequence.h"
#include "transfer/digests.h"

namespace {

// Source, by its name and size, is the source the record names.
bool Is_Source_Of(const Span_File& Source, const Check_Record& R) {
  const int64_t Size = FileSizeOf(Source);
  CheckIO();
  return R.Source_Name == Shown_Source_Name() && R.Source_Size == Size;
}

// What a source that has changed since the set was split keeps from being done.
void Say_Changed(const std::string& Entry, const char* Kept_From = "a split of it cannot go on") {
  Say({"ERROR! The source is not what ", Entry, " was made of: it has changed since, and ",
       Kept_From, "."});
}

}  // namespace

bool Find_Resume_Point(Span_File& Source, Check_Record& Record, Sha256& Whole,
                       int64_t& Source_Left) {
  std::vector<int> Numbers, Recoveries;
  Check_Files_Here(Numbers, Recoveries);
  Check_Record Last;
  bool Found = false, Foreign = false;
  for (int Number : Numbers) {
    Check_Record R;
    if (Read_Check_File(static_cast<uint16_t>(Number), R) != Check_Found::Record) continue;
    if (R.Source_Name != Shown_Source_Name()) {
      Foreign = true;
      continue;
    }
    if (!Found || R.Number > Last.Number) Last = R;
    Found = true;
  }
  if (!Found) {
    Say({Foreign ? "ERROR! The disk holds sections of another split, none of "
                 : "ERROR! The disk holds no check file of a split of ",
         Shown_Source_Name(), ": put in the last stick of its split that was written whole."});
    return false;
  }
  const std::string Entry = Section_Entry(Last.Number);
  if (!Is_Source_Of(Source, Last)) {
    Say({"ERROR! The disk holds ", Entry, " of another ", Last.Source_Name,
         ": the source is not the file it was split from."});
    return false;
  }
  if (Last.Recovery_Count > 0) {
    Say({"ERROR! ", Last.Source_Name,
         " was split with recovery sections, which a resumed split "
         "cannot make: split it again from its start."});
    return false;
  }
  // One read of the source up to the section's end gives the whole source's digest so far, which
  // goes on from here, and the section's own; the record's digest of the source up to the
  // section's end (or the whole source's, for the last) checks the sections written before.
  const int64_t End = Last.Offset + Last.Length;
  Sha256 Section, Up_To;
  Sha256_Digest Own, Got;
  if (!Sha256_Start(Section)) InOutRes = Error_No_Digest;
  CheckIO();
  const bool Read = (Last.Offset == 0 || Digest_Range(Source, 0, Last.Offset, Whole, nullptr)) &&
                    Digest_Range(Source, Last.Offset, Last.Length, Whole, &Section);
  Finish_Digest(Section, Own);
  Copy_Digest(Up_To, Whole);
  Finish_Digest(Up_To, Got);
  const bool Last_One = End == Last.Source_Size;
  if (!Read || !(Own == Last.Section_Sha) || (Last.Has_So_Far && !(Got == Last.So_Far_Sha)) ||
      (Last_One && !(Got == Last.Source_Sha))) {
    Say_Changed(Entry);
    return false;
  }
  Seek(Source, End);
  CheckIO();
  Record = Last;
  Span_No = Last.Number;
  Source_Left = Last.Source_Size - End;
  Say({"Resuming after ", Entry, ": ", End, " of ", Last.Source_Size, " Bytes of ",
       Last.Source_Name, " are on the sticks already."});
  return true;
}

bool Find_Section_Place(Span_File& Source, uint16_t Number, Check_Record& Record, bool& Stop) {
  Stop = false;
  bool Have_Start = Number == 1, Have_End = false, In_Set = false;
  Check_Record Set;
  int64_t Start = 0, End = 0;
  // The digests the set's records give to check the source by, before anything is written: of
  // the section itself, and of the source from its start up to the section's start (the record
  // before), its end (its own record, or the source's digest in the last one's) and the next
  // section's end (the record after).
  struct Digest_At {
    bool Known = false;
    int64_t To = 0;
    Sha256_Digest Sha;
  };
  Digest_At Of_Section, To_Start, To_End, To_Next_End;
  auto Note = [](Digest_At& At, int64_t To, const Sha256_Digest& Sha) { At = {true, To, Sha}; };
  // Whether the record is of the set learned so far, and of this source.
  auto Of_The_Set = [&](const uint8_t* Id, const std::string& Name, int64_t Size) {
    if (In_Set) return std::equal(Id, Id + 16, Set.Set);
    return Name == Shown_Source_Name() && Size == FileSizeOf(Source);
  };
  for (;;) {
    std::vector<int> Numbers, Recoveries;
    Check_Files_Here(Numbers, Recoveries);
    // A record on the disk of another file, or of another split of this one, is told.
    std::string Other;
    for (int Q : Recoveries) {
      Recovery_Record R;
      if (Read_Recovery_Check_File(Q, R) != Check_Found::Record) continue;
      if (!Of_The_Set(R.Set, R.Source_Name, R.Source_Size)) {
        if (Other != Shown_Source_Name()) Other = R.Source_Name;
        continue;
      }
      if (Number > R.Sections.size()) {
        Say({"ERROR! The set of ", R.Source_Name, " has ", R.Sections.size(),
             " sections: it has no section ", Number, "."});
        return false;
      }
      const Recovered_Section& S = R.Sections[Number - 1];
      std::copy(R.Set, R.Set + sizeof R.Set, Set.Set);
      Set.Source_Name = R.Source_Name;
      Set.Source_Size = R.Source_Size;
      Set.Recovery_Count = R.Count;
      Start = S.Offset;
      End = S.Offset + S.Length;
      Note(Of_Section, End, S.Sha);
      if (End == R.Source_Size) Note(To_End, End, R.Source_Sha);
      Have_Start = Have_End = In_Set = true;
    }
    bool Told = false;
    for (int N : Numbers) {
      Check_Record R;
      if (Read_Check_File(static_cast<uint16_t>(N), R) != Check_Found::Record) continue;
      if (!Of_The_Set(R.Set, R.Source_Name, R.Source_Size)) {
        if (In_Set && R.Source_Name == Set.Source_Name && R.Source_Size == Set.Source_Size &&
            !Told) {
          Say({"The disk holds section ", R.Number, " of ", R.Source_Name, " from another split."});
          Told = true;
        }
        if (Other != Shown_Source_Name()) Other = R.Source_Name;
        continue;
      }
      if (!In_Set) Set = R;
      In_Set = true;
      const int64_t R_End = R.Offset + R.Length;
      // The digest of the source up to the record's end: its own, or the whole source's.
      const bool Last = R_End == R.Source_Size;
      if (N == Number) {
        Start = R.Offset;
        End = R_End;
        Note(Of_Section, End, R.Section_Sha);
        if (Last || R.Has_So_Far) Note(To_End, End, Last ? R.Source_Sha : R.So_Far_Sha);
        Have_Start = Have_End = true;
      } else if (N == Number - 1) {
        // The section before reaches the source's end: there is no section Number.
        if (Last) {
          Say({"ERROR! ", Section_Entry(static_cast<uint16_t>(N)), " holds the end of ",
               R.Source_Name, ": its set has no section ", Number, "."});
          return false;
        }
        Start = R_End;
        if (R.Has_So_Far) Note(To_Start, Start, R.So_Far_Sha);
        Have_Start = true;
      } else if (N == Number + 1) {
        End = R.Offset;
        if (Last || R.Has_So_Far) Note(To_Next_End, R_End, Last ? R.Source_Sha : R.So_Far_Sha);
        Have_End = true;
      }
    }
    if (!In_Set && Other == Shown_Source_Name()) {
      Say({"ERROR! The disk holds sections of another ", Other,
           ": the source is not the file it was split from."});
      return false;
    }
    if (!In_Set && !Other.empty()) {
      Say({"ERROR! The disk holds sections of another split, none of ", Shown_Source_Name(),
           ": put in a stick of its set."});
      return false;
    }
    if (Have_Start && Have_End) break;
    // The sections on either side tell where it lies: the disk with the one not yet read.
    const uint16_t Other_Number = static_cast<uint16_t>(Have_Start ? Number + 1 : Number - 1);
    Say({"Where ", Section_Entry(Number),
         std::string_view(" lies is told by its own check file, a recovery section's, or the "
                          "check files of "),
         Number == 1 ? Section_Entry(2) : Section_Entry(static_cast<uint16_t>(Number - 1)),
         Number == 1 ? "" : " and ", Number == 1 ? "" : Section_Entry(Number + 1), "."});
    Say({" Insert the disk with ", Check_Entry(Other_Number),
         " and press <ENTER> or press 'Q' to quit"});
    if (Key_Answer(true)) {
      Stop = true;
      return false;
    }
  }
  if (End < Start) {
    Say({"ERROR! The check files of ", Set.Source_Name, " do not agree where ",
         Section_Entry(Number), " lies."});
    return false;
  }
  // The source from its start to the last place a digest is known for, read once: each digest
  // known is compared where it ends. The section's own bytes must be among those checked.
  if (!Of_Section.Known && !To_End.Known && !To_Next_End.Known) {
    Say({"ERROR! No check file at hand names a digest of ", Section_Entry(Number),
         ": put in the disk with its own check file, or a recovery section's."});
    return false;
  }
  Sha256 Up_To, Part, Own;
  Sha256_Digest Got;
  if (!Sha256_Start(Up_To) || !Sha256_Start(Part) || !Sha256_Start(Own)) InOutRes = Error_No_Digest;
  CheckIO();
  bool Same = Digest_Range(Source, 0, Start, Up_To, nullptr);
  auto Up_To_Here = [&] {
    Copy_Digest(Part, Up_To);
    Sha256_Digest Here;
    Finish_Digest(Part, Here);
    return Here;
  };
  if (Same && To_Start.Known) Same = Up_To_Here() == To_Start.Sha;
  Same = Same && Digest_Range(Source, Start, End - Start, Own, &Up_To);
  Finish_Digest(Own, Got);
  if (Same && Of_Section.Known) Same = Got == Of_Section.Sha;
  const Sha256_Digest To_Its_End = Up_To_Here();
  if (Same && To_End.Known) Same = To_Its_End == To_End.Sha;
  if (Same && To_Next_End.Known)
    Same = Digest_Range(Source, End, To_Next_End.To - End, Up_To, nullptr) &&
           Up_To_Here() == To_Next_End.Sha;
  if (!Same) {
    Say_Changed(Section_Entry(Number), "the section cannot be written again from it");
    return false;
  }
  // Its record as the split wrote it: the source's digest up to its end, or the whole source's.
  Record = Set;
  Record.Number = Number;
  Record.Offset = Start;
  Record.Length = End - Start;
  Record.Section_Sha = Got;
  Record.Has_So_Far = End != Set.Source_Size;
  if (Record.Has_So_Far)
    Record.So_Far_Sha = To_Its_End;
  else
    Record.Source_Sha = To_Its_End;
  return true;
}
