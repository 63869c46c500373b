// Resuming.
#include "transfer/resuming.h"

#include <algorithm>
#include <vector>

#include "platform/io_check.h"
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

// The bytes of the source at the section's place are those its digest names.
bool Source_Holds(const Span_File& Source, int64_t Offset, int64_t Length,
                  const Sha256_Digest& Want) {
  Sha256 H;
  Sha256_Digest Got;
  if (!Sha256_Start(H)) InOutRes = Error_No_Digest;
  CheckIO();
  const bool Read = Digest_Range(Source, Offset, Length, H, nullptr);
  Finish_Digest(H, Got);
  return Read && Got == Want;
}

void Say_Changed(const std::string& Entry) {
  Say({"ERROR! The source is not what ", Entry,
       " was made of: it has changed since, and a split of it cannot go on."});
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
  if (!Source_Holds(Source, Last.Offset, Last.Length, Last.Section_Sha)) {
    Say_Changed(Entry);
    return false;
  }
  // The whole source's digest goes on from the sections written before, which the record's digest
  // of the source up to its end checks.
  const int64_t End = Last.Offset + Last.Length;
  Sha256 Up_To;
  Sha256_Digest Got;
  if (!Sha256_Start(Up_To)) InOutRes = Error_No_Digest;
  CheckIO();
  const bool Read = Digest_Range(Source, 0, End, Whole, &Up_To);
  Finish_Digest(Up_To, Got);
  const bool Last_One = End == Last.Source_Size;
  if (!Read || (Last.Has_So_Far && !(Got == Last.So_Far_Sha)) ||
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

bool Find_Section_Place(Span_File& Source, uint16_t Number, Check_Record& Record,
                        bool& Digest_Known, bool& Stop) {
  Stop = false;
  Digest_Known = false;
  bool Have_Start = Number == 1, Have_End = false, In_Set = false;
  Check_Record Set;
  int64_t Start = 0, End = 0;
  // Whether the record is of the set learned so far, and of this source.
  auto Of_The_Set = [&](const uint8_t* Id, const std::string& Name, int64_t Size) {
    if (In_Set) return std::equal(Id, Id + 16, Set.Set);
    return Name == Shown_Source_Name() && Size == FileSizeOf(Source);
  };
  for (;;) {
    std::vector<int> Numbers, Recoveries;
    Check_Files_Here(Numbers, Recoveries);
    for (int Q : Recoveries) {
      Recovery_Record R;
      if (Read_Recovery_Check_File(Q, R) != Check_Found::Record ||
          !Of_The_Set(R.Set, R.Source_Name, R.Source_Size) || Number > R.Sections.size())
        continue;
      const Recovered_Section& S = R.Sections[Number - 1];
      std::copy(R.Set, R.Set + sizeof R.Set, Set.Set);
      Set.Source_Name = R.Source_Name;
      Set.Source_Size = R.Source_Size;
      Set.Recovery_Count = R.Count;
      Set.Source_Sha = R.Source_Sha;
      Set.Section_Sha = S.Sha;
      Start = S.Offset;
      End = S.Offset + S.Length;
      Have_Start = Have_End = Digest_Known = In_Set = true;
    }
    for (int N : Numbers) {
      Check_Record R;
      if (Read_Check_File(static_cast<uint16_t>(N), R) != Check_Found::Record ||
          !Of_The_Set(R.Set, R.Source_Name, R.Source_Size))
        continue;
      if (!In_Set) Set = R;
      In_Set = true;
      if (N == Number) {
        Set.Section_Sha = R.Section_Sha;
        Set.Source_Sha = R.Source_Sha;
        Start = R.Offset;
        End = R.Offset + R.Length;
        Have_Start = Have_End = Digest_Known = true;
      } else if (N == Number - 1) {
        Start = R.Offset + R.Length;
        Have_Start = true;
        // The section before reaches the source's end: there is no section Number.
        if (Start == R.Source_Size) {
          Say({"ERROR! ", Section_Entry(static_cast<uint16_t>(N)), " holds the end of ",
               R.Source_Name, ": its set has no section ", Number, "."});
          return false;
        }
      } else if (N == Number + 1) {
        End = R.Offset;
        Have_End = true;
      }
    }
    if (Have_Start && Have_End) break;
    // The sections on either side tell where it lies: the disk with the one not yet read.
    const uint16_t Other = static_cast<uint16_t>(Have_Start ? Number + 1 : Number - 1);
    Say({"Where ", Section_Entry(Number),
         std::string_view(" lies is told by its own check file, a recovery section's, or the "
                          "check files of "),
         Number == 1 ? Section_Entry(2) : Section_Entry(static_cast<uint16_t>(Number - 1)),
         Number == 1 ? "" : " and ", Number == 1 ? "" : Section_Entry(Number + 1), "."});
    Say({" Insert the disk with ", Check_Entry(Other), " and press <ENTER> or press 'Q' to quit"});
    if (Key_Answer(true)) {
      Stop = true;
      return false;
    }
  }
  if (!Is_Source_Of(Source, Set)) {
    Say({"ERROR! The set on the disk is of another ", Set.Source_Name,
         ": the source is not the file it was split from."});
    return false;
  }
  if (End < Start) {
    Say({"ERROR! The check files of ", Set.Source_Name, " do not agree where ",
         Section_Entry(Number), " lies."});
    return false;
  }
  if (Digest_Known && !Source_Holds(Source, Start, End - Start, Set.Section_Sha)) {
    Say_Changed(Section_Entry(Number));
    return false;
  }
  Record = Set;
  Record.Number = Number;
  Record.Offset = Start;
  Record.Length = End - Start;
  return true;
}
