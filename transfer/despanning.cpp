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

void De_Span(Span_File& Source, Span_File& Target, bool& OK, bool& User_Stop) {
  Buf_Type Buffer;
  // The digests of the section being joined, and of all that is joined (and as it was before the
  // section, should the section be cut off again).
  Sha256 Section, Whole, Whole_Before;
  if (!Sha256_Start(Section) || !Sha256_Start(Whole) || !Sha256_Start(Whole_Before))
    InOutRes = Error_General_Failure;
  CheckIO();
  // The set the check files name, once a section's check file has named it: from then on every
  // section is checked against it, and the join ends by itself at the source's end.
  bool In_Set = false;
  Check_Record Set;
  // A check file that is there but cannot be read still says that the set has them: the join is
  // then complete only when the whole file is checked.
  bool Has_Check_Files = false;
  int64_t Joined = 0;  // the bytes of the source joined so far
  bool Have_Source_Sha = false;
  Sha256_Digest Source_Sha;

  // Joins the section open in Source when it belongs where the join stands; false when it was
  // turned down (another set's, out of place, or damaged), with one line that says why.
  auto Single_De_Span = [&] {
    int64_t Size = FileSizeOf(Source);
    CheckIO();
    const uint16_t Number = static_cast<uint16_t>(Span_No - 1);
    const std::string Entry = Entry_Of_Name(Source.Name);
    Check_Record R;
    Check_Found Found = Read_Check_File(Number, R);
    if (Found != Check_Found::None) Has_Check_Files = true;
    bool Checked = Found == Check_Found::Record;
    if (!In_Set && Checked && R.Number == Number && R.Offset == Joined) {
      In_Set = true;
      Set = R;
    }
    if (In_Set && Checked) {
      bool Same_Set = std::equal(R.Set, R.Set + sizeof R.Set, Set.Set) &&
                      R.Source_Size == Set.Source_Size && R.Source_Name == Set.Source_Name;
      if (!Same_Set) {
        Say({"The disk holds section ", R.Number, " of ", R.Source_Name, " from another split."});
        return false;
      }
      if (R.Number != Number || R.Offset != Joined || R.Entry != Entry) {
        Say({"The disk holds section ", R.Number, " of ", R.Source_Name, ", not section ", Number,
             "."});
        return false;
      }
      if (Size != R.Length) {
        Say({Entry, " is damaged: it is not as long as its check file says."});
        return false;
      }
    } else if (Found != Check_Found::None || In_Set) {
      // Without a record it is joined only where it fits the rest of the set.
      if (In_Set && Size > Set.Source_Size - Joined) {
        Say({Entry, " cannot be checked, and is longer than the rest of ", Set.Source_Name, "."});
        return false;
      }
      Say({Entry, " could not be checked: its check file is ",
           Found == Check_Found::None ? "missing." : "unreadable."});
    }
    Sha256_Copy(Whole_Before, Whole);
    Copy_Run(Source, Target, Buffer, Size, When_Full::Ends_Run, {&Section, &Whole});
    Sha256_Digest Got = Sha256_Finish(Section);
    if (In_Set && Checked && !(Got == R.Section_Sha)) {
      // Nothing of it stays joined: the target is cut back to where the section began.
      Cut_File(Target, Joined);
      CheckIO();
      Sha256_Copy(Whole, Whole_Before);
      Say({Entry, " is damaged: its bytes are not those its check file names."});
      return false;
    }
    Joined += Size;
    if (In_Set && Checked && R.Offset + R.Length == R.Source_Size) {
      Have_Source_Sha = true;
      Source_Sha = R.Source_Sha;
    }
    return true;
  };

  for (;;) {
    bool Taken = Single_De_Span();
    CloseFile(Source);
    CheckIO();
    if (In_Set && Taken && Joined == Set.Source_Size) break;
    if (Taken)
      Get_Next_Span_File(Source, User_Stop);
    else
      Get_Span_File_Again(Source, User_Stop);
    if (User_Stop) break;
  }
  CloseFile(Target);
  CheckIO();
  if (In_Set) {
    if (Joined < Set.Source_Size) {
      Say({"Joining stopped: ", Joined, " of ", Set.Source_Size, " Bytes of ", Set.Source_Name,
           " are joined; ", Section_Entry(static_cast<uint16_t>(Span_No - 1)), " comes next."});
      return;
    }
    Sha256_Digest All = Sha256_Finish(Whole);
    if (!Have_Source_Sha || !(All == Source_Sha)) {
      Say({"Joining stopped: the joined file cannot be checked against the SHA-256 of ",
           Set.Source_Name, "."});
      return;
    }
    Say({"SHA-256 of ", Set.Source_Name, ": ", Hex_Of(All)});
    OK = true;
    return;
  }
  if (Has_Check_Files) {
    Say({"Joining stopped: the joined file cannot be checked against the SHA-256 of its source."});
    return;
  }
  // A Q at a section that is missing while the next one is there leaves a hole in the rebuilt
  // file, not its end.
  switch (Section_After_Gap()) {
    case Presence::Present:
      Say({"Joining stopped: ", Section_Entry(static_cast<uint16_t>(Span_No - 1)),
           " is missing, but ", Section_Entry(Span_No), " is there."});
      return;
    case Presence::Unknown:
      Say({"Joining stopped: ", Section_Entry(static_cast<uint16_t>(Span_No - 1)),
           " is missing, and whether ", Section_Entry(Span_No), " is there cannot be told."});
      return;
    case Presence::Absent:
      break;
  }
  OK = true;
}
