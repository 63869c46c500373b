// Despanning.
#include "transfer/despanning.h"

#include <algorithm>

#include "platform/host_names.h"
#include "platform/io_check.h"
#include "platform/page_cache.h"
#include "platform/say.h"
#include "platform/sha256.h"
#include "sections/check_files.h"
#include "sections/check_record.h"
#include "sections/record_text.h"
#include "sections/span_names.h"
#include "sections/span_sequence.h"
#include "state/program_state.h"
#include "transfer/block_transfer.h"
#include "transfer/digests.h"
#include "transfer/join_state.h"
#include "transfer/progress.h"
#include "transfer/recovery_despanning.h"

namespace {

// How much of a section a resumed join asks for ahead while it hashes what its target holds: what
// a stick of 80 MiB/s reads in the time 600 MiB of the target take to hash on a core of today.
constexpr int64_t Resume_Read_Ahead = int64_t{32} * 1024 * 1024;

// Whether section Number, the file Entry of Size bytes whose check file gave Found (and R), may be
// joined where the join stands; false, with one line that says why, when it is turned down
// (another set's, out of place, too long, or not as long as its record says). A section's record
// that fits where the join stands names the set, if none has yet. After a skipped section a
// section goes wherever past it its record says.
bool May_Join(Join_State& J, Check_Found Found, const Check_Record& R, uint16_t Number,
              const std::string& Entry, int64_t Size) {
  const bool Checked = Found == Check_Found::Record;
  if (Found != Check_Found::None) J.Has_Check_Files = true;
  auto Fits_Place = [&](int64_t Offset) {
    return J.Place_Known ? Offset == J.Joined : Offset >= J.Joined;
  };
  if (!J.In_Set && Checked && R.Number == Number && Fits_Place(R.Offset)) {
    J.In_Set = true;
    J.Set = R;
    Say({"Rebuilding ", R.Source_Name, " (", R.Source_Size, " Bytes) as ", Target_Name, "."});
  }
  if (J.In_Set && Checked) {
    if (!Of_Same_Split(R, J.Set)) {
      Say({"The disk holds section ", R.Number, " of ", R.Source_Name, " from another split."});
      return false;
    }
    if (R.Number != Number || !Fits_Place(R.Offset) || R.Entry != Entry) {
      Say({"The disk holds section ", R.Number, " of ", R.Source_Name, ", not section ", Number,
           "."});
      return false;
    }
    if (Size != R.Length) {
      Say({Entry, " is damaged: it is not as long as its check file says."});
      return false;
    }
  } else if (Found != Check_Found::None || J.In_Set) {
    // Without a record it is joined only where it fits the rest of the set.
    if (!J.Place_Known) {
      Say({Entry,
           " cannot be joined: without its check file its place after a skipped section "
           "is not known."});
      return false;
    }
    if (J.In_Set && Size > J.Set.Source_Size - J.Joined) {
      Say({Entry, " cannot be checked, and is longer than the rest of ", J.Set.Source_Name, "."});
      return false;
    }
    Say({Entry, " could not be checked: its check file is ",
         Found == Check_Found::None ? "missing." : "unreadable."});
  }
  return true;
}

void Say_Target_Foreign(const Span_File& Target, const std::string& Entry) {
  Say({"ERROR! ", Target.Name, " holds other bytes than ", Entry,
       " at its place: it is no join of this set, and is left as it is."});
}

void Say_Target_Loses_Data(const Span_File& Target) {
  Say({"ERROR! ", Target.Name, " reads back other bytes than were written - the disk loses data."});
}

// The end of a join that has stopped: true when it holds the whole file. A set's join is whole
// when the source's size is reached and Whole matches the SHA-256 of the last check file; a join
// that met check files but no record to follow never is; one without check files is, unless a Q
// at a missing section left a hole before a section that is there. Otherwise one line says how it
// stopped.
bool Ended_Whole(const Join_State& J, Sha256& Whole, const Span_File& Target) {
  const std::string Missing = Section_Entry(Section_Asked_For());
  if (J.Target_Loses_Data || J.Target_Foreign) return false;
  if (J.In_Set) {
    if (J.Joined < J.Set.Source_Size || !J.Place_Known || Has_Gaps(J)) {
      // Only bytes checked against their record count as joined: a section without one may be
      // cut off, and the first such section is the one to join again.
      int64_t Joined = 0;
      uint16_t Next = Section_Asked_For();
      for (const Met_Section& M : J.Met) {
        if (M.As == Met_As::Joined && M.Checked) Joined += M.Length;
        if (M.As == Met_As::Joined && !M.Checked && M.Number < Next) Next = M.Number;
      }
      Say({"Joining stopped: ", Joined, " of ", J.Set.Source_Size, " Bytes of ", J.Set.Source_Name,
           " are joined; ", Section_Entry(Next), " comes next."});
      return false;
    }
    Sha256_Digest All;
    Finish_Digest(Whole, All);
    if (!J.Have_Source_Sha) {
      Say({"Joining stopped: the joined file cannot be checked against the SHA-256 of ",
           J.Set.Source_Name, "."});
      return false;
    }
    if (!(All == J.Source_Sha)) {
      // Each section went out as its check file names it: what came back is the medium's doing.
      if (J.All_Checked) Say_Target_Loses_Data(Target);
      Say({"Joining stopped: the joined file does not match the SHA-256 of ", J.Set.Source_Name,
           "."});
      return false;
    }
    Say({"SHA-256 of ", J.Set.Source_Name, ": ", Hex_Of(All)});
    return true;
  }
  if (J.Has_Check_Files) {
    Say({"Joining stopped: the joined file cannot be checked against the SHA-256 of its source."});
    return false;
  }
  switch (Section_After_Gap()) {
    case Presence::Present:
      Say({"Joining stopped: ", Missing, " is missing, but ", Section_Entry(Span_No),
           " is there."});
      return false;
    case Presence::Unknown:
      Say({"Joining stopped: ", Missing, " is missing, and whether ", Section_Entry(Span_No),
           " is there cannot be told."});
      return false;
    case Presence::Absent:
      break;
  }
  return true;
}

// A section skipped at its prompt: its place stays empty, for the recovery disks to fill. One
// found damaged before keeps its bytes there, and its good chunks with them.
void Note_Skip(Join_State& J, uint16_t Number, const Met_Section* Damaged) {
  const int64_t Place = Damaged != nullptr ? Damaged->Offset : J.Place_Known ? J.Joined : -1;
  if (!J.Whole_Stopped) {
    J.Whole_Stopped = true;
    J.Whole_To = J.Joined;
  }
  if (Damaged != nullptr) {
    J.Met.push_back(*Damaged);
    J.Joined = Damaged->Offset + Damaged->Length;
    return;
  }
  J.Met.push_back({Number, Place, -1, Met_As::Skipped, false, {}});
  J.Place_Known = false;
}

// A section placed at Offset after skipped ones: the one skipped just before, where its own place
// was known, ends there.
void Close_Skipped(Join_State& J, int64_t Offset) {
  if (J.Met.empty()) return;
  Met_Section& Last = J.Met.back();
  if (Last.As == Met_As::Skipped && Last.Offset >= 0) Last.Length = Offset - Last.Offset;
}

// Whether a skip may be offered at the next prompt: the set has recovery sections, and no more of
// its sections are skipped than they can rebuild, and one more (a number past the set's last, or
// one whose loss the rebuilding then tells): never without end.
bool Offers_Skip(const Join_State& J, int Expected_Recovery) {
  const int Count = J.In_Set ? J.Set.Recovery_Count : Expected_Recovery;
  int Skipped = 0;
  for (const Met_Section& M : J.Met) Skipped += M.As == Met_As::Skipped ? 1 : 0;
  return Count > 0 && Skipped <= Count;
}

}  // namespace

void De_Span(Span_File& Source, Span_File& Target, bool& OK, bool& Stop) {
  // The digests of the section being joined and of all that is joined (and as it was before the
  // section, should the section be cut off again), of the bytes as they went into the target.
  Sha256 Section, Whole, Whole_Before;
  Start_Digests();
  if (!Sha256_Start(Section) || !Sha256_Start(Whole) || !Sha256_Start(Whole_Before))
    InOutRes = Error_No_Digest;
  CheckIO();
  Join_State J;
  // A join that goes on: what the target holds from the earlier run is checked where it lies,
  // section by section, as long as it holds them; the first one it does not hold whole is joined,
  // and every one after it. It may go on from a later section, the ones before it in the target.
  bool Resuming = Options.Resume;
  const int64_t Resume_Size = Resuming ? FileSizeOf(Target) : 0;
  CheckIO();
  if (Resuming && Span_No - 1 > 1) J.Place_Known = false;
  // A section found damaged in a set with recovery sections stays in place until the user says
  // whether to skip it (its good chunks then kept) or put in another copy.
  Met_Section Damaged;
  bool Damaged_Pending = false;

  // Joins the section open in Source when it belongs where the join stands; false when it was
  // turned down, with one line that says why.
  auto Single_De_Span = [&] {
    int64_t Size = FileSizeOf(Source);
    CheckIO();
    const uint16_t Number = Section_Just_Opened();
    const std::string Entry = Entry_Of_Name(Source.Name);
    Check_Record R;
    const Check_Found Found = Read_Check_File(Number, R);
    if (!May_Join(J, Found, R, Number, Entry, Size)) return false;
    const bool Checked = J.In_Set && Found == Check_Found::Record;
    const int64_t Place = Checked ? R.Offset : J.Joined;
    if (Resuming && J.Met.empty() && !J.Place_Known && Checked && Place <= Resume_Size) {
      // The sections before it are in the target from the earlier run: read, not joined again;
      // only the whole file's digest can check them.
      const bool Last = R.Offset + R.Length == R.Source_Size;
      // The section is read for the check below once they are hashed: its start is asked for
      // now, so that the stick reads while the target is hashed.
      if (Last || R.Has_So_Far) Read_All_Ahead(Source, 0, std::min(Size, Resume_Read_Ahead));
      Drop_From_Memory(Target, 0, Place);
      if (!Digest_Range(Target, 0, Place, Whole, nullptr)) {
        Say_Target_Foreign(Target, Entry);
        J.Target_Foreign = true;
        return false;
      }
      // The record names the source's digest up to the section's end (the whole source's for
      // the last): what the target holds before it, followed by the section, must give it, or the
      // target is another file and is left as it is. The section is read once more for that.
      if (Last || R.Has_So_Far) {
        Sha256 Probe;
        Copy_Digest(Probe, Whole);
        Sha256_Digest Up_To_End, Own;
        const bool Read = Digest_Range(Source, 0, Size, Section, &Probe);
        Finish_Digest(Section, Own);
        Finish_Digest(Probe, Up_To_End);
        if (Read && Own == R.Section_Sha && !(Up_To_End == (Last ? R.Source_Sha : R.So_Far_Sha))) {
          Say_Target_Foreign(Target, Entry);
          J.Target_Foreign = true;
          return false;
        }
      }
      J.Met.push_back({0, 0, Place, Met_As::Joined, false, {}});
      J.Joined = J.Whole_To = Place;
      J.Place_Known = true;
      J.All_Checked = false;
    }
    if (Resuming && Checked && Place + Size <= Resume_Size) {
      // In the target already: checked where it lies, and not copied again.
      Drop_From_Memory(Target, Place, Place + Size);
      const bool Whole_On = !J.Whole_Stopped && Place == J.Whole_To;
      Sha256_Digest Got;
      const bool Read = Digest_Range(Target, Place, Size, Section, Whole_On ? &Whole : nullptr);
      Finish_Digest(Section, Got);
      if (!Read || !(Got == R.Section_Sha)) {
        Say_Target_Foreign(Target, Entry);
        J.Target_Foreign = true;
        return false;
      }
      Say({Entry, " is in ", Target.Name, " already: checked where it lies, not copied again."});
      if (!J.Place_Known) Close_Skipped(J, Place);
      J.Joined = Place + Size;
      J.Place_Known = true;
      if (Whole_On) J.Whole_To = J.Joined;
      J.Met.push_back({Number, Place, Size, Met_As::Joined, true, R.Section_Sha});
      if (R.Offset + R.Length == R.Source_Size) {
        J.Have_Source_Sha = true;
        J.Source_Sha = R.Source_Sha;
      }
      return true;
    }
    // What the earlier run wrote from here on is written again.
    Resuming = Resuming && Place + Size <= Resume_Size;
    if (!J.Place_Known) Close_Skipped(J, Place);
    Seek(Target, Place);
    CheckIO();
    const bool Whole_On = !J.Whole_Stopped;
    if (Whole_On) Copy_Digest(Whole_Before, Whole);
    // Where every byte before the section was checked against its record, and the record names
    // the source's digest up to the section's end (the whole source's, for the last), the section
    // is checked through the whole file's digest, so that each byte is hashed once. The target is
    // read back behind the copy, and the check sums of what was written and what came back tell
    // whether it holds what went out.
    const bool Last = Checked && R.Offset + R.Length == R.Source_Size;
    const bool By_Whole =
        Checked && Whole_On && J.All_Checked && J.Whole_To == Place && (Last || R.Has_So_Far);
    Copy_Sums Sums;
    Section_Progress Progress;
    // Each record tells about how many sections the set has, as the split's sections went.
    if (Checked) Sections_About = Sections_Of_Set(R.Number - 1, R.Source_Size - R.Offset, R.Length);
    Progress_Begin(Progress, Size, false);
    Progress_Of_Set(Progress, Number, Sections_About);
    Copy_Run(Source, Target, Size, When_Full::Ends_Run,
             {Checked && !By_Whole ? &Section : nullptr, Whole_On ? &Whole : nullptr, &Sums},
             Progress);
    Progress_End(Progress);
    if (Sums.Written != Sums.Back) {
      Say_Target_Loses_Data(Target);
      if (Checked)
        Say({"Joining stopped: the joined file does not match the SHA-256 of ", J.Set.Source_Name,
             "."});
      J.Target_Loses_Data = true;
      return false;
    }
    bool Good = true;
    if (By_Whole) {
      Sha256 Up_To;
      Copy_Digest(Up_To, Whole);
      Sha256_Digest Up_To_End;
      Finish_Digest(Up_To, Up_To_End);
      Good = Up_To_End == (Last ? R.Source_Sha : R.So_Far_Sha);
    } else if (Checked) {
      Sha256_Digest Got;
      Finish_Digest(Section, Got);
      Good = Got == R.Section_Sha;
    }
    Damaged_Pending = false;
    if (!Good) {
      // Nothing of it stays joined: the target is cut back to where the section began; but where
      // the recovery sections can mend its damaged chunks, its bytes wait there for the answer.
      if (J.Set.Recovery_Count > 0) {
        Damaged = {Number, Place, Size, Met_As::Damaged, true, R.Section_Sha};
        Damaged_Pending = true;
      } else {
        Cut_File(Target, Place);
        CheckIO();
      }
      if (Whole_On) Copy_Digest(Whole, Whole_Before);
      Say({Entry, " is damaged: its bytes are not those its check file names."});
      return false;
    }
    if (!Checked) J.All_Checked = false;
    J.Joined = Place + Size;
    J.Place_Known = true;
    if (!J.Whole_Stopped) J.Whole_To = J.Joined;
    J.Met.push_back({Number, Place, Size, Met_As::Joined, Checked, R.Section_Sha});
    if (Checked && R.Offset + R.Length == R.Source_Size) {
      J.Have_Source_Sha = true;
      J.Source_Sha = R.Source_Sha;
    }
    return true;
  };

  // Section 1 skipped at its prompt, on a drive that holds another part of a set with recovery
  // sections: their number is known once a check file names the set.
  const int Expected_Recovery = Source.Fd < 0 ? Most_Recovery_Sections : 0;
  if (Source.Fd < 0) Note_Skip(J, 1, nullptr);
  bool Ask_Again = false;
  int Recovery_In = 0;
  bool Sections_Done = false;
  for (;;) {
    if (Source.Fd >= 0) {
      Ask_Again = !Single_De_Span();
      CloseFile(Source);
      CheckIO();
    }
    if (J.Target_Loses_Data || J.Target_Foreign) break;
    if (J.In_Set && J.Place_Known && J.Joined == J.Set.Source_Size && !Damaged_Pending) {
      Sections_Done = true;
      break;
    }
    Join_Choice Choice;
    Choice.Skip_Offered = Damaged_Pending || Offers_Skip(J, Expected_Recovery);
    Choice.Recovery_Set = J.In_Set ? J.Set.Recovery_Count > 0 : Expected_Recovery > 0;
    if (Ask_Again)
      Get_Span_File_Again(Source, Stop, &Choice);
    else
      Get_Next_Span_File(Source, Stop, &Choice);
    Ask_Again = false;
    if (Stop) break;
    if (Choice.Skipped) {
      Note_Skip(J, Section_Asked_For(), Damaged_Pending ? &Damaged : nullptr);
      Damaged_Pending = false;
      continue;
    }
    if (Choice.Recovery_In != 0) {
      // A recovery disk where a section was asked for: the sections' end, or too early.
      if (Recovery_Comes_After(J, Choice.Recovery_In, Section_Asked_For())) {
        Recovery_In = Choice.Recovery_In;
        Sections_Done = true;
        break;
      }
      Ask_Again = true;
    }
  }
  // A damaged section left unanswered is cut off again: nothing unchecked stays joined.
  if (Damaged_Pending) {
    Cut_File(Target, Damaged.Offset);
    CheckIO();
  }
  bool Rebuilt = true;
  if (Sections_Done && !J.Target_Loses_Data && (Has_Gaps(J) || Recovery_In != 0))
    Rebuilt = Rebuild_From_Recovery(Target, J, Whole, Recovery_In, Stop);
  // A file an earlier run left longer than the source is the source's length once it is whole.
  if (Sections_Done && Rebuilt && J.In_Set && FileSizeOf(Target) > J.Set.Source_Size) {
    Cut_File(Target, J.Set.Source_Size);
    CheckIO();
  }
  CloseFile(Target);
  CheckIO();
  OK = Rebuilt && Ended_Whole(J, Whole, Target);
}
