// Section lookups on the platform's lookups.
#include "sections/section_lookups.h"

#include "platform/console.h"
#include "platform/drives.h"
#include "platform/erasure_code.h"
#include "platform/host_names.h"
#include "platform/letter_case.h"
#include "platform/lookups.h"
#include "sections/check_files.h"
#include "sections/recovery_record.h"
#include "sections/span_names.h"

namespace {

std::string Upper(std::string S) {
  for (char& C : S) C = UpperCaseChar(C);
  return S;
}

// The number of the section file or check file that Entry, in upper case, names exactly; 0 for
// none.
int Number_Of_Entry(const std::string& Entry) {
  int Number = Number_In_Section_Name(Entry);
  if (Number > 0 && Entry == Section_Entry(static_cast<uint16_t>(Number))) return Number;
  Number = Number_In_Check_Name(Entry);
  if (Number > 0 && Entry == Check_Entry(static_cast<uint16_t>(Number))) return Number;
  return 0;
}

// The number of the section whose name Name spells in the folder of the sections: exactly, or in
// other letter case where that folder folds it; 0 when it spells none or lies in another folder.
int Section_Number_Spelled(const std::string& Name) {
  File_Id Here, Sections;
  if (!Folder_Identity_Of(Name, Here) || !Folder_Identity_Of(Span_Filename(1), Sections) ||
      !(Here == Sections))
    return 0;
  const std::string Entry = Entry_Of_Name(Name), First = Entry_Of_Name(Span_Filename(1));
  const std::string Lead = First.substr(0, First.size() - Section_Entry(1).size());
  if (!Upper(Entry).starts_with(Upper(Lead))) return 0;
  const std::string Rest = Upper(Entry).substr(Lead.size());
  int Number = Number_Of_Entry(Rest);
  if (Number == 0) return 0;
  if (Entry == Lead + Rest || Folds_Case(Name)) return Number;
  return 0;
}

// The prefix cut into the folder the names lead into (with its separator, or a bare drive; empty
// for the current folder) and what each entry of a set there begins with: "A:\\DIR" is the
// entries DIRVORNn.SUB of A:\\, "A:" those of A:.
void Prefix_Folder_And_Lead(std::string& Folder, std::string& Lead) {
  size_t Cut = Span_Dest_Path.find_last_of("\\/");
  if (Cut == std::string::npos && Drive_Of_Name(Span_Dest_Path) != 0) Cut = 1;
  Folder = Cut == std::string::npos ? "" : Span_Dest_Path.substr(0, Cut + 1);
  Lead = Span_Dest_Path.substr(Folder.size());
}

}  // namespace

int Section_Number_Of_File(const File_Id& Id, const std::string& Name) {
  std::string Folder, Lead;
  Prefix_Folder_And_Lead(Folder, Lead);
  int Found = 0;
  List_Folder(Folder.empty() ? "." : Folder,
              [&](const std::string& Entry, const File_Id& Entry_Id) {
                if (Found != 0 || !(Entry_Id == Id) || !Upper(Entry).starts_with(Upper(Lead)))
                  return;
                const std::string Rest = Upper(Entry).substr(Lead.size());
                int Number = Number_Of_Entry(Rest);
                if (Number == 0) return;
                // Spelled otherwise, it is that section only where the folder folds case.
                if (Entry == Lead + Rest || Folds_Case((Folder.empty() ? "" : Folder) + Entry))
                  Found = Number;
              });
  return Found != 0 ? Found : Section_Number_Spelled(Name);
}

bool Is_A_Section_File(const std::string& Name) {
  File_Id Id;
  if (Identity_Of(Name, Id) && Section_Number_Of_File(Id, Name) != 0) return true;
  if (Section_Number_Spelled(Name) != 0) return true;
  int Number = Number_In_Section_Name(Name);
  if (Number > 0 && Same_Entry(Name, Span_Filename(static_cast<uint16_t>(Number)))) return true;
  Number = Number_In_Check_Name(Name);
  return Number > 0 && Same_Entry(Name, Check_Filename(static_cast<uint16_t>(Number)));
}

std::string Join_Prefix(const std::string& Source) {
  bool Closed =
      !Source.empty() && (Source.back() == '/' || Source.back() == '\\' || Source.back() == ':');
  if (!Closed && Is_Folder(Source) && !Entry_Exists(Source + Section_Entry(1))) return Source + "/";
  return Source;
}

void Check_Files_Here(std::vector<int>& Sections, std::vector<int>& Recoveries) {
  Sections.clear();
  Recoveries.clear();
  std::string Folder, Lead;
  Prefix_Folder_And_Lead(Folder, Lead);
  List_Folder(Folder.empty() ? "." : Folder, [&](const std::string& Entry, const File_Id&) {
    if (!Entry.starts_with(Lead)) return;
    const std::string Rest = Entry.substr(Lead.size());
    if (int Number = Number_In_Check_Name(Rest);
        Number > 0 && Rest == Check_Entry(static_cast<uint16_t>(Number)))
      Sections.push_back(Number);
    for (int Number = 1; Number <= Most_Recovery_Sections; ++Number)
      if (Rest == Recovery_Check_Entry(Number)) Recoveries.push_back(Number);
  });
  std::sort(Sections.begin(), Sections.end());
  std::sort(Recoveries.begin(), Recoveries.end());
}

bool Recovery_Set_Here() {
  std::vector<int> Sections, Recoveries;
  Check_Files_Here(Sections, Recoveries);
  for (int Number : Recoveries) {
    Recovery_Record R;
    if (Read_Recovery_Check_File(Number, R) == Check_Found::Record) return true;
  }
  for (int Number : Sections) {
    Check_Record R;
    if (Number >= 2 && Read_Check_File(static_cast<uint16_t>(Number), R) == Check_Found::Record &&
        R.Recovery_Count > 0)
      return true;
  }
  return false;
}

uint16_t First_Section_Within(int64_t Size) {
  std::vector<int> Sections, Recoveries;
  Check_Files_Here(Sections, Recoveries);
  for (int Number : Sections) {
    Check_Record R;
    if (Number == 1 || (Read_Check_File(static_cast<uint16_t>(Number), R) == Check_Found::Record &&
                        R.Number == Number && R.Offset <= Size))
      return static_cast<uint16_t>(Number);
  }
  return 1;
}
