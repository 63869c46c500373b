// Flushing with fsync, and syncfs where a folder cannot be opened.
#include "platform/flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

bool flush_folder(int Folder, int File) {
  int Dir = Folder >= 0 ? openat(Folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (Dir < 0 && File < 0) sync();
  if (Dir < 0) return File < 0 || syncfs(File) == 0;
  // Some file systems cannot flush a folder on its own; their files' entries are on the medium with
  // the files.
  bool OK = fsync(Dir) == 0 || errno == EINVAL;
  int E = errno;
  close(Dir);
  errno = E;
  return OK;
}

bool put_on_medium(int File, int Folder) {
  // The user is told to change the disk next: the bytes must be on it, not in the page cache.
  bool OK = fsync(File) == 0 && flush_folder(Folder, File);
  int E = errno;
  // On the medium now: nothing of it need stay in memory.
  if (OK) posix_fadvise(File, 0, 0, POSIX_FADV_DONTNEED);
  errno = E;
  return OK;
}
