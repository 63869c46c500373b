// The set check.
#include "transfer/set_check.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/host_names.h"
#include "platform/io_check.h"
#include "platform/say.h"
#include "platform/sha256.h"
#include "sections/check_files.h"
#include "sections/check_record.h"
#include "sections/recovery_record.h"
#include "sections/recovery_sequence.h"
#include "sections/span_names.h"
#include "sections/span_sequence.h"
#include "transfer/digests.h"
#include "transfer/read_back.h"

namespace {

// The digest of the N bytes of F from its start, into D; its place in Also too (when not null).
// False when F cannot be read whole.
bool Digest_Of(const Span_File& F, int64_t N, Sha256& Into, Sha256* Also, Sha256_Digest& D) {
  const bool Read = Digest_Range(F, 0, N, Into, Also);
  Finish_Digest(Into, D);
  return Read;
}

}  // namespace

void Check_Set(Span_File& Source, bool& OK, bool& Stop) {
  Sha256 Section, Whole;
  Start_Digests();
  if (!Sha256_Start(Section) || !Sha256_Start(Whole)) InOutRes = Error_No_Digest;
  CheckIO();
  std::vector<std::string> Wrong;  // one line for each section that is not right
  bool In_Set = false;
  Check_Record Set;
  int64_t Checked_To = 0;  // the sections so far lie end to end up to here, the whole digest too
  bool In_Order = true;    // no section missing or out of its place so far
  bool Ask_Again = false;
  bool Have_Source_Sha = false;
  Sha256_Digest Source_Sha;
  for (;;) {
    if (Source.Fd >= 0) {
      const uint16_t Number = Section_Just_Opened();
      const std::string Entry = Entry_Of_Name(Source.Name);
      const int64_t Size = FileSizeOf(Source);
      CheckIO();
      Check_Record R;
      const Check_Found Found = Read_Check_File(Number, R);
      const bool Record = Found == Check_Found::Record;
      if (Record && !In_Set) {
        In_Set = true;
        Set = R;
      }
      const bool Same_Set = Record && Of_Same_Split(R, Set);
      Ask_Again = false;
      if (Record && !Same_Set) {
        Say({"The disk holds section ", R.Number, " of ", R.Source_Name, " from another split."});
        Ask_Again = true;
      } else if (Record && (R.Number != Number || R.Entry != Entry)) {
        Say({"The disk holds section ", R.Number, " of ", R.Source_Name, ", not section ", Number,
             "."});
        Ask_Again = true;
      } else {
        const bool Whole_On = In_Order && (!Record || R.Offset == Checked_To);
        Sha256_Digest Got;
        const bool Read = Digest_Of(Source, Size, Section, Whole_On ? &Whole : nullptr, Got);
        if (!Read)
          Wrong.push_back(Entry + " cannot be read from its disk.");
        else if (!Record)
          Wrong.push_back(Entry + " could not be checked: its check file is " +
                          (Found == Check_Found::None ? "missing." : "unreadable."));
        else if (Size != R.Length)
          Wrong.push_back(Entry + " is damaged: it is not as long as its check file says.");
        else if (!(Got == R.Section_Sha))
          Wrong.push_back(Entry + " is damaged: its bytes are not those its check file names.");
        In_Order = Whole_On && Read;
        Checked_To = Record ? R.Offset + R.Length : Checked_To + Size;
        if (Record && R.Offset + R.Length == R.Source_Size) {
          Have_Source_Sha = true;
          Source_Sha = R.Source_Sha;
        }
      }
      CloseFile(Source);
      CheckIO();
      if (!Ask_Again && In_Set && Checked_To >= Set.Source_Size && Record) break;
    }
    Join_Choice Choice;
    Choice.Skip_Offered = true;
    if (Ask_Again)
      Get_Span_File_Again(Source, Stop, &Choice);
    else
      Get_Next_Span_File(Source, Stop, &Choice);
    // A section turned down and then skipped is told missing once: the next prompt is the next
    // section's.
    Ask_Again = false;
    if (Stop) {
      Wrong.push_back(Section_Entry(Section_Asked_For()) + " and any after it were not checked.");
      break;
    }
    if (Choice.Skipped) {
      Wrong.push_back(Section_Entry(Section_Asked_For()) + " is missing.");
      In_Order = false;
    }
  }
  // The recovery sections, as their own check files name them.
  for (int Number = 1; !Stop && In_Set && Number <= Set.Recovery_Count; ++Number) {
    Span_File Recovery;
    bool Skipped = false;
    Get_Recovery_File(Recovery, Number, Set.Recovery_Count, true, false, Stop, Skipped);
    if (Stop || Skipped) {
      Wrong.push_back(Recovery_Entry(Number) +
                      (Stop ? " and any after it were not checked." : " is missing."));
      break;
    }
    Recovery_Record R;
    const bool Record = Read_Recovery_Check_File(Number, R) == Check_Found::Record &&
                        std::equal(R.Set, R.Set + sizeof R.Set, Set.Set);
    const int64_t Size = FileSizeOf(Recovery);
    CheckIO();
    Sha256_Digest Got;
    const bool Read = Digest_Of(Recovery, Size, Section, nullptr, Got);
    if (!Record)
      Wrong.push_back(Recovery_Entry(Number) +
                      " could not be checked: its check file is missing "
                      "or of another split.");
    else if (!Read || Size != R.Length + R.Digests_Length || !(Got == R.File_Sha))
      Wrong.push_back(Recovery_Entry(Number) +
                      " is damaged: its bytes are not those its check file names.");
    Close_Keeping_Error(Recovery);
  }
  // Each section right, and all of them laid end to end: the source's own digest.
  if (In_Set && In_Order && Wrong.empty() && Checked_To == Set.Source_Size) {
    Sha256_Digest All;
    Finish_Digest(Whole, All);
    if (!Have_Source_Sha || !(All == Source_Sha))
      Wrong.push_back("The sections do not make up " + Set.Source_Name +
                      ": their SHA-256 is not the one their check files name.");
  }
  if (!In_Set && !Stop)
    Wrong.push_back("No section has a check file: there is nothing to check the set against.");
  for (const std::string& Line : Wrong) Say({Line});
  OK = Wrong.empty() && In_Set;
  if (OK) Say({"The set of ", Set.Source_Name, " is whole and right."});
}
