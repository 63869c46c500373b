// Files and volumes on POSIX: every system call's failure becomes an error
// number through Host_Error_Number.
#include "platform/files.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "platform/drives.h"
#include "platform/error_numbers.h"

namespace {

// Identities of the files open for reading; a run has one or two at a time.
constexpr int Max_Readers = 8;
struct Identity {
  uint64_t Device = 0, Inode = 0;
  bool Used = false;
} Readers[Max_Readers];

void Remember_Reader(const Span_File& F) {
  for (Identity& R : Readers)
    if (!R.Used) {
      R = {F.Device, F.Inode, true};
      return;
    }
}

void Forget_Reader(const Span_File& F) {
  for (Identity& R : Readers)
    if (R.Used && R.Device == F.Device && R.Inode == F.Inode) {
      R.Used = false;
      return;
    }
}

bool Is_Being_Read(const struct stat& S) {
  for (const Identity& R : Readers)
    if (R.Used && R.Device == S.st_dev && R.Inode == S.st_ino) return true;
  return false;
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

std::string Directory_Of(const std::string& Path) {
  size_t Slash = Path.find_last_of('/');
  if (Slash == std::string::npos) return ".";
  if (Slash == 0) return "/";
  return Path.substr(0, Slash);
}

// The last component of a host path, the name within its directory.
std::string Entry_Of(const std::string& Path) {
  size_t Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// Opened without blocking, so that a FIFO cannot hang the run; the flag is
// dropped again once the file is known to be a file.
int Open_File_Kind(const std::string& Path, int Flags, struct stat& S, bool Writing) {
  int Fd = open(Path.c_str(), Flags | O_CLOEXEC | O_NONBLOCK, 0666);
  if (Fd < 0) {
    int E = errno;
    // A FIFO without a reader refuses a writer with ENXIO: a file kind we
    // refuse anyway, not a drive that is not ready.
    if (E == ENXIO && stat(Path.c_str(), &S) == 0 && !S_ISREG(S.st_mode))
      return -Error_Access_Denied;
    return -Host_Error_Number(E, Io_Kind::Other);
  }
  if (fstat(Fd, &S) != 0) {
    int E = Host_Error_Number(errno, Io_Kind::Other);
    close(Fd);
    return -E;
  }
  bool Kind_OK = S_ISREG(S.st_mode) || (!Writing && S_ISBLK(S.st_mode));
  if (!Kind_OK) {
    close(Fd);
    return -Error_Access_Denied;
  }
  fcntl(Fd, F_SETFL, fcntl(Fd, F_GETFL) & ~O_NONBLOCK);
  return Fd;
}

}  // namespace

uint16_t OpenFile(Span_File& F, std::string_view Name) {
  Close_Keeping_Error(F);
  std::string Path;
  if (uint16_t E = Host_Path_Of(Name, Path)) return E;
  struct stat S = {};
  int Fd = Open_File_Kind(Path, O_RDONLY, S, false);
  if (Fd < 0) return static_cast<uint16_t>(-Fd);
  F = Span_File{Fd, std::string(Name), Path, false, S.st_dev, S.st_ino};
  Remember_Reader(F);
  return Error_None;
}

uint16_t CreateFile(Span_File& F, std::string_view Name) {
  Close_Keeping_Error(F);
  std::string Path;
  if (uint16_t E = Host_Path_Of(Name, Path)) return E;
  struct stat S = {};
  // Opened without O_TRUNC: what it is must be known before it is emptied.
  int Fd = Open_File_Kind(Path, O_WRONLY | O_CREAT, S, true);
  if (Fd < 0) return static_cast<uint16_t>(-Fd);
  if (Is_Being_Read(S)) {
    close(Fd);
    return Error_Access_Denied;
  }
  if (ftruncate(Fd, 0) != 0) {
    uint16_t E = Host_Error_Number(errno, Io_Kind::Write);
    close(Fd);
    return E;
  }
  F = Span_File{Fd, std::string(Name), Path, true, S.st_dev, S.st_ino};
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
    int Dir = open(Directory_Of(F.Host_Path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Dir >= 0) {
      if (fsync(Dir) != 0 && errno != EINVAL && InOutRes == 0) Fail(Io_Kind::Write);
      close(Dir);
    }
  } else {
    Forget_Reader(F);
  }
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

bool Same_Entry(std::string_view Name_A, std::string_view Name_B) {
  std::string A, B;
  if (Host_Path_Of(Name_A, A) != Error_None || Host_Path_Of(Name_B, B) != Error_None) return false;
  struct stat Dir_A, Dir_B;
  if (Entry_Of(A) != Entry_Of(B) || stat(Directory_Of(A).c_str(), &Dir_A) != 0 ||
      stat(Directory_Of(B).c_str(), &Dir_B) != 0)
    return false;
  return Dir_A.st_dev == Dir_B.st_dev && Dir_A.st_ino == Dir_B.st_ino;
}

void EraseFile(Span_File& F) {
  Close_Keeping_Error(F);
  if (unlink(F.Host_Path.c_str()) != 0) Fail(Io_Kind::Other);
}

int64_t DiskFree(Drive_Number Drive, const Span_File& On) {
  if (On.Fd < 0 || Drive > 26) return -1;
  std::string Directory;
  if (Drive != 0 && Drive_Directory(Drive, Directory) != Error_None) return -1;
  struct statvfs V;
  if (fstatvfs(On.Fd, &V) != 0) return -1;
  constexpr uint64_t Most = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t Fragment = V.f_frsize ? V.f_frsize : V.f_bsize;
  uint64_t Free = (Fragment != 0 && V.f_bavail > Most / Fragment) ? Most : V.f_bavail * Fragment;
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
