// Section file sequence and its disk prompts.
#include "sections/span_sequence.h"

#include "platform/console.h"
#include "platform/io_check.h"
#include "sections/span_names.h"

namespace {

void Line(std::initializer_list<Line_Piece> Pieces) {
  WriteLine(Pieces);
  CheckIO();
}

// Keys typed before the prompt (during a copy, say) never answer it: they
// are dropped, then one key is read. True for Q or q where Q is offered.
bool Key_Answer(bool Offers_Quit) {
  while (KeyPressed()) ReadKey();
  char Key = ReadKey(Offers_Quit ? At_End_Of_Keys::Quits : At_End_Of_Keys::Breaks);
  return Offers_Quit && UpperCaseChar(Key) == 'Q';
}

}  // namespace

void Out_User_Disk_Error() {
  Line({"ERROR! The disk cannot be accessed - Please check!!!"});
  Line({"       Press a key to continue."});
  Key_Answer(false);
}

void New_Span_File(Span_File& New_Target, Drive_Number T_Disk, bool& Stop) {
  Line({" Target Disk is now Full. Insert new disk."});
  Line({" Press <ENTER> to continue or press 'Q' to quit"});
  Stop = Key_Answer(true);
  ++Span_No;
  if (Stop) return;
  bool Got_OK = false;
  while (!Got_OK) {
    Got_OK = CreateFile(New_Target, Current_Span_Filename()) == 0;
    if (!Got_OK) Out_User_Disk_Error();
    if (Got_OK && DiskFree(T_Disk, New_Target) <= 0) {
      // An empty section file left on a full disk would be taken for this
      // section by a later join, which would then skip the real one.
      EraseFile(New_Target);
      CheckIO();
      Line({"Disk has no free space...........Press a key to continue."});
      Key_Answer(false);
      Got_OK = false;
    }
  }
}

void Get_Next_Span_File(Span_File& New_Source, bool& Stop) {
  Stop = false;
  bool Is_OK = false;
  while (!Is_OK && !Stop) {
    Is_OK = OpenFile(New_Source, Current_Span_Filename()) == 0;
    if (!Is_OK) {
      Line({" The spanned component ", Span_No, " cannot be found."});
      Line({" Please insert the correct disk and press <ENTER> or press 'Q' to quit"});
      Stop = Key_Answer(true);
    }
  }
  ++Span_No;
}
