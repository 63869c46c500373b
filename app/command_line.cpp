// Command line and usage.
#include "app/command_line.h"

#include "platform/arguments.h"
#include "platform/io_check.h"
#include "state/program_state.h"

// Turns the arguments into two names and Span_Direction, which change only when a form is
// accepted; a refused line leaves them as they were. Arguments_Start must have run first.
void Process_Command_Line(std::string& Source, std::string& Dest, bool& All_OK) {
  auto Help = [&] {
    Say({"                                   VORN"});
    Say({"           Splits a large file up into manageable sections that"});
    Say({"             can be split (spanned) over several floppy disks."});
    Say({""});
  };
  auto Show_Format = [&] {
    Say({" Useage: VORN <Source File> <Destination> -> to span the files"});
    Say({"         VORN D <Source> <Destination>    -> to despan a spanned file"});
  };

  All_OK = false;
  if (ParamCount() == 3 && (ParamStr(1) == "D" || ParamStr(1) == "d")) {
    All_OK = true;
    Source = ParamStr(2);
    Dest = ParamStr(3);
    Span_Direction = Span_Direction_Type::Un_Span;
  } else {
    // The count alone decides here: "D x" splits a file named D, while "a b c" is refused.
    All_OK = ParamCount() == 2;
    if (All_OK) {
      Span_Direction = Span_Direction_Type::Make_Span;
      Source = ParamStr(1);
      Dest = ParamStr(2);
    }
  }
  if (!All_OK) {
    // A lone --help has already failed the count test, so it arrives here with All_OK false.
    if (ParamCount() == 0 || Asks_For_Help()) Help();
    Show_Format();
  }
}

bool Asks_For_Help() {
  return ParamCount() == 1 && (ParamStr(1) == "--help" || ParamStr(1) == "-h");
}

bool Asks_For_Version() {
  return ParamCount() == 1 && ParamStr(1) == "--version";
}
