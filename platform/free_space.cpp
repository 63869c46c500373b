// Free space on fstatvfs.
#include "platform/free_space.h"

#include <linux/capability.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <limits>
#include <string>

#include "platform/drives.h"
#include "platform/error_numbers.h"

namespace {

// The kernel numbers the initial user namespace PROC_USER_INIT_INO, a constant of its own.
bool in_initial_user_namespace() {
  constexpr ino_t Initial_User_Namespace = 0xEFFFFFFDU;
  struct stat S;
  return stat("/proc/self/ns/user", &S) == 0 && S.st_ino == Initial_User_Namespace;
}

// ext2, ext3 and ext4 keep blocks that only root may fill: the kernel grants them to user 0 and to
// CAP_SYS_RESOURCE of the initial user namespace, not to the root of a namespace of its own.
bool may_use_reserved_blocks() {
  if (!in_initial_user_namespace()) return false;
  if (geteuid() == 0) return true;
  __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct Data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &Header, Data) != 0) return false;
  return (Data[CAP_SYS_RESOURCE / 32].effective & (1U << (CAP_SYS_RESOURCE % 32))) != 0;
}

}  // namespace

int64_t Free_Bytes(uint64_t Blocks, uint64_t Block_Bytes, bool Fat_Volume) {
  constexpr uint64_t Most = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t Free = (Block_Bytes != 0 && Blocks > Most / Block_Bytes) ? Most : Blocks * Block_Bytes;
  constexpr uint64_t Largest_Fat_File = (uint64_t{1} << 32) - 1;
  if (Fat_Volume && Free > Largest_Fat_File) Free = Largest_Fat_File;
  return static_cast<int64_t>(Free);
}

int64_t DiskFree(Drive_Number Drive, const Span_File& On) {
  if (On.Fd < 0 || Drive > 26) return -1;
  std::string Directory;
  if (Drive != 0 && Drive_Directory(Drive, Directory) != Error_None) return -1;
  struct statvfs V;
  if (fstatvfs(On.Fd, &V) != 0) return -1;
  uint64_t Fragment = V.f_frsize ? V.f_frsize : V.f_bsize;
  uint64_t Blocks = may_use_reserved_blocks() ? V.f_bfree : V.f_bavail;
  // Only FAT limits a file below what its free space allows. The C library's FILESIZEBITS answers
  // 32 for every file system it does not know (tmpfs among them), so the file system's own type
  // decides.
  struct statfs Kind;
  bool Fat = fstatfs(On.Fd, &Kind) == 0 && Kind.f_type == MSDOS_SUPER_MAGIC;
  return Free_Bytes(Blocks, Fragment, Fat);
}
