// Section file names.
#include "sections/span_names.h"

#include "platform/console.h"
#include "platform/drives.h"
#include "platform/files.h"

std::string Current_Span_Filename() {
  return Span_Filename(Span_No);
}

std::string Span_Filename(uint16_t Number) {
  return Span_Dest_Path + Section_Entry(Number);
}

std::string Section_Entry(uint16_t Number) {
  return Span_Name + std::to_string(Number) + Span_Ext;
}

int Section_Number_In(const std::string& Name) {
  const std::string Base = Span_Name, Ext = Span_Ext;
  if (Name.size() < Base.size() + 1 + Ext.size() || !Name.ends_with(Ext)) return 0;
  size_t End = Name.size() - Ext.size(), Start = End;
  while (Start > 0 && Name[Start - 1] >= '0' && Name[Start - 1] <= '9') --Start;
  // Numbers are written without leading zeros and never pass 65535.
  if (Start == End || End - Start > 5 || Name[Start] == '0') return 0;
  if (Start < Base.size() || Name.compare(Start - Base.size(), Base.size(), Base) != 0) return 0;
  int Number = std::stoi(Name.substr(Start, End - Start));
  return Number <= 65535 ? Number : 0;
}

int Section_Number_Of(const File_Id& Id) {
  // The prefix is a folder and the start of the entries' names in it:
  // "A:\\DIR" is the entries DIRVORNn.SUB of A:\\, "A:" those of A:.
  size_t Cut = Span_Dest_Path.find_last_of("\\/");
  if (Cut == std::string::npos && Drive_Of_Name(Span_Dest_Path) != 0) Cut = 1;
  const std::string Folder = Cut == std::string::npos ? "" : Span_Dest_Path.substr(0, Cut + 1);
  auto Upper = [](std::string S) {
    for (char& C : S) C = UpperCaseChar(C);
    return S;
  };
  const std::string Lead = Upper(Span_Dest_Path.substr(Folder.size()));
  int Found = 0;
  List_Folder(Folder.empty() ? "." : Folder,
              [&](const std::string& Entry, const File_Id& Entry_Id) {
                const std::string Name = Upper(Entry);
                if (Found != 0 || !(Entry_Id == Id) || !Name.starts_with(Lead)) return;
                const std::string Rest = Name.substr(Lead.size());
                int Number = Section_Number_In(Rest);
                if (Number > 0 && Rest == Section_Entry(static_cast<uint16_t>(Number)))
                  Found = Number;
              });
  return Found;
}

bool Is_A_Section_File(const std::string& Name) {
  File_Id Id;
  if (Identity_Of(Name, Id) && Section_Number_Of(Id) != 0) return true;
  int Number = Section_Number_In(Name);
  return Number > 0 && Same_Entry(Name, Span_Filename(static_cast<uint16_t>(Number)));
}

std::string Section_Prefix(Span_Direction_Type Mode, const std::string& Name) {
  if (Mode == Span_Direction_Type::Un_Span) {
    // A folder typed as for its split (vorn D /media/usb out) is that folder,
    // unless the name is a prefix of section files of its own.
    bool Closed =
        !Name.empty() && (Name.back() == '/' || Name.back() == '\\' || Name.back() == ':');
    if (!Closed && Is_Folder(Name) && !Entry_Exists(Name + Section_Entry(1))) return Name + "/";
    return Name;
  }
  // Only a backslash closes a destination: A: becomes A:\, /media/usb/ becomes /media/usb/\.
  if (!Name.empty() && Name.back() == '\\') return Name;
  return Name + "\\";
}
