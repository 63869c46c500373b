// Lookups through host names.
#include "platform/lookups.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error_numbers.h"
#include "platform/host_names.h"
#include "platform/inside/error_numbers.h"
#include "platform/inside/host_names.h"

namespace {

// Answers questions about names by turning each name into a host name and then asking the host
// what stands there; nothing is remembered between calls. This helper serves the callers for whom
// a name that cannot be converted and an empty place mean the same, since both come back as kind
// None. Where the difference matters, entry_at keeps them apart and gives its three-way answer to
// the Presence functions. Questions about a folder look at folder_of instead, so the entry itself
// need not exist.
Entry_Info look_up(std::string_view Name, bool Follow) {
  Host_Name Where;
  if (Host_Name_Of(Name, Where) != Error_None) return {};
  return look_at(Where, Follow);
}

}  // namespace

bool Identity_Of(std::string_view Name, File_Id& Id) {
  Entry_Info Info = look_up(Name, true);
  if (Info.Kind == Entry_Kind::None) return false;
  Id = Info.Id;
  return true;
}

bool Folder_Identity_Of(std::string_view Name, File_Id& Id) {
  Host_Name Where;
  if (Host_Name_Of(Name, Where) != Error_None) return false;
  Entry_Info Info = look_at(folder_of(Where), true);
  if (Info.Kind == Entry_Kind::None) return false;
  Id = Info.Id;
  return true;
}

bool Same_Entry(std::string_view Name_A, std::string_view Name_B) {
  Host_Name A, B;
  // The entry names are compared byte by byte, so "A.TXT" and "a.txt" count as different here even
  // in a folder that folds case.
  if (Host_Name_Of(Name_A, A) != Error_None || Host_Name_Of(Name_B, B) != Error_None ||
      last_component(A.Path) != last_component(B.Path))
    return false;
  Entry_Info Folder_A = look_at(folder_of(A), true), Folder_B = look_at(folder_of(B), true);
  // The kinds are tested first because two folders that cannot be reached may both carry the
  // default identity 0/0, which would compare as equal.
  return Folder_A.Kind != Entry_Kind::None && Folder_B.Kind != Entry_Kind::None &&
         Folder_A.Id == Folder_B.Id;
}

bool Is_Folder(std::string_view Name) {
  return look_up(Name, true).Kind == Entry_Kind::Folder;
}

bool Entry_Exists(std::string_view Name) {
  return look_up(Name, false).Kind != Entry_Kind::None;
}

namespace {

// What stands at Name, its last link not followed, into Info: Present for any entry, Absent where
// there is none (or no disk in the drive), Unknown where that cannot be told.
Presence entry_at(std::string_view Name, Entry_Info& Info) {
  Host_Name Where;
  uint16_t E = Host_Name_Of(Name, Where);
  if (E == Error_Invalid_Drive || E == Error_Drive_Not_Ready) return Presence::Absent;
  if (E != Error_None) return Presence::Unknown;
  Info = look_at(Where, false);
  if (Info.Kind != Entry_Kind::None) return Presence::Present;
  // look_at leaves its reason in errno, so no call that could change errno belongs between it and
  // this test.
  return nothing_there() ? Presence::Absent : Presence::Unknown;
}

}  // namespace

Presence Presence_At(std::string_view Name) {
  Entry_Info Info;
  return entry_at(Name, Info);
}

Presence Plain_File_At(std::string_view Name, File_Id& Id) {
  Entry_Info Info;
  const Presence Found = entry_at(Name, Info);
  // Id is overwritten whatever the answer, with a link's or folder's identity too, so it means a
  // plain file only along with Present.
  Id = Info.Id;
  if (Found == Presence::Present && Info.Kind != Entry_Kind::File) return Presence::Absent;
  return Found;
}

bool Folds_Case(std::string_view Name) {
  Host_Name Where;
  if (Host_Name_Of(Name, Where) != Error_None) return false;
  int Folder = open_name(folder_of(Where), O_PATH | O_DIRECTORY);
  if (Folder < 0) return false;
  bool Folds = folder_folds_case(Folder, last_component(Where.Path));
  close(Folder);
  return Folds;
}

bool Name_Too_Long(std::string_view Name) {
  Host_Name Where;
  if (Host_Name_Of(Name, Where) != Error_None) return false;
  // With O_NOFOLLOW a final link is not resolved, so an overlong target cannot be mistaken for an
  // overlong Name.
  int Fd = open_name(Where, O_PATH | O_NOFOLLOW);
  if (Fd >= 0) close(Fd);
  return Fd < 0 && errno == ENAMETOOLONG;
}

bool List_Folder(std::string_view Folder_Name,
                 const std::function<void(const std::string& Entry, const File_Id& Id)>& Visit) {
  Host_Name Where;
  if (Host_Name_Of(Folder_Name, Where) != Error_None) return false;
  int Fd = open_name(Where, O_RDONLY | O_DIRECTORY);
  if (Fd < 0) return false;
  DIR* Dir = fdopendir(Fd);
  if (Dir == nullptr) {
    // Fd belongs to Dir only once fdopendir succeeds; from then on closedir closes it.
    close(Fd);
    return false;
  }
  while (struct dirent* D = readdir(Dir)) {
    struct stat S;
    // An entry that vanishes between readdir and this call is passed over.
    if (fstatat(Fd, D->d_name, &S, AT_SYMLINK_NOFOLLOW) == 0) Visit(D->d_name, info_of(S).Id);
  }
  closedir(Dir);
  return true;
}
