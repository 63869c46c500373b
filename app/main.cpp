// The program driver: banner, command line, names, the transfer, the end.
#include "app/command_line.h"
#include "platform/arguments.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/say.h"
#include "sections/open_names.h"
#include "state/program_state.h"
#include "transfer/despanning.h"
#include "transfer/set_check.h"
#include "transfer/spanning.h"

int main(int Argc, char** Argv) {
  Files_Start();
  Arguments_Start(Argc, Argv);
  Console_Start();
  // The help goes to standard output alone, for a pager: no banner on the console.
  if (Asks_For_Help()) Halt(Show_Full_Help() ? 0 : 1);
  if (Asks_For_Version()) {
    Say({"vorn ", VORN_VERSION});
    Halt(0);
  }

  Say({"Copyright (C) 2026 the VORN authors. Free to use, copy and change."});
  Say({">> VORN << Splits big files over small disks and joins them back."});
  Say({""});

  Process_Command_Line(Source_Name, Target_Name, Input_OK);
  if (!Input_OK) Halt(1);
  Check_FileNames(Source_Name, Target_Name, Source_File, Target_File, Target_Drive, Input_OK);
  if (!Input_OK) Halt(1);

  User_Stop = false;
  if (Options.Check_Only) {
    // A check says itself how it ended, and writes nothing to complete.
    Check_Set(Source_File, Completed_OK, User_Stop);
    Halt(Completed_OK ? 0 : 1);
  }
  if (Span_Direction == Span_Direction_Type::Make_Span)
    Create_Span(Source_File, Target_File, Check_File, Target_Drive, Completed_OK, User_Stop);
  else
    De_Span(Source_File, Target_File, Completed_OK, User_Stop);

  if (!Completed_OK) Halt(1);
  // A Ctrl-C that came while the last flush could not be broken off ends the run here: no
  // completion is claimed once a break is seen.
  Check_Break();
  Say({"File Successfully VORNned to specified area!"});
  Halt(0);
}
