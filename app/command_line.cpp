// Command line and usage.
#include "app/command_line.h"

#include <string>

#include "platform/arguments.h"
#include "platform/say.h"
#include "sections/recovery_record.h"
#include "state/program_state.h"

namespace {

// The options before the names: "--name", "--name=value" or "--name value"; "--" ends them. Gives
// the index of the first name, and leaves in Wrong a line for the user about an option that cannot
// be taken (empty when all can).
int Take_Options(std::string& Wrong) {
  // A name's index counts from 1 as ParamStr does, so a result of ParamCount() + 1 means that no
  // name follows the options. The caller turns that into a count of zero names.
  int At = 1;
  // A filled Wrong ends the loop, so the user is told of the first bad option and later ones are
  // not looked at.
  while (At <= ParamCount() && Wrong.empty()) {
    const std::string& Arg = ParamStr(At);
    if (Arg == "--") return At + 1;
    if (!Arg.starts_with("--")) break;
    // Without an equals sign, find gives npos, and substr(0, npos) takes the whole argument as the
    // name.
    const size_t Equals = Arg.find('=');
    const std::string Name = Arg.substr(0, Equals);
    // Takes the text after the equals sign, which may be empty, or else the next argument, moving
    // At onto it so that the ++At below steps past both. The next argument is taken whatever it
    // looks like: in "--recovery --resume" the text is "--resume", which then fails the digit
    // test.
    auto Value = [&](std::string& Text) {
      if (Equals != std::string::npos) {
        Text = Arg.substr(Equals + 1);
        return true;
      }
      if (At + 1 > ParamCount()) return false;
      Text = ParamStr(++At);
      return true;
    };
    if (Name == "--help" || Name == "--version") {
      break;  // asked for alone (Asks_For_Help, Asks_For_Version), else a name like any other
    } else if (Name == "--recovery") {
      std::string Text;
      // One character is compared as a digit, which holds as long as Most_Recovery_Sections is at
      // most 9.
      const bool Number = Value(Text) && Text.size() == 1 && Text[0] >= '1' &&
                          Text[0] <= '0' + Most_Recovery_Sections;
      if (Number)
        Options.Recovery_Sections = Text[0] - '0';
      else
        Wrong = " The option --recovery takes a number of recovery sections, 1 to " +
                std::to_string(Most_Recovery_Sections) + ".";
    } else if (Name == "--resume" && Equals == std::string::npos) {
      Options.Resume = true;
    } else if (Name == "--check" && Equals == std::string::npos) {
      Options.Check_Only = true;
    } else if (Name == "--section") {
      std::string Text;
      // The order matters: length and digits are tested before std::stoi, which throws on text
      // without a number or one too large for an int. At most five digits reach it, so 99999 is
      // the largest. A leading zero is refused, which also rules out 0, the value that stands for
      // no section chosen.
      const bool Number = Value(Text) && !Text.empty() && Text.size() <= 5 && Text[0] != '0' &&
                          Text.find_first_not_of("0123456789") == std::string::npos &&
                          std::stoi(Text) <= Last_Span_No;
      if (Number)
        Options.Only_Section = static_cast<uint16_t>(std::stoi(Text));
      else
        Wrong = " The option --section takes the number of a section, 1 to " +
                std::to_string(Last_Span_No) + ".";
    } else {
      Wrong = " The option " + Name + " is not one of vorn's: vorn --help lists them.";
    }
    ++At;
  }
  return At;
}

// A line for options that cannot go together; empty when they can.
std::string Options_That_Clash() {
  // Counts the options that each choose a job; one or none may be set. Only_Section is 0 unless
  // --section was taken.
  const int Jobs =
      (Options.Resume ? 1 : 0) + (Options.Check_Only ? 1 : 0) + (Options.Only_Section > 0 ? 1 : 0);
  if (Jobs > 1)
    return " The options --resume, --section and --check each ask for a job of their own: give "
           "one.";
  // Jobs is 0 or 1 by now, so this catches --recovery beside a single job, as in "--recovery 2
  // --resume".
  if (Options.Recovery_Sections > 0 && Jobs > 0)
    return " The option --recovery is for a new split: one resumed, or a section written again, "
           "goes on as its set was split.";
  return "";
}

}  // namespace

// Options are settled first, then the names are counted to choose between check, join and split.
// Source, Dest and Span_Direction are written just in the branch that fits, so a check leaves Dest
// as it was.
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

  std::string Wrong;
  const int First = Take_Options(Wrong);
  // For "vorn --resume big.iso A:" ParamCount() is 3 and First is 2, which gives 2 names, and
  // Name(1) is ParamStr(2).
  const int Names = ParamCount() - First + 1;
  auto Name = [&](int I) -> const std::string& { return ParamStr(First + I - 1); };
  All_OK = false;
  // The clash test waits until the options were all taken, so it cannot replace a message about a
  // bad one.
  if (Wrong.empty()) Wrong = Options_That_Clash();
  if (!Wrong.empty()) {
    // An option that cannot be taken: nothing is done.
  } else if (Options.Check_Only) {
    // A check reads the sections under one name, and writes nothing.
    All_OK = Names == 1;
    if (All_OK) {
      Source = Name(1);
      Span_Direction = Span_Direction_Type::Un_Span;
    } else {
      Wrong = " A check is typed: vorn --check <Source>, the sections' drive or folder.";
    }
  } else if (Names == 3 && (Name(1) == "D" || Name(1) == "d")) {
    All_OK = true;
    Source = Name(2);
    Dest = Name(3);
    Span_Direction = Span_Direction_Type::Un_Span;
    // --resume may go with a join, these two may not. Options_That_Clash has already refused them
    // together, so exactly one is set here and the message names the right one.
    if (Options.Recovery_Sections > 0 || Options.Only_Section > 0) {
      All_OK = false;
      Wrong = Options.Recovery_Sections > 0
                  ? " The option --recovery is for a split: a join finds the recovery sections "
                    "itself."
                  : " The option --section is for a split: it writes one section again.";
    }
  } else {
    // Three names whose first is not D land here too and fail the count; Wrong then stays empty
    // and the usage lines alone are shown. Two names are a split even when the first is D.
    All_OK = Names == 2;
    if (All_OK) {
      Span_Direction = Span_Direction_Type::Make_Span;
      Source = Name(1);
      Dest = Name(2);
    }
  }
  if (!All_OK) {
    // The test is on the arguments, not on the names: "vorn --resume" gets the usage without the
    // help text.
    if (ParamCount() == 0) Help();
    Show_Format();
    if (!Wrong.empty()) Say({Wrong});
  }
}

// The count must be exactly one, so "vorn --help x" is not a call for help: Take_Options stops at
// --help and the two words become the names of a split.
bool Asks_For_Help() {
  return ParamCount() == 1 && (ParamStr(1) == "--help" || ParamStr(1) == "-h");
}

// The whole text is built first and handed over in one call, whose result tells main which exit
// status to give. The limit for --recovery comes from the same constant that Take_Options tests
// against.
bool Show_Full_Help() {
  const std::string Text =
      "                                   VORN\n"
      "           Splits a large file up into manageable sections that\n"
      "             can be split (spanned) over several floppy disks.\n"
      "\n"
      " Useage: VORN <Source File> <Destination> -> to span the files\n"
      "         VORN D <Source> <Destination>    -> to despan a spanned file\n"
      "\n"
      "Usage: vorn [OPTION]... SOURCE DESTINATION      split SOURCE over the disks\n"
      "       vorn [OPTION]... D SOURCE DESTINATION    join the sections back\n"
      "  vorn big.iso A:                  split big.iso over as many disks as it takes\n"
      "  vorn D A: restored.iso           join them back into restored.iso\n"
      "\n"
      "Options, before the names:\n"
      "  --recovery N    write N recovery sections (1 to " +
      std::to_string(Most_Recovery_Sections) +
      ") after the last section,\n"
      "                  each on a disk of its own; a join rebuilds lost sections\n"
      "                  from them\n"
      "  --resume        resume a stopped split or join\n"
      "  --section N     write section N of a split again, on its own\n"
      "  --check         check a set's sections against their check files without\n"
      "                  joining\n"
      "  --help          show this help and end\n"
      "  --version       show the version and end\n"
      "  --              end the options: what follows are names\n"
      "\n"
      "Drives: A: is the folder where the desktop mounts each stick (/media/USER or\n"
      "/run/media/USER), or the folder VORN_DRIVE_A names; B: to Z: are bound by\n"
      "VORN_DRIVE_B to VORN_DRIVE_Z. A host folder such as /media/usb works too.\n"
      "\n"
      "Check files: beside each section VORNn.SUB the split writes VORNn.SUM, its\n"
      "SHA-256 for sha256sum -c, with comment lines that name the split, the section's\n"
      "place and the source's size. A join checks each section against it.\n"
      "\n"
      "Exit status: 0 done; 1 not done (the last line says why); 255 Ctrl-C or a\n"
      "prompt that cannot be answered; any other number a file operation that failed.\n"
      "Everything else is in the manual: man vorn.\n";
  return Write_Standard_Output(Text);
}

bool Asks_For_Version() {
  return ParamCount() == 1 && ParamStr(1) == "--version";
}
