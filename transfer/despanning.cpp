// Despanning.
#include "transfer/despanning.h"

#include "platform/host_names.h"
#include "platform/io_check.h"
#include "platform/sha256.h"
#include "sections/check_files.h"
#include "sections/check_record.h"
#include "sections/span_names.h"
#include "sections/span_sequence.h"
#include "transfer/block_transfer.h"
#include "transfer/digests.h"

namespace {

// How far a join has come, and the set its check files name once one has named it: from then on
// every section is checked against it, and the join ends by itself at the source's end.
struct Join_State {
  bool In_Set = false;
  Check_Record Set;
  // A check file that is there but cannot be read still says that the set has them: the join is
  // then complete only when the whole file is checked.
  bool Has_Check_Files = false;
  int64_t Joined = 0;  // the bytes of the source joined so far
  bool Have_Source_Sha = false;
  Sha256_Digest Source_Sha;
};

// Whether section Number, the file Entry of Size bytes whose check file gave Found (and R), may be
// joined where the join stands; false, with one line that says why, when it is turned down
// (another set's, out of place, too long, or not as long as its record says). A section's record
// that fits where the join stands names the set, if none has yet.
bool May_Join(Join_State& J, Check_Found Found, const Check_Record& R, uint16_t Number,
              const std::string& Entry, int64_t Size) {
  const bool Checked = Found == Check_Found::Record;
  if (Found != Check_Found::None) J.Has_Check_Files = true;
  if (!J.In_Set && Checked && R.Number == Number && R.Offset == J.Joined) {
    J.In_Set = true;
    J.Set = R;
  }
  if (J.In_Set && Checked) {
    bool Same_Set = std::equal(R.Set, R.Set + sizeof R.Set, J.Set.Set) &&
                    R.Source_Size == J.Set.Source_Size && R.Source_Name == J.Set.Source_Name;
    if (!Same_Set) {
      Say({"The disk holds section ", R.Number, " of ", R.Source_Name, " from another split."});
      return false;
    }
    if (R.Number != Number || R.Offset != J.Joined || R.Entry != Entry) {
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
    if (J.In_Set && Size > J.Set.Source_Size - J.Joined) {
      Say({Entry, " cannot be checked, and is longer than the rest of ", J.Set.Source_Name, "."});
      return false;
    }
    Say({Entry, " could not be checked: its check file is ",
         Found == Check_Found::None ? "missing." : "unreadable."});
  }
  return true;
}

// The end of a join that has stopped: true when it holds the whole file. A set's join is whole
// when the source's size is reached and Whole matches the SHA-256 of the last check file; a join
// that met check files but no record to follow never is; one without check files is, unless a Q
// at a missing section left a hole before a section that is there. Otherwise one line says how it
// stopped.
bool Ended_Whole(const Join_State& J, Sha256& Whole) {
  const std::string Missing = Section_Entry(static_cast<uint16_t>(Span_No - 1));
  if (J.In_Set) {
    if (J.Joined < J.Set.Source_Size) {
      Say({"Joining stopped: ", J.Joined, " of ", J.Set.Source_Size, " Bytes of ",
           J.Set.Source_Name, " are joined; ", Missing, " comes next."});
      return false;
    }
    Sha256_Digest All = Sha256_Finish(Whole);
    if (!J.Have_Source_Sha || !(All == J.Source_Sha)) {
      Say({"Joining stopped: the joined file cannot be checked against the SHA-256 of ",
           J.Set.Source_Name, "."});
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

}  // namespace

void De_Span(Span_File& Source, Span_File& Target, bool& OK, bool& Stop) {
  Buf_Type Buffer;
  // The digests of the section being joined, and of all that is joined (and as it was before the
  // section, should the section be cut off again).
  Sha256 Section, Whole, Whole_Before;
  Start_Digest_Workers();
  if (!Sha256_Start(Section) || !Sha256_Start(Whole) || !Sha256_Start(Whole_Before))
    InOutRes = Error_General_Failure;
  CheckIO();
  Join_State J;

  // Joins the section open in Source when it belongs where the join stands; false when it was
  // turned down, with one line that says why.
  auto Single_De_Span = [&] {
    int64_t Size = FileSizeOf(Source);
    CheckIO();
    const uint16_t Number = static_cast<uint16_t>(Span_No - 1);
    const std::string Entry = Entry_Of_Name(Source.Name);
    Check_Record R;
    const Check_Found Found = Read_Check_File(Number, R);
    if (!May_Join(J, Found, R, Number, Entry, Size)) return false;
    const bool Checked = J.In_Set && Found == Check_Found::Record;
    Sha256_Copy(Whole_Before, Whole);
    Copy_Run(Source, Target, Buffer, Size, When_Full::Ends_Run, {&Section, &Whole});
    const Sha256_Digest Got = Sha256_Finish(Section);
    if (Checked && !(Got == R.Section_Sha)) {
      // Nothing of it stays joined: the target is cut back to where the section began.
      Cut_File(Target, J.Joined);
      CheckIO();
      Sha256_Copy(Whole, Whole_Before);
      Say({Entry, " is damaged: its bytes are not those its check file names."});
      return false;
    }
    J.Joined += Size;
    if (Checked && R.Offset + R.Length == R.Source_Size) {
      J.Have_Source_Sha = true;
      J.Source_Sha = R.Source_Sha;
    }
    return true;
  };

  for (;;) {
    bool Taken = Single_De_Span();
    CloseFile(Source);
    CheckIO();
    if (J.In_Set && Taken && J.Joined == J.Set.Source_Size) break;
    if (Taken)
      Get_Next_Span_File(Source, Stop);
    else
      Get_Span_File_Again(Source, Stop);
    if (Stop) break;
  }
  CloseFile(Target);
  CheckIO();
  OK = Ended_Whole(J, Whole);
}
