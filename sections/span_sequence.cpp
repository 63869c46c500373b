// Section file sequence and its disk prompts.
#include "sections/span_sequence.h"

#include <string>
#include <string_view>
#include <vector>

#include "platform/cut_off.h"
#include "platform/erase.h"
#include "platform/free_space.h"
#include "platform/io_check.h"
#include "platform/letter_case.h"
#include "platform/lookups.h"
#include "platform/say.h"
#include "platform/still_in_place.h"
#include "sections/check_files.h"
#include "sections/recovery_record.h"
#include "sections/section_lookups.h"
#include "sections/span_names.h"

namespace {

// One key read at a prompt, in upper case: the keys typed before it are dropped first.
char Fresh_Key(At_End_Of_Keys At_End) {
  while (KeyPressed()) ReadKey();
  return UpperCaseChar(ReadKey(At_End));
}

}  // namespace

bool Key_Answer(bool Offers_Quit) {
  const char Key = Fresh_Key(Offers_Quit ? At_End_Of_Keys::Quits : At_End_Of_Keys::Breaks);
  return Offers_Quit && Key == 'Q';
}

bool Nothing_There(uint16_t Error) {
  return Error == Error_File_Not_Found || Error == Error_Path_Not_Found ||
         Error == Error_Invalid_Drive || Error == Error_Drive_Not_Ready;
}

void Refuse_A_Folder_In_Use(uint16_t Error, const std::string& Name) {
  if (Error != Error_Lock_Violation) return;
  Say({"ERROR! The folder of '", Name, "' is in use by another VORN - Please wait for it."});
  Halt(1);
}

int64_t Sections_Of_Set(int64_t Done, int64_t Left, int64_t Per_Section) {
  if (Per_Section <= 0) return 0;
  return Done + Left / Per_Section + (Left % Per_Section != 0 ? 1 : 0);
}

void Tell_Next_Section(uint16_t Number) {
  if (Sections_About >= Number)
    Say({"Section ", Number, " of about ", Sections_About, " comes next."});
}

void Tell_Trouble(const std::string& Name) {
  if (std::string Trouble = Trouble_Of(Name); !Trouble.empty()) Say({Trouble});
}

void Out_User_Disk_Error(const std::string& Name) {
  Tell_Next_Section(Span_No);
  // The drive is looked at before the prompt: once it is out, the user may be changing the disk.
  if (!Name.empty()) Tell_Trouble(Name);
  Say({"ERROR! The disk cannot be accessed - Please check!!!"});
  Say({"       Press a key to continue."});
  Key_Answer(false);
}

void New_Span_File(Span_File& New_Target, Span_File& New_Check, Drive_Number T_Disk, bool& Stop) {
  // Numbers are never reused: a section 0 or a second section 1 would be joined in the wrong place.
  if (Span_No == Last_Span_No) {
    Stop = true;
    return;
  }
  Tell_Next_Section(static_cast<uint16_t>(Span_No + 1));
  Say({" Target Disk is now Full. Insert new disk."});
  Say({" Press <ENTER> to continue or press 'Q' to quit"});
  Stop = Key_Answer(true);
  ++Span_No;
  if (Stop) return;
  Create_Span_File(New_Target, New_Check, T_Disk);
}

std::string Shell_Word(const std::string& Name) {
  bool Plain = !Name.empty();
  for (char C : Name)
    if (!((C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') ||
          std::string_view("%+,-./:=@_").find(C) != std::string_view::npos))
      Plain = false;
  if (Plain) return Name;
  std::string Quoted = "'";
  for (char C : Name) Quoted += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Quoted + "'";
}

void Section_Begins(const Span_File& Section, const Span_File& Check) {
  Section_Underway(Section, Check,
                   Section.Name + " is cut off, not a whole section: vorn --resume " +
                       Shell_Word(Source_Name) + " " + Shell_Word(Target_Name) +
                       " goes on from it.");
}

namespace {

// Erases the section file just made on a disk that cannot take it with its check file, and says
// why: the disk error where the check file could not be made, else that the disk has no free
// space. An empty section file left on a full disk would be taken for this section by a later
// join, which would then skip the real one.
void Turn_Down_Disk(Span_File& New_Target, Span_File& New_Check, uint16_t Check_Error) {
  Erase_With_Check_File(New_Target, New_Check);
  if (Check_Error != Error_None && Check_Error != Error_Disk_Full) {
    Out_User_Disk_Error(Current_Span_Filename());
    return;
  }
  Tell_Next_Section(Span_No);
  Say({"Disk has no free space...........Press a key to continue."});
  Key_Answer(false);
}

}  // namespace

std::string Another_Split_Here() {
  // Only section files: a check file is read only under the folder's lock, which CreateFile takes.
  auto Held = [](uint16_t Number) {
    File_Id Id;
    const Presence Here = Plain_File_At(Span_Filename(Number), Id);
    // A file this run has open (its source) is never written over nor removed.
    return Here == Presence::Present && Is_Open(Id, false) ? Presence::Absent : Here;
  };
  const uint16_t Next = Span_No == Last_Span_No ? 0 : static_cast<uint16_t>(Span_No + 1);
  for (const uint16_t Number : {Span_No, Next}) {
    if (Number == 0) continue;
    switch (Held(Number)) {
      case Presence::Present:
        return "The disk holds " + Section_Entry(Number) + " of another split: this split " +
               (Number == Span_No ? "writes over it." : "removes it.");
      case Presence::Unknown:
        return "Whether the disk holds " + Section_Entry(Number) +
               " of another split cannot be told: it cannot be looked at.";
      case Presence::Absent:
        break;
    }
  }
  return "";
}

void Create_Span_File(Span_File& New_Target, Span_File& New_Check, Drive_Number T_Disk) {
  bool Got_OK = false;
  while (!Got_OK) {
    const std::string Another = Another_Split_Here();
    uint16_t Error = CreateFile(New_Target, Current_Span_Filename(), Name_Use::Section, [&] {
      if (!Another.empty()) Say({Another});
    });
    Refuse_A_Folder_In_Use(Error, Current_Span_Filename());
    if (Error != Error_None) {
      Out_User_Disk_Error(Current_Span_Filename());
      continue;
    }
    // The check file takes its place first, so that it never is the file that finds the disk full.
    uint16_t Check_Error = Make_Check_File(New_Check);
    Refuse_A_Folder_In_Use(Check_Error, Check_Filename(Span_No));
    Got_OK = Check_Error == Error_None && DiskFree(T_Disk, New_Target) > 0;
    if (!Got_OK) Turn_Down_Disk(New_Target, New_Check, Check_Error);
  }
  Section_Begins(New_Target, New_Check);
}

void New_Section_Disk(Span_File& New_Target, Span_File& New_Check, Drive_Number T_Disk,
                      bool& Stop) {
  Say({" Insert the disk for ", Section_Entry(Span_No), "."});
  Say({" Press <ENTER> to continue or press 'Q' to quit"});
  Stop = Key_Answer(true);
  if (!Stop) Create_Span_File(New_Target, New_Check, T_Disk);
}

void Make_First_Check_File(Span_File& Target, Span_File& Check, Drive_Number T_Disk) {
  uint16_t Check_Error = Make_Check_File(Check);
  Refuse_A_Folder_In_Use(Check_Error, Check_Filename(Span_No));
  // Section 1 is made without a look at the free space: a disk that is full gets an empty one.
  if (Check_Error == Error_None ||
      (Check_Error == Error_Disk_Full && DiskFree(T_Disk, Target) <= 0)) {
    if (Check_Error == Error_None) Section_Begins(Target, Check);
    return;
  }
  // Any other disk that cannot take the check file is turned down as for a later section: section
  // 1 without it would make its set one that a join cannot check.
  Turn_Down_Disk(Target, Check, Check_Error);
  Create_Span_File(Target, Check, T_Disk);
}

namespace {

// The entries of the files of these numbers, in order, for a line: one alone, two joined by
// "and", and a row of three or more as its first and last ("VORN3.SUB to VORN5.SUB"); rows and
// files apart are listed with commas, the last joined by "and".
std::string Entries_Of(const std::vector<uint16_t>& Numbers, std::string (*Entry)(uint16_t)) {
  std::vector<std::string> Items;
  for (size_t First = 0; First < Numbers.size();) {
    size_t Last = First;
    while (Last + 1 < Numbers.size() && Numbers[Last + 1] == Numbers[Last] + 1) ++Last;
    if (Last - First >= 2) {
      Items.push_back(Entry(Numbers[First]) + " to " + Entry(Numbers[Last]));
    } else {
      for (size_t I = First; I <= Last; ++I) Items.push_back(Entry(Numbers[I]));
    }
    First = Last + 1;
  }
  std::string Names;
  for (size_t I = 0; I < Items.size(); ++I)
    Names += (I == 0 ? "" : I + 1 == Items.size() ? " and " : ", ") + Items[I];
  return Names;
}

}  // namespace

bool Remove_Stale_Sections(const Span_File& Section) {
  // The numbers whose section files, and whose check files, went.
  std::vector<uint16_t> Sections, Checks;
  auto Tell_Removed = [&] {
    if (!Sections.empty())
      Say({"Removed ", Sections.size(),
           Sections.size() == 1 ? " stale section file" : " stale section files",
           " of an earlier split: ", Entries_Of(Sections, Section_Entry), "."});
    if (!Checks.empty())
      Say({"Removed ", Checks.size(),
           Checks.size() == 1 ? " stale check file" : " stale check files",
           " of an earlier split: ", Entries_Of(Checks, Check_Entry), "."});
  };
  // What of an earlier split cannot be removed would be joined in its place: the user must.
  auto Cannot_Remove = [&](const std::string& Name) {
    Tell_Removed();
    Say({"ERROR! ", Name, " of an earlier split cannot be removed - remove it before joining."});
    return false;
  };
  // Only where the section went, and only while its disk is still in the drive: a disk put in
  // since holds nothing of this split.
  const Place Where = Still_In_Place(Section);
  if (Where == Place::Changed) return true;
  if (Where == Place::Unknown)
    return Span_No == Last_Span_No || Cannot_Remove(Span_Filename(Span_No + 1));
  for (int Number = Span_No + 1; Number <= Last_Span_No; ++Number) {
    const uint16_t Next = static_cast<uint16_t>(Number);
    // A removal that fails is told as a file left behind, not as the run's failure.
    Own_Io_Result Removal;
    Erased Section_Erased = Erase_Beside(Section, Span_Filename(Next));
    if (Removal.Take() != Error_None) return Cannot_Remove(Span_Filename(Next));
    if (Section_Erased == Erased::Removed) Sections.push_back(Next);
    // A check file goes only when it reads as one, and only the very file read: anything else of
    // that name is the user's. One that cannot be read may be either.
    Check_Record Record;
    File_Id Read;
    Erased Check_Erased = Erased::Kept;
    if (Read_Check_File_Beside(Section, Next, Record, Read) == Check_Found::Record)
      Check_Erased = Erase_Beside(Section, Check_Filename(Next), &Read);
    if (Removal.Take() != Error_None) return Cannot_Remove(Check_Filename(Next));
    if (Check_Erased == Erased::Removed) Checks.push_back(Next);
    if (Section_Erased != Erased::Removed && Check_Erased != Erased::Removed) break;
  }
  Tell_Removed();
  return true;
}

Section_Answer Section_Key_Answer(bool Offers_Skip) {
  const char Key = Fresh_Key(At_End_Of_Keys::Quits);
  if (Key == 'Q') return Section_Answer::Quit;
  return Offers_Skip && Key == 'S' ? Section_Answer::Skip : Section_Answer::Go_On;
}

namespace {

// The recovery section that the drive holds where a section was looked for; 0 for none.
int Recovery_Section_Here() {
  for (int Number = 1; Number <= Most_Recovery_Sections; ++Number)
    if (Presence_At(Recovery_Filename(Number)) == Presence::Present) return Number;
  return 0;
}

// Asks for the disk with section Span_No, offering S where Choice does; true to look again.
bool Ask_For_Section(bool& Stop, Join_Choice* Choice) {
  if (Choice != nullptr && Choice->Offer != nullptr) Choice->Skip_Offered = Choice->Offer();
  const bool Offers_Skip = Choice != nullptr && Choice->Skip_Offered;
  Tell_Next_Section(Span_No);
  // A check skips a section to tell it missing; a join, for the recovery disks to rebuild.
  const Section_Answer Answer =
      Ask_For_Missing(Current_Span_Filename(),
                      " The spanned component " + std::to_string(Span_No) + " cannot be found.",
                      Section_Entry(Span_No),
                      Options.Check_Only ? ": the check then tells it missing."
                                         : ": the recovery disks can rebuild it.",
                      Offers_Skip);
  Stop = Answer == Section_Answer::Quit;
  if (Answer == Section_Answer::Skip) Choice->Skipped = true;
  return Answer == Section_Answer::Go_On;
}

}  // namespace

Section_Answer Ask_For_Missing(const std::string& Name, const std::string& Missing,
                               const std::string& Entry, const char* Skip_Why, bool Offers_Skip) {
  // Looked at before the prompt: once it is out, the user may be changing the disk.
  Tell_Trouble(Name);
  Say({Missing});
  Say({" Please insert the correct disk and press <ENTER> or press 'Q' to quit"});
  if (Offers_Skip) Say({"Press 'S' to skip ", Entry, Skip_Why});
  return Section_Key_Answer(Offers_Skip);
}

void Get_Next_Span_File(Span_File& New_Source, bool& Stop, Join_Choice* Choice) {
  Stop = false;
  if (Choice != nullptr) {
    Choice->Skipped = false;
    Choice->Recovery_In = 0;
  }
  // After section Last_Span_No the set has ended: numbers are never reused.
  if (Span_No == 0) {
    Stop = true;
    return;
  }
  for (;;) {
    // A join's first section is looked for where its name leads now: a folder typed without its
    // separator may only have come with the disk.
    if (Span_No == 1) Span_Dest_Path = Join_Prefix(Source_Name);
    uint16_t Error = OpenFile(New_Source, Current_Span_Filename(), Name_Use::Section);
    Refuse_A_Folder_In_Use(Error, Current_Span_Filename());
    if (Error == Error_None) break;
    if (Nothing_There(Error) && !Name_Too_Long(Current_Span_Filename())) {
      // A set with recovery sections may have come to them: the join tells.
      if (Choice != nullptr && (Choice->Skip_Offered || Choice->Recovery_Set))
        Choice->Recovery_In = Recovery_Section_Here();
      if (Choice != nullptr && Choice->Recovery_In != 0) break;
      if (!Ask_For_Section(Stop, Choice)) break;
    } else {
      Out_User_Disk_Error(Current_Span_Filename());
    }
  }
  ++Span_No;
}

void Get_Span_File_Again(Span_File& New_Source, bool& Stop, Join_Choice* Choice) {
  --Span_No;
  if (Choice != nullptr) {
    Choice->Skipped = false;
    Choice->Recovery_In = 0;
  }
  if (!Ask_For_Section(Stop, Choice)) {
    ++Span_No;
    return;
  }
  Get_Next_Span_File(New_Source, Stop, Choice);
}

uint16_t Section_Asked_For() {
  return static_cast<uint16_t>(Span_No - 1);
}

uint16_t Section_Just_Opened() {
  return Section_Asked_For();
}

Presence Section_After_Gap() {
  return Span_No == 0 ? Presence::Absent : Presence_At(Current_Span_Filename());
}
