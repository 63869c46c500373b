// Files and volumes on Linux: every system call's failure becomes an error
// number through Host_Error_Number.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/drives.h"
#include "platform/error_numbers.h"
#include "platform/open_files.h"

namespace {

void Remember(const Span_File& F) {
  Remember_Open(F.Id, F.Written, Drive_Of_Name(F.Name));
}

void Forget(const Span_File& F) {
  Forget_Open(F.Id, F.Written);
}

File_Id Id_Of(const struct stat& S) {
  return {static_cast<uint64_t>(S.st_dev), static_cast<uint64_t>(S.st_ino)};
}

void Fail(Io_Kind Kind) {
  InOutRes = Host_Error_Number(errno, Kind);
}

// Every operation on a file but opening needs it open: 103 otherwise.
bool Must_Be_Open(const Span_File& F) {
  if (F.Fd >= 0) return true;
  InOutRes = Error_File_Not_Open;
  return false;
}

// Closes a descriptor of the platform's own, keeping errno for the caller.
void Close_Fd(int Fd) {
  int E = errno;
  close(Fd);
  errno = E;
}

std::string Directory_Of(const std::string& Path) {
  size_t Slash = Path.find_last_of('/');
  if (Slash == std::string::npos) return ".";
  if (Slash == 0) return "/";
  return Path.substr(0, Slash);
}

// The last component of a path, the name within its directory.
std::string Entry_Of(const std::string& Path) {
  size_t Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// Where the kernel has no openat2, a name on a drive is walked one folder at
// a time: ".." is taken off the name first (stopping at the root), and no
// link is followed at all, so nothing can lead off the drive.
int Walk_Inside(int Root, const std::string& Path, int Flags, mode_t Mode) {
  std::vector<std::string> Parts;
  size_t Start = 0;
  while (Start <= Path.size()) {
    size_t End = Path.find('/', Start);
    if (End == std::string::npos) End = Path.size();
    std::string Part = Path.substr(Start, End - Start);
    if (Part == "..") {
      if (!Parts.empty()) Parts.pop_back();
    } else if (!Part.empty() && Part != ".") {
      Parts.push_back(Part);
    }
    Start = End + 1;
  }
  if (Parts.empty()) return openat(Root, ".", Flags | O_NOFOLLOW, Mode);
  struct stat Root_Stat, Step_Stat;
  if (fstat(Root, &Root_Stat) != 0) return -1;
  int Dir = fcntl(Root, F_DUPFD_CLOEXEC, 0);
  for (size_t I = 0; Dir >= 0 && I + 1 < Parts.size(); ++I) {
    int Next = openat(Dir, Parts[I].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    Close_Fd(Dir);
    Dir = Next;
    if (Dir >= 0 && (fstat(Dir, &Step_Stat) != 0 || Step_Stat.st_dev != Root_Stat.st_dev)) {
      Close_Fd(Dir);
      errno = EXDEV;
      return -1;
    }
  }
  if (Dir < 0) return -1;
  int Fd = openat(Dir, Parts.back().c_str(), Flags | O_NOFOLLOW, Mode);
  Close_Fd(Dir);
  return Fd;
}

// Opens Path inside the drive folder Root as if Root were the top of the
// tree: no step leaves the drive's volume, ".." stops at its root, and links
// resolve inside it.
bool Walk_Always = false;

int Open_Inside(int Root, const std::string& Path, int Flags, mode_t Mode) {
  if (Walk_Always) return Walk_Inside(Root, Path, Flags, Mode);
  struct open_how How = {};
  How.flags = static_cast<uint64_t>(Flags);
  How.mode = (Flags & O_CREAT) ? Mode : 0;
  How.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
  long Fd = syscall(SYS_openat2, Root, Path.empty() ? "." : Path.c_str(), &How, sizeof How);
  if (Fd >= 0 || errno != ENOSYS) return static_cast<int>(Fd);
  return Walk_Inside(Root, Path, Flags, Mode);
}

// Opens a host name as open(2) would, or -1 with errno.
int Open_Name(const Host_Name& Where, int Flags, mode_t Mode = 0) {
  Flags |= O_CLOEXEC;
  if (Where.Root.empty()) return open(Where.Path.c_str(), Flags, Mode);
  int Root = open(Where.Root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (Root < 0) return -1;
  int Fd = Open_Inside(Root, Where.Path, Flags, Mode);
  Close_Fd(Root);
  return Fd;
}

// The folder that holds the entry a host name ends in.
Host_Name Folder_Of(const Host_Name& Where) {
  return {Where.Root, Directory_Of(Where.Path)};
}

// The status of what stands at a host name: its last link not followed
// unless Follow. False with errno when nothing can be seen there.
bool Stat_Name(const Host_Name& Where, bool Follow, struct stat& S) {
  int Fd = Open_Name(Where, O_PATH | (Follow ? 0 : O_NOFOLLOW));
  if (Fd < 0) return false;
  bool OK = fstat(Fd, &S) == 0;
  Close_Fd(Fd);
  return OK;
}

// Removes the symbolic link that stands at a host name; false when there is
// none or it cannot be removed.
bool Remove_Link(const Host_Name& Where) {
  int Folder = Open_Name(Folder_Of(Where), O_PATH | O_DIRECTORY);
  if (Folder < 0) return false;
  std::string Entry = Entry_Of(Where.Path);
  struct stat S;
  bool Removed = fstatat(Folder, Entry.c_str(), &S, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISLNK(S.st_mode) && unlinkat(Folder, Entry.c_str(), 0) == 0;
  Close_Fd(Folder);
  return Removed;
}

// Writes a folder's entries to its medium: the folder itself where it can be
// opened for that (it may lack read permission, or no descriptor be left),
// else the whole volume that holds File, or with no File every volume.
bool Flush_Folder(int Folder, int File) {
  int Dir = Folder >= 0 ? openat(Folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (Dir < 0 && File < 0) sync();
  if (Dir < 0) return File < 0 || syncfs(File) == 0;
  // Some file systems cannot flush a folder on its own; their files' entries
  // are on the medium with the files.
  bool OK = fsync(Dir) == 0 || errno == EINVAL;
  Close_Fd(Dir);
  return OK;
}

// Opened without blocking, so that a FIFO cannot hang the run; the flag is
// dropped again once the file is known to be a file. Gives the descriptor or
// the error number, negated.
int Open_File_Kind(const Host_Name& Where, int Flags, struct stat& S, bool Writing, Name_Use Use) {
  if (Use == Name_Use::Section) Flags |= O_NOFOLLOW;
  int Fd = Open_Name(Where, Flags | O_NONBLOCK, 0666);
  if (Fd < 0 && errno == ELOOP && Use == Name_Use::Section) {
    if (Writing && Remove_Link(Where)) {
      Fd = Open_Name(Where, Flags | O_NONBLOCK, 0666);
    } else if (Stat_Name(Where, false, S) && S_ISLNK(S.st_mode)) {
      return -Error_Access_Denied;  // a link where a section should be
    } else {
      errno = ELOOP;  // links that loop on the way there
    }
  }
  if (Fd < 0) {
    int E = errno;
    // A FIFO without a reader refuses a writer with ENXIO: a file kind we
    // refuse anyway, not a drive that is not ready.
    if (E == ENXIO && Stat_Name(Where, true, S) && !S_ISREG(S.st_mode)) return -Error_Access_Denied;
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

// A file that reports no size yet has bytes (files of /proc and /sys): its
// size cannot be known, so neither can its sections' lengths.
bool Size_Unknown(int Fd, const struct stat& S) {
  unsigned char Byte;
  return S_ISREG(S.st_mode) && S.st_size == 0 && pread(Fd, &Byte, 1, 0) > 0;
}

bool May_Use_Reserved_Blocks() {
  if (geteuid() == 0) return true;
  __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct Data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &Header, Data) != 0) return false;
  return (Data[CAP_SYS_RESOURCE / 32].effective & (1U << (CAP_SYS_RESOURCE % 32))) != 0;
}

}  // namespace

void Resolve_By_Walking(bool On) {
  Walk_Always = On;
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
  struct stat S = {};
  int Fd = Open_File_Kind(Where, O_RDONLY, S, false, Use);
  if (Fd < 0) return static_cast<uint16_t>(-Fd);
  // A section that is the file being written would be read while it grows.
  if ((Use == Name_Use::Section && Is_Open(Id_Of(S), true)) || Size_Unknown(Fd, S)) {
    close(Fd);
    return Error_Access_Denied;
  }
  F = Span_File{Fd, -1, std::string(Name), Where, false, Id_Of(S)};
  Remember(F);
  // A file of the run is read once, from its start to its end.
  posix_fadvise(Fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return Error_None;
}

uint16_t CreateFile(Span_File& F, std::string_view Name, Name_Use Use) {
  Close_Keeping_Error(F);
  Host_Name Where;
  if (uint16_t E = Host_Name_Of(Name, Where)) return E;
  int Folder = Open_Name(Folder_Of(Where), O_PATH | O_DIRECTORY);
  if (Folder < 0) return Host_Error_Number(errno, Io_Kind::Other);
  struct stat S = {};
  // Opened without O_TRUNC: what it is must be known before it is emptied.
  int Fd = Open_File_Kind(Where, O_WRONLY | O_CREAT, S, true, Use);
  uint16_t E = Fd < 0 ? static_cast<uint16_t>(-Fd) : uint16_t{Error_None};
  if (E == Error_None && Is_Open(Id_Of(S), false)) E = Error_Access_Denied;
  if (E == Error_None && ftruncate(Fd, 0) != 0) E = Host_Error_Number(errno, Io_Kind::Write);
  if (E != Error_None) {
    if (Fd >= 0) close(Fd);
    close(Folder);
    return E;
  }
  F = Span_File{Fd, Folder, std::string(Name), Where, true, Id_Of(S)};
  Remember(F);
  return Error_None;
}

void ReadExact(Span_File& F, void* Buffer, size_t N) {
  if (!Must_Be_Open(F)) return;
  auto* P = static_cast<unsigned char*>(Buffer);
  while (N > 0) {
    ssize_t Got = read(F.Fd, P, N);
    if (Got < 0 && errno == EINTR) continue;
    if (Got < 0) return Fail(Io_Kind::Read);
    if (Got == 0) {
      InOutRes = Error_Read_Past_End;
      return;
    }
    P += Got;
    N -= static_cast<size_t>(Got);
  }
}

size_t WriteExact(Span_File& F, const void* Buffer, size_t N) {
  if (!Must_Be_Open(F)) return 0;
  const auto* P = static_cast<const unsigned char*>(Buffer);
  size_t Taken = 0;
  while (Taken < N) {
    ssize_t Put = write(F.Fd, P + Taken, N - Taken);
    if (Put < 0 && errno == EINTR) continue;
    if (Put < 0) {
      Fail(Io_Kind::Write);
      break;
    }
    if (Put == 0) {  // a medium that takes nothing more is full
      InOutRes = Error_Disk_Full;
      break;
    }
    Taken += static_cast<size_t>(Put);
  }
  return Taken;
}

Kernel_Copy Copy_In_Kernel(Span_File& Source, Span_File& Target, int64_t N) {
  Kernel_Copy Copy;
  if (!Must_Be_Open(Source) || !Must_Be_Open(Target)) return Copy;
  while (Copy.Moved < N) {
    ssize_t Put = sendfile(Target.Fd, Source.Fd, nullptr, static_cast<size_t>(N - Copy.Moved));
    if (Put > 0) {
      Copy.Moved += Put;
      continue;
    }
    if (Put == 0) {
      InOutRes = Error_Read_Past_End;
    } else if (errno == EINTR || errno == EAGAIN) {
      if (Copy.Moved > 0) break;  // a signal: let the caller see to it
      continue;
    } else if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
      InOutRes = Error_Disk_Full;
    } else if (Copy.Moved == 0 && (errno == EINVAL || errno == ENOSYS || errno == EXDEV ||
                                   errno == EOPNOTSUPP || errno == ESPIPE)) {
      Copy.Refused = true;
    } else {
      Copy.Failed = true;
    }
    break;
  }
  return Copy;
}

void Write_Behind(Span_File& F) {
  if (!Must_Be_Open(F)) return;
  off_t End = lseek(F.Fd, 0, SEEK_CUR);
  if (End < 0) return Fail(Io_Kind::Other);
  // A file system that cannot do this leaves it all to the flush at close.
  auto Unsupported = [] { return errno == EINVAL || errno == ESPIPE || errno == ENOSYS; };
  if (End > F.Started_To) {
    if (sync_file_range(F.Fd, F.Started_To, End - F.Started_To, SYNC_FILE_RANGE_WRITE) != 0 &&
        !Unsupported())
      return Fail(Io_Kind::Write);
  }
  if (F.Started_To > F.Waited_To) {
    constexpr unsigned Wait_For_All =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    if (sync_file_range(F.Fd, F.Waited_To, F.Started_To - F.Waited_To, Wait_For_All) != 0 &&
        !Unsupported())
      return Fail(Io_Kind::Write);
    posix_fadvise(F.Fd, F.Waited_To, F.Started_To - F.Waited_To, POSIX_FADV_DONTNEED);
    F.Waited_To = F.Started_To;
  }
  F.Started_To = End;
}

void Cut_File(Span_File& F, int64_t Size) {
  if (!Must_Be_Open(F)) return;
  if (ftruncate(F.Fd, Size) != 0 || lseek(F.Fd, Size, SEEK_SET) < 0) Fail(Io_Kind::Write);
  if (F.Started_To > Size) F.Started_To = Size;
  if (F.Waited_To > Size) F.Waited_To = Size;
}

int64_t FileSizeOf(Span_File& F) {
  if (!Must_Be_Open(F)) return 0;
  struct stat S;
  if (fstat(F.Fd, &S) != 0) {
    Fail(Io_Kind::Other);
    return 0;
  }
  if (!S_ISBLK(S.st_mode)) return S.st_size;
  // A block device tells its size only by the offset of its end.
  off_t Here = lseek(F.Fd, 0, SEEK_CUR);
  off_t End = lseek(F.Fd, 0, SEEK_END);
  if (Here < 0 || End < 0 || lseek(F.Fd, Here, SEEK_SET) < 0) {
    Fail(Io_Kind::Other);
    return 0;
  }
  return End;
}

int64_t FilePos(Span_File& F) {
  if (!Must_Be_Open(F)) return 0;
  off_t Here = lseek(F.Fd, 0, SEEK_CUR);
  if (Here < 0) {
    Fail(Io_Kind::Other);
    return 0;
  }
  return Here;
}

void Seek(Span_File& F, int64_t Position) {
  if (!Must_Be_Open(F)) return;
  if (lseek(F.Fd, Position, SEEK_SET) < 0) Fail(Io_Kind::Other);
}

void CloseFile(Span_File& F) {
  if (!Must_Be_Open(F)) return;
  if (F.Written) {
    // The user is told to change the disk next: the bytes must be on it,
    // not in the page cache.
    if (fsync(F.Fd) != 0) Fail(Io_Kind::Write);
    if (!Flush_Folder(F.Folder_Fd, F.Fd) && InOutRes == 0) Fail(Io_Kind::Write);
    // On the medium now: nothing of it need stay in memory.
    posix_fadvise(F.Fd, 0, 0, POSIX_FADV_DONTNEED);
    close(F.Folder_Fd);
    F.Folder_Fd = -1;
  }
  Forget(F);
  if (close(F.Fd) != 0 && errno != EINTR && InOutRes == 0)
    Fail(F.Written ? Io_Kind::Write : Io_Kind::Other);
  F.Fd = -1;
}

void Close_Keeping_Error(Span_File& F) {
  if (F.Fd < 0) return;
  uint16_t Pending = InOutRes;
  CloseFile(F);
  InOutRes = Pending;
}

void EraseFile(Span_File& F) {
  if (!Must_Be_Open(F)) return;
  std::string Entry = Entry_Of(F.Where.Path);
  struct stat S;
  // Only the entry that still is this very file goes.
  if (F.Written && fstatat(F.Folder_Fd, Entry.c_str(), &S, AT_SYMLINK_NOFOLLOW) == 0 &&
      Id_Of(S) == F.Id && unlinkat(F.Folder_Fd, Entry.c_str(), 0) != 0)
    Fail(Io_Kind::Other);
  CloseFile(F);
}

Erased Erase_Entry(std::string_view Name) {
  Host_Name Where;
  if (Host_Name_Of(Name, Where) != Error_None) return Erased::Nothing_There;
  int Folder = Open_Name(Folder_Of(Where), O_PATH | O_DIRECTORY);
  if (Folder < 0) return Erased::Nothing_There;
  std::string Entry = Entry_Of(Where.Path);
  struct stat S;
  Erased Result = Erased::Kept;
  if (fstatat(Folder, Entry.c_str(), &S, AT_SYMLINK_NOFOLLOW) != 0) {
    Result = Erased::Nothing_There;
  } else if ((S_ISREG(S.st_mode) || S_ISLNK(S.st_mode)) && !Is_Open(Id_Of(S), false)) {
    if (unlinkat(Folder, Entry.c_str(), 0) != 0) {
      Fail(Io_Kind::Other);
    } else {
      Result = Erased::Removed;
      if (!Flush_Folder(Folder, -1)) Fail(Io_Kind::Write);
    }
  }
  close(Folder);
  return Result;
}

bool Identity_Of(std::string_view Name, File_Id& Id) {
  Host_Name Where;
  struct stat S;
  if (Host_Name_Of(Name, Where) != Error_None || !Stat_Name(Where, true, S)) return false;
  Id = Id_Of(S);
  return true;
}

bool Same_Entry(std::string_view Name_A, std::string_view Name_B) {
  Host_Name A, B;
  struct stat Folder_A, Folder_B;
  return Host_Name_Of(Name_A, A) == Error_None && Host_Name_Of(Name_B, B) == Error_None &&
         Entry_Of(A.Path) == Entry_Of(B.Path) && Stat_Name(Folder_Of(A), true, Folder_A) &&
         Stat_Name(Folder_Of(B), true, Folder_B) && Id_Of(Folder_A) == Id_Of(Folder_B);
}

bool Is_Folder(std::string_view Name) {
  Host_Name Where;
  struct stat S;
  return Host_Name_Of(Name, Where) == Error_None && Stat_Name(Where, true, S) && S_ISDIR(S.st_mode);
}

bool Entry_Exists(std::string_view Name) {
  Host_Name Where;
  struct stat S;
  return Host_Name_Of(Name, Where) == Error_None && Stat_Name(Where, false, S);
}

bool List_Folder(std::string_view Folder_Name,
                 const std::function<void(const std::string& Entry, const File_Id& Id)>& Visit) {
  Host_Name Where;
  if (Host_Name_Of(Folder_Name, Where) != Error_None) return false;
  int Fd = Open_Name(Where, O_RDONLY | O_DIRECTORY);
  if (Fd < 0) return false;
  DIR* Dir = fdopendir(Fd);
  if (Dir == nullptr) {
    close(Fd);
    return false;
  }
  while (struct dirent* D = readdir(Dir)) {
    struct stat S;
    if (fstatat(Fd, D->d_name, &S, AT_SYMLINK_NOFOLLOW) == 0) Visit(D->d_name, Id_Of(S));
  }
  closedir(Dir);
  return true;
}

int64_t DiskFree(Drive_Number Drive, const Span_File& On) {
  if (On.Fd < 0 || Drive > 26) return -1;
  std::string Directory;
  if (Drive != 0 && Drive_Directory(Drive, Directory) != Error_None) return -1;
  struct statvfs V;
  if (fstatvfs(On.Fd, &V) != 0) return -1;
  constexpr uint64_t Most = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t Fragment = V.f_frsize ? V.f_frsize : V.f_bsize;
  // ext2, ext3 and ext4 keep blocks that only root (or CAP_SYS_RESOURCE) may
  // fill; a process that may, may count them.
  uint64_t Blocks = May_Use_Reserved_Blocks() ? V.f_bfree : V.f_bavail;
  uint64_t Free = (Fragment != 0 && Blocks > Most / Fragment) ? Most : Blocks * Fragment;
  // Only FAT limits a file below what its free space allows. The C library's
  // FILESIZEBITS answers 32 for every file system it does not know (tmpfs
  // among them), so the file system's own type decides.
  struct statfs Kind;
  if (fstatfs(On.Fd, &Kind) == 0 && Kind.f_type == MSDOS_SUPER_MAGIC) {
    constexpr uint64_t Largest_Fat_File = (uint64_t{1} << 32) - 1;
    if (Free > Largest_Fat_File) Free = Largest_Fat_File;
  }
  return static_cast<int64_t>(Free);
}
