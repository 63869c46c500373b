// Section lookups on the platform's lookups.
#include "sections/section_lookups.h"

#include "platform/console.h"
#include "platform/drives.h"
#include "platform/lookups.h"
#include "sections/span_names.h"

int Section_Number_Of_File(const File_Id& Id) {
  // The prefix is a folder and the start of the entries' names in it: "A:\\DIR" is the entries
  // DIRVORNn.SUB of A:\\, "A:" those of A:.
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
                int Number = Number_In_Section_Name(Rest);
                if (Number > 0 && Rest == Section_Entry(static_cast<uint16_t>(Number)))
                  Found = Number;
              });
  return Found;
}

bool Is_A_Section_File(const std::string& Name) {
  File_Id Id;
  if (Identity_Of(Name, Id) && Section_Number_Of_File(Id) != 0) return true;
  int Number = Number_In_Section_Name(Name);
  return Number > 0 && Same_Entry(Name, Span_Filename(static_cast<uint16_t>(Number)));
}

std::string Join_Prefix(const std::string& Source) {
  bool Closed =
      !Source.empty() && (Source.back() == '/' || Source.back() == '\\' || Source.back() == ':');
  if (!Closed && Is_Folder(Source) && !Entry_Exists(Source + Section_Entry(1))) return Source + "/";
  return Source;
}
