// Erasing with unlinkat, in the folder the entry was found in.
#include "platform/erase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/flush.h"

void EraseFile(Span_File& F) {
  if (!must_be_open(F)) return;
  std::string Entry = entry_of(F.Where.Path);
  struct stat S;
  // Only the entry that still is this very file goes.
  if (F.Created && fstatat(F.Folder_Fd, Entry.c_str(), &S, AT_SYMLINK_NOFOLLOW) == 0 &&
      info_of(S).Id == F.Id && unlinkat(F.Folder_Fd, Entry.c_str(), 0) != 0)
    fail_with_errno(Io_Kind::Other);
  CloseFile(F);
}

Erased Erase_Entry(std::string_view Name) {
  Host_Name Where;
  if (Host_Name_Of(Name, Where) != Error_None) return Erased::Nothing_There;
  int Folder = open_name(folder_of(Where), O_PATH | O_DIRECTORY);
  if (Folder < 0) return Erased::Nothing_There;
  std::string Entry = entry_of(Where.Path);
  struct stat S;
  Erased Result = Erased::Kept;
  if (fstatat(Folder, Entry.c_str(), &S, AT_SYMLINK_NOFOLLOW) != 0) {
    Result = Erased::Nothing_There;
  } else if ((S_ISREG(S.st_mode) || S_ISLNK(S.st_mode)) && !Is_Open(info_of(S).Id, false)) {
    if (unlinkat(Folder, Entry.c_str(), 0) != 0) {
      fail_with_errno(Io_Kind::Other);
    } else {
      Result = Erased::Removed;
      if (!flush_folder(Folder, -1)) fail_with_errno(Io_Kind::Write);
    }
  }
  close(Folder);
  return Result;
}
