// Erasing with unlinkat, in the folder the entry was found in.
#include "platform/erase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/cut_off.h"
#include "platform/inside/error_numbers.h"
#include "platform/inside/files.h"
#include "platform/inside/host_names.h"

// Works through the folder descriptor F holds, so a folder renamed in the meantime cannot turn the
// removal elsewhere. EraseFile takes out F's own entry and closes F last, because CloseFile gives
// up that descriptor; Erase_Beside takes out a neighbour and leaves F open. Both look at the
// entry, without following a link, before unlinkat.
void EraseFile(Span_File& F) {
  if (!must_be_open(F)) return;
  cut_off_erased(F);
  std::string Entry = last_component(F.Where.Path);
  struct stat S;
  // Only the entry that still is this very file goes.
  if (F.Created && fstatat(F.Folder_Fd, Entry.c_str(), &S, AT_SYMLINK_NOFOLLOW) == 0 &&
      info_of(S).Id == F.Id && unlinkat(F.Folder_Fd, Entry.c_str(), 0) != 0)
    fail_with_errno(Io_Kind::Other);
  CloseFile(F);
}

Erased Erase_Beside(const Span_File& F, std::string_view Name, const File_Id* Only) {
  if (!F.Created || F.Folder_Fd < 0) return Erased::Nothing_There;
  std::string Entry = Entry_Of_Name(Name);
  struct stat S;
  if (fstatat(F.Folder_Fd, Entry.c_str(), &S, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Erased::Nothing_There;
    fail_with_errno(Io_Kind::Other);
    return Erased::Kept;
  }
  // S describes a symbolic link itself, so Only is compared with the link and not with its target.
  if (!(S_ISREG(S.st_mode) || S_ISLNK(S.st_mode)) || Is_Open(info_of(S).Id, false) ||
      open_as_entry(F.Folder_Fd, Entry, false) || (Only != nullptr && !(info_of(S).Id == *Only)))
    return Erased::Kept;
  if (unlinkat(F.Folder_Fd, Entry.c_str(), 0) != 0) {
    fail_with_errno(Io_Kind::Other);
    return Erased::Kept;
  }
  return Erased::Removed;
}
