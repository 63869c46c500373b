// Files on Linux descriptors: opened and created with the checks that keep each one what it
// claims to be, flushed and closed; every system call's failure becomes an error number through
// Host_Error_Number.
#include "platform/files.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/drives.h"
#include "platform/flush.h"
#include "platform/folder_locks.h"
#include "platform/inside/error_numbers.h"
#include "platform/inside/files.h"
#include "platform/inside/host_names.h"
#include "platform/retry.h"

namespace {

void remember(const Span_File& F, int Folder, Name_Use Use) {
  Remember_Open(F.Id, F.Created, Drive_Of_Name(F.Name), identity_of_open_folder(Folder),
                last_component(F.Where.Path), !F.Created && Use == Name_Use::Typed);
}

void forget(const Span_File& F) {
  Forget_Open(F.Id, F.Created);
}

// Removes the symbolic link that stands at a host name; false when there is none or it cannot be
// removed.
bool remove_link(const Host_Name& Where) {
  int Folder = open_name(folder_of(Where), O_PATH | O_DIRECTORY);
  if (Folder < 0) return false;
  std::string Entry = last_component(Where.Path);
  struct stat S;
  bool Removed = fstatat(Folder, Entry.c_str(), &S, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISLNK(S.st_mode) && unlinkat(Folder, Entry.c_str(), 0) == 0;
  close(Folder);
  return Removed;
}

// Opened without blocking, so that a FIFO cannot hang the run; the flag is dropped again once the
// file is known to be a file. Gives the descriptor or the error number, negated.
int open_file_kind(const Host_Name& Where, int Flags, struct stat& S, bool Writing, Name_Use Use) {
  if (Use == Name_Use::Section) Flags |= O_NOFOLLOW;
  int Fd = open_name(Where, Flags | O_NONBLOCK, 0666);
  if (Fd < 0 && errno == ELOOP && Use == Name_Use::Section) {
    if (Writing && remove_link(Where)) {
      Fd = open_name(Where, Flags | O_NONBLOCK, 0666);
    } else if (look_at(Where, false).Kind == Entry_Kind::Link) {
      return -Error_Access_Denied;  // a link where a section should be
    } else {
      errno = ELOOP;  // links that loop on the way there
    }
  }
  if (Fd < 0) {
    int E = errno;
    // A FIFO without a reader refuses a writer with ENXIO: a file kind we refuse anyway, not a
    // drive that is not ready.
    if (E == ENXIO) {
      Entry_Kind Kind = look_at(Where, true).Kind;
      if (Kind != Entry_Kind::None && Kind != Entry_Kind::File) return -Error_Access_Denied;
    }
    return -Host_Error_Number(E, Io_Kind::Other);
  }
  if (fstat(Fd, &S) != 0) {
    int E = Host_Error_Number(errno, Io_Kind::Other);
    close(Fd);
    return -E;
  }
  bool Kind_OK = S_ISREG(S.st_mode) || (!Writing && Use == Name_Use::Typed && S_ISBLK(S.st_mode));
  if (!Kind_OK) {
    close(Fd);
    return -Error_Access_Denied;
  }
  if (int Status = fcntl(Fd, F_GETFL); Status >= 0) fcntl(Fd, F_SETFL, Status & ~O_NONBLOCK);
  return Fd;
}

// A file that reports no size yet has bytes (files of /proc and /sys): its size cannot be known, so
// neither can its sections' lengths.
bool size_unknown(int Fd, const struct stat& S) {
  unsigned char Byte;
  return S_ISREG(S.st_mode) && S.st_size == 0 && pread(Fd, &Byte, 1, 0) > 0;
}

// A FUSE volume writes a file through its daemon, whose own writes the kernel cannot be asked to
// start for this file: sync_file_range returns at once, and everything would wait in memory
// until the close. Such a file is flushed step by step instead.
bool flushed_in_steps(int Fd) {
  struct statfs Volume;
  return fstatfs(Fd, &Volume) == 0 && Volume.f_type == FUSE_SUPER_MAGIC;
}

}  // namespace

bool must_be_open(const Span_File& F) {
  if (F.Fd >= 0) return true;
  InOutRes = Error_File_Not_Open;
  return false;
}

void Files_Start() {
  for (int Fd = 0; Fd <= 2; ++Fd)
    if (fcntl(Fd, F_GETFD) < 0 && errno == EBADF) {
      // The lowest free descriptor is this one.
      int Null = open("/dev/null", O_RDWR);
      if (Null >= 0 && Null != Fd) close(Null);
    }
}

uint16_t OpenFile(Span_File& F, std::string_view Name, Name_Use Use) {
  Close_Keeping_Error(F);
  Host_Name Where;
  if (uint16_t E = Host_Name_Of(Name, Where)) return E;
  int Lock = Use == Name_Use::Section ? lock_folder(Where, false) : -1;
  if (Lock == -2) return Error_Lock_Violation;
  struct stat S = {};
  int Fd = open_file_kind(Where, O_RDONLY, S, false, Use);
  int Folder = Fd >= 0 ? open_name(folder_of(Where), O_PATH | O_DIRECTORY) : -1;
  File_Id Id = info_of(S).Id;
  uint16_t E = Fd < 0 ? static_cast<uint16_t>(-Fd) : uint16_t{Error_None};
  if (E == Error_None && Folder < 0) E = Host_Error_Number(errno, Io_Kind::Other);
  // A section that is the file being written would be read while it grows.
  bool Being_Written =
      Use == Name_Use::Section && E == Error_None &&
      (Is_Open(Id, true) || open_as_entry(Folder, last_component(Where.Path), true));
  if (E == Error_None && (Being_Written || size_unknown(Fd, S))) E = Error_Access_Denied;
  if (E == Error_None) {
    F = Span_File{Fd, -1, Lock, std::string(Name), Where, false, Id};
    remember(F, Folder, Use);
  } else {
    if (Fd >= 0) close(Fd);
    unlock_folder(Lock);
  }
  if (Folder >= 0) close(Folder);
  if (E != Error_None) return E;
  // A file of the run is read once, from its start to its end.
  posix_fadvise(Fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return Error_None;
}

namespace {

// CreateFile, and where Keep_Bytes the reopening of a file there is, its bytes kept.
uint16_t make_or_reopen(Span_File& F, std::string_view Name, Name_Use Use, bool Keep_Bytes,
                        const std::function<void()>& Before_Emptying) {
  Close_Keeping_Error(F);
  Host_Name Where;
  if (uint16_t E = Host_Name_Of(Name, Where)) return E;
  int Folder = open_name(folder_of(Where), O_PATH | O_DIRECTORY);
  if (Folder < 0) return Host_Error_Number(errno, Io_Kind::Other);
  int Lock = Use == Name_Use::Section ? lock_folder(Where, true) : -1;
  if (Lock == -2) {
    close(Folder);
    return Error_Lock_Violation;
  }
  struct stat S = {};
  // Opened without O_TRUNC: what it is must be known before it is emptied.
  int Fd = open_file_kind(Where, Keep_Bytes ? O_RDWR : O_RDWR | O_CREAT, S, true, Use);
  uint16_t E = Fd < 0 ? static_cast<uint16_t>(-Fd) : uint16_t{Error_None};
  File_Id Id = info_of(S).Id;
  if (E == Error_None &&
      (Is_Open(Id, false) || open_as_entry(Folder, last_component(Where.Path), false)))
    E = Error_Access_Denied;
  if (E == Error_None && !Keep_Bytes && Before_Emptying) Before_Emptying();
  if (E == Error_None && !Keep_Bytes && ftruncate(Fd, 0) != 0)
    E = Host_Error_Number(errno, Io_Kind::Write);
  if (E != Error_None) {
    if (Fd >= 0) close(Fd);
    unlock_folder(Lock);
    close(Folder);
    return E;
  }
  if (Use == Name_Use::Section) stay_in_folder(Lock);
  F = Span_File{Fd, Folder, Lock, std::string(Name), Where, true, Id};
  F.Flushed_In_Steps = flushed_in_steps(Fd);
  remember(F, Folder, Use);
  return Error_None;
}

}  // namespace

uint16_t CreateFile(Span_File& F, std::string_view Name, Name_Use Use,
                    const std::function<void()>& Before_Emptying) {
  return make_or_reopen(F, Name, Use, false, Before_Emptying);
}

uint16_t Reopen_File(Span_File& F, std::string_view Name) {
  return make_or_reopen(F, Name, Name_Use::Typed, true, {});
}

Beside Read_Beside(const Span_File& F, std::string_view Name, size_t Most, std::string& Text,
                   File_Id& Id) {
  if (!F.Created || F.Folder_Fd < 0) return Beside::Nothing;
  const std::string Entry = Entry_Of_Name(Name);
  // Without blocking, so that a FIFO cannot hang the run.
  int Fd = openat(F.Folder_Fd, Entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (Fd < 0 && errno == ENOENT) return Beside::Nothing;
  if (Fd < 0 && errno == ELOOP) return Beside::Other;
  struct stat S;
  if (Fd < 0 || fstat(Fd, &S) != 0) {
    fail_with_errno(Io_Kind::Other);
    if (Fd >= 0) close(Fd);
    return Beside::Failed;
  }
  Beside Found = S_ISREG(S.st_mode) && S.st_size >= 0 && static_cast<uint64_t>(S.st_size) <= Most
                     ? Beside::Text
                     : Beside::Other;
  Id = info_of(S).Id;
  // One byte past Most tells a file that has grown since it was looked at.
  Text.assign(Found == Beside::Text ? Most + 1 : 0, '\0');
  bool Refused = false;
  // From its start, read by read after read: the file was just opened.
  const size_t Got = read_all_at(
      Text.data(), Text.size(), 0,
      [&](unsigned char* Into, size_t Count, int64_t) { return read(Fd, Into, Count); }, Refused);
  if (Refused) {
    fail_with_errno(Io_Kind::Read);
    Found = Beside::Failed;
  }
  close(Fd);
  Text.resize(Got);
  if (Found == Beside::Text && Got > Most) Found = Beside::Other;
  return Found;
}

void FlushFile(Span_File& F) {
  if (!must_be_open(F)) return;
  if (F.Created && !put_on_medium(F.Fd, F.Folder_Fd)) {
    fail_with_errno(Io_Kind::Write);
    note_failure(F.Name, "flushing");
  }
}

void CloseFile(Span_File& F) {
  if (!must_be_open(F)) return;
  if (F.Created) {
    if (!put_on_medium(F.Fd, F.Folder_Fd)) {
      fail_with_errno(Io_Kind::Write);
      note_failure(F.Name, "flushing");
    }
    close(F.Folder_Fd);
    F.Folder_Fd = -1;
  }
  forget(F);
  if (close(F.Fd) != 0 && errno != EINTR && InOutRes == 0) {
    fail_with_errno(F.Created ? Io_Kind::Write : Io_Kind::Other);
    note_failure(F.Name, "closing");
  }
  F.Fd = -1;
  unlock_folder(F.Lock);
}

void Close_Keeping_Error(Span_File& F) {
  if (F.Fd < 0) return;
  const Own_Io_Result Close;
  CloseFile(F);
}
