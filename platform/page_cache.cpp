// The page cache, through posix_fadvise.
#include "platform/page_cache.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>

#include "platform/mount_table.h"

namespace {

// Drops the cached pages of the block device a FUSE volume is served from; false when the volume
// names no block device that can be opened.
bool drop_device_of(uint64_t Volume) {
  for (const Mount_Entry& M : Mounted_Volumes()) {
    if (M.Device != Volume || !M.Source.starts_with("/")) continue;
    int Fd = open(M.Source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (Fd < 0) return false;
    struct stat S;
    bool Dropped = fstat(Fd, &S) == 0 && S_ISBLK(S.st_mode) &&
                   posix_fadvise(Fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    close(Fd);
    return Dropped;
  }
  return false;
}

}  // namespace

void Read_Ahead(const Span_File& F, int64_t Offset, int64_t N) {
  if (F.Fd >= 0 && N > 0) posix_fadvise(F.Fd, Offset, N, POSIX_FADV_WILLNEED);
}

void Read_All_Ahead(const Span_File& F, int64_t Offset, int64_t N) {
  if (F.Fd < 0) return;
  // Of 64 MiB asked for at once on a throttled loop device, 2 MiB were read; asked for in pieces
  // of the smallest window a block device has by default, all of it.
  constexpr int64_t Window = int64_t{128} * 1024;
  for (int64_t Done = 0; Done < N; Done += Window)
    Read_Ahead(F, Offset + Done, std::min(Window, N - Done));
}

Read_Reach Drop_From_Memory(const Span_File& F, int64_t Offset, int64_t End) {
  if (F.Fd < 0) return Read_Reach::Medium;
  posix_fadvise(F.Fd, Offset, End > Offset ? End - Offset : 0, POSIX_FADV_DONTNEED);
  struct statfs Volume;
  struct stat S;
  if (fstatfs(F.Fd, &Volume) != 0 || Volume.f_type != FUSE_SUPER_MAGIC || fstat(F.Fd, &S) != 0)
    return Read_Reach::Medium;
  return drop_device_of(static_cast<uint64_t>(S.st_dev)) ? Read_Reach::Medium : Read_Reach::Driver;
}
