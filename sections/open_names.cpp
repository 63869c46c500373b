// Opening the names.
#include "sections/open_names.h"

#include "platform/drives.h"
#include "platform/io_check.h"
#include "platform/lookups.h"
#include "platform/say.h"
#include "sections/section_lookups.h"
#include "sections/span_names.h"
#include "sections/span_sequence.h"

void Check_FileNames(const std::string& S_Name, std::string T_Name, Span_File& Source,
                     Span_File& Target, Drive_Number& T_Disk, bool& Is_OK) {
  // The report, and after it why, where the user can mend that.
  auto Inform_Invalid_Name = [](const std::string& Name, const std::string& Why = "") {
    Say({"ERROR! The Filename '", Name, "' is invalid or cannot be found."});
    if (!Why.empty())
      Say({Why});
    else
      Tell_Trouble(Name);
  };
  // A prefix under which the last section's name is too long for the host would end the set
  // early: that section would count as missing.
  auto Longest_Name_Too_Long = [] { return Name_Too_Long(Span_Filename(Last_Span_No)); };

  bool OK = false;
  if (Span_Direction == Span_Direction_Type::Un_Span) {
    // The volume the target goes to is not where the sections are looked for, when a drive
    // folder holds it beside the stick with the sections.
    File_Id Target_Folder;
    if (Folder_Identity_Of(T_Name, Target_Folder))
      Remember_Volume(Target_Folder.Device, Drive_Of_Name(T_Name));
    // Section 1 is looked for under the prefix decided at each look (Get_Next_Span_File), so
    // that a disk put in at its prompt counts as if it had been in at the start.
    Span_Dest_Path = Join_Prefix(S_Name);
    Watch_Mount_Point(Span_Filename(1));
    bool Stop = Longest_Name_Too_Long();
    // A join that goes on keeps what the file being rebuilt holds, and may go on from the first
    // section on the disk in the drive whose place lies within it.
    if (!Stop && Options.Resume) {
      const uint16_t Error = Reopen_File(Target, T_Name);
      if (Error != Error_None && Error != Error_File_Not_Found) {
        Inform_Invalid_Name(T_Name);
        Is_OK = false;
        return;
      }
      if (Target.Fd >= 0) Span_No = First_Section_Within(FileSizeOf(Target));
      CheckIO();
    }
    if (!Stop) {
      // Where the drive holds another part of a set with recovery sections, section 1 may be
      // skipped for them to rebuild; a recovery disk alone in the drive asks for it again.
      // A check may skip it too, to tell it missing.
      Join_Choice Choice;
      Choice.Offer = Options.Check_Only ? nullptr : Recovery_Set_Here;
      Choice.Skip_Offered = Options.Check_Only || Recovery_Set_Here();
      Get_Next_Span_File(Source, Stop, &Choice);
      while (!Stop && Choice.Recovery_In != 0) Get_Span_File_Again(Source, Stop, &Choice);
    }
    OK = !Stop;
    // A check writes nothing: it has no target.
    if (OK && Options.Check_Only) {
      Is_OK = true;
      return;
    }
  } else {
    OK = OpenFile(Source, S_Name) == 0;
  }
  if (!OK) {
    Inform_Invalid_Name(S_Name);
    Close_Keeping_Error(Target);
    // "vorn D A:" is a join that lacks its target, more likely than a source named D.
    if (Span_Direction == Span_Direction_Type::Make_Span && (S_Name == "D" || S_Name == "d"))
      Say({"A join names the file to rebuild after the sections: vorn D ", Shell_Word(T_Name),
           " restored.iso"});
    Is_OK = false;
    return;
  }

  bool Splitting = Span_Direction == Span_Direction_Type::Make_Span;
  if (Splitting) {
    Span_Dest_Path = Split_Prefix(T_Name);
    T_Name = Current_Span_Filename();
    Watch_Mount_Point(T_Name);
    OK = !Longest_Name_Too_Long();
    // A source that is one of its destination's section files would be written over, or removed as
    // a stale section.
    if (int Number = Section_Number_Of_File(Source.Id, S_Name)) {
      T_Name = Span_Filename(static_cast<uint16_t>(Number));
      OK = false;
    }
  } else if (Is_A_Section_File(T_Name)) {
    Inform_Invalid_Name(T_Name, T_Name + " belongs to the set being joined.");
    Close_Keeping_Error(Source);
    Close_Keeping_Error(Target);
    Is_OK = false;
    return;
  }
  // A split that goes on, or writes one section again, makes its sections only once it knows
  // where they go.
  if (OK && Splitting && (Options.Resume || Options.Only_Section > 0)) {
    Target_Drive = Drive_Of_Name(T_Name);
    Is_OK = true;
    return;
  }
  if (OK && Target.Fd >= 0) {
    Target_Drive = Drive_Of_Name(T_Name);
    Is_OK = true;
    return;
  }
  if (OK) {
    const std::string Another = Splitting ? Another_Split_Here() : "";
    uint16_t Error =
        CreateFile(Target, T_Name, Splitting ? Name_Use::Section : Name_Use::Typed, [&] {
          if (!Another.empty()) Say({Another});
        });
    Refuse_A_Folder_In_Use(Error, T_Name);
    OK = Error == Error_None;
  }
  if (!OK) {
    Inform_Invalid_Name(T_Name);
    Close_Keeping_Error(Source);  // its close changes nothing for the user
  } else {
    T_Disk = Drive_Of_Name(T_Name);
  }
  Is_OK = OK;
}
