// Recovery disks.
#include "sections/recovery_sequence.h"

#include <algorithm>

#include "platform/erase.h"
#include "platform/error_numbers.h"
#include "platform/free_space.h"
#include "platform/io_check.h"
#include "platform/say.h"
#include "sections/check_files.h"
#include "sections/recovery_record.h"
#include "sections/span_names.h"
#include "sections/span_sequence.h"
#include "state/program_state.h"

void New_Recovery_File(Span_File& Target, Span_File& Check, int Number, int Count, int64_t Length,
                       size_t Check_Size, Drive_Number T_Disk, const uint8_t (&Set)[16],
                       int Sections, bool& Stop) {
  const std::string Name = Recovery_Filename(Number);
  // Whether the disk of the file just created holds a section or another recovery section of the
  // set, by their check files: sticks swapped in one port share a device number, so only what a
  // disk holds tells it apart. A check file that cannot be read tells nothing.
  auto Holds_Part_Of_Set = [&] {
    Own_Io_Result Looks;
    bool Holds = false;
    for (int K = 1; K <= Sections && !Holds; ++K) {
      Check_Record R;
      File_Id Id;
      Holds =
          Read_Check_File_Beside(Target, static_cast<uint16_t>(K), R, Id) == Check_Found::Record &&
          std::equal(R.Set, R.Set + sizeof R.Set, Set);
    }
    for (int Q = 1; Q <= Count && !Holds; ++Q) {
      Recovery_Record R;
      Holds = Q != Number && Read_Recovery_Check_File_Beside(Target, Q, R) == Check_Found::Record &&
              std::equal(R.Set, R.Set + sizeof R.Set, Set);
    }
    return Holds;
  };
  // Both files go again, and the disk is asked for anew, with why.
  auto Give_Up_Disk = [&](std::initializer_list<Line_Piece> Why) {
    Erase_With_Check_File(Target, Check);
    Say(Why);
  };
  bool Ask = true;
  for (;;) {
    if (Ask) {
      Say({" Insert a new disk for recovery section ", Number, " of ", Count, "."});
      Say({" Press <ENTER> to continue or press 'Q' to quit"});
      Stop = Key_Answer(true);
      if (Stop) return;
    }
    Ask = true;
    uint16_t Error = CreateFile(Target, Name, Name_Use::Section);
    Refuse_A_Folder_In_Use(Error, Name);
    if (Error != Error_None) {
      // The disk error asks for its own key, and the same disk is tried again after it.
      Out_User_Disk_Error(Name);
      Ask = false;
      continue;
    }
    // A recovery section on a disk of the set would be lost with the section it should rebuild.
    if (Holds_Part_Of_Set()) {
      Give_Up_Disk(
          {"This disk holds a section of the set: a recovery section goes on a disk of "
           "its own."});
      continue;
    }
    Error = Make_Check_Place(Check, Recovery_Check_Filename(Number), Check_Size);
    Refuse_A_Folder_In_Use(Error, Recovery_Check_Filename(Number));
    if (Error != Error_None && Error != Error_Disk_Full) {
      EraseFile(Target);
      CheckIO();
      Out_User_Disk_Error(Name);
      Ask = false;
      continue;
    }
    if (Error == Error_Disk_Full || DiskFree(T_Disk, Target) < Length) {
      Give_Up_Disk(
          {"The disk has no room for recovery section ", Number, ": it takes ", Length, " Bytes."});
      continue;
    }
    return;
  }
}

void Get_Recovery_File(Span_File& F, int Number, int Count, bool Offers_Skip, bool Ask_First,
                       bool& Stop, bool& Skipped) {
  Stop = Skipped = false;
  const std::string Name = Recovery_Filename(Number);
  for (bool Look = !Ask_First;; Look = true) {
    if (Look) {
      const uint16_t Error = OpenFile(F, Name, Name_Use::Section);
      Refuse_A_Folder_In_Use(Error, Name);
      if (Error == Error_None) return;
      if (!Nothing_There(Error)) {
        Out_User_Disk_Error(Name);
        continue;
      }
    }
    const Section_Answer Answer =
        Ask_For_Missing(Name,
                        " The recovery section " + std::to_string(Number) + " of " +
                            std::to_string(Count) + " cannot be found.",
                        Recovery_Entry(Number),
                        Options.Check_Only ? ": the check then tells it missing."
                                           : ": another recovery disk may do.",
                        Offers_Skip);
    Stop = Answer == Section_Answer::Quit;
    Skipped = Answer == Section_Answer::Skip;
    if (Stop || Skipped) return;
  }
}
