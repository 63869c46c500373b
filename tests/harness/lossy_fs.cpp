// A stick that lies about what it holds: a FUSE file system passing its files through to a
// backing folder, whose files read back otherwise than they were written, in one of these ways:
//
//   xor-past AT         every byte at offset AT or past it reads back XOR 0xA5, as on a worn stick
//                       or one whose controller claims more than it holds
//   flip-first-read AT  the first read of each file that covers byte AT gives it with its lowest
//   bit
//                       flipped; every later read is right, as on a stick whose reads are unsteady
//   keep-first AT       only the first AT bytes of each file are kept: a write past them is taken
//                       but dropped, reads past them give zeros, and the size is as written
//   fail-first-read AT  the first read of each file that covers byte AT fails with EIO, once
//
// A first read is one whose bytes reach the program: the program's own read where the page cache
// is not used, the read that fills the page cache where it is.
//
//   vorn_lossy_fs BACKING LIE AT CACHE /dev/fd/N
//
// CACHE is "direct": every read and write goes to this process, none to the kernel's page cache of
// the file, so a read-back always meets the lie; or "cached": the kernel keeps the pages of what
// was written and serves reads from them until they are dropped, so only a read-back that drops
// them first meets the lie. N is an open /dev/fuse that the caller has mounted (with
// default_permissions, so the kernel checks the modes this reports). Serves single-threaded in the
// foreground and ends when the mount is undone.
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

namespace {

int backing = -1;  // the backing folder: every name is resolved below it

enum class Lie { xor_past, flip_first_read, keep_first, fail_first_read };
Lie lie = Lie::xor_past;
std::uint64_t at = 0;  // the offset the lie begins at, or the byte it changes
bool cached = false;
// The files (by inode) whose read covering `at` has lied already: flip-first-read and
// fail-first-read lie once a file.
std::set<ino_t> lied_to;

// The name below the backing folder of a path as the kernel gives it ("/" is the folder itself).
const char* below(const char* path) {
  while (*path == '/') ++path;
  return *path ? path : ".";
}

int result(int rc) {
  return rc < 0 ? -errno : rc;
}

void* init(fuse_conn_info* conn, fuse_config* config) {
  if (cached) {
    // The pages written stay in the kernel's cache (writes go through to this process as they
    // come), and neither a fresh open nor a changed modification time drops them: only a program
    // that drops them meets the lie.
    config->direct_io = 0;
    config->kernel_cache = 1;
    conn->want &= ~FUSE_CAP_AUTO_INVAL_DATA;
  } else {
    // Every read and write goes to this process, never to the kernel's page cache of the file: a
    // read-back after fsync and POSIX_FADV_DONTNEED, through the same descriptor or a fresh one,
    // in this process or a later one, always meets the lie, as on a stick that lost the bytes.
    config->direct_io = 1;
    config->kernel_cache = 0;
  }
  // Sizes and names are asked afresh each time, so nothing cached can stand in for the store.
  config->attr_timeout = 0;
  config->entry_timeout = 0;
  config->negative_timeout = 0;
  // An unlinked open file goes at once rather than lingering as a hidden .fuse_hidden file;
  // open files are served through their descriptors, which need no name.
  config->hard_remove = 1;
  config->nullpath_ok = 1;
  return nullptr;
}

int do_getattr(const char* path, struct stat* st, fuse_file_info* fi) {
  if (fi != nullptr) return result(fstat(static_cast<int>(fi->fh), st));
  return result(fstatat(backing, below(path), st, AT_SYMLINK_NOFOLLOW));
}

int do_readlink(const char* path, char* buf, size_t size) {
  const ssize_t n = readlinkat(backing, below(path), buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = '\0';
  return 0;
}

int do_mkdir(const char* path, mode_t mode) {
  return result(mkdirat(backing, below(path), mode));
}

int do_unlink(const char* path) {
  return result(unlinkat(backing, below(path), 0));
}

int do_rmdir(const char* path) {
  return result(unlinkat(backing, below(path), AT_REMOVEDIR));
}

int do_symlink(const char* target, const char* path) {
  return result(symlinkat(target, backing, below(path)));
}

int do_rename(const char* from, const char* to, unsigned int flags) {
  return result(renameat2(backing, below(from), backing, below(to), flags));
}

int do_chmod(const char* path, mode_t mode, fuse_file_info* fi) {
  if (fi != nullptr) return result(fchmod(static_cast<int>(fi->fh), mode));
  return result(fchmodat(backing, below(path), mode, 0));
}

int do_truncate(const char* path, off_t size, fuse_file_info* fi) {
  if (fi != nullptr) return result(ftruncate(static_cast<int>(fi->fh), size));
  const int fd = openat(backing, below(path), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  const int rc = result(ftruncate(fd, size));
  close(fd);
  return rc;
}

int do_utimens(const char* path, const timespec times[2], fuse_file_info* fi) {
  if (fi != nullptr) return result(futimens(static_cast<int>(fi->fh), times));
  return result(utimensat(backing, below(path), times, AT_SYMLINK_NOFOLLOW));
}

int do_create(const char* path, mode_t mode, fuse_file_info* fi) {
  const int fd = openat(backing, below(path), fi->flags | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  fi->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int do_open(const char* path, fuse_file_info* fi) {
  return do_create(path, 0, fi);
}

// Whether this read, covering `at`, is the first of its file to do so that reaches the program;
// it then lies. Uncached, only the program's own reads do: they carry its lock owner, while the
// kernel's read-ahead (asked for by POSIX_FADV_WILLNEED, say) fills pages nobody reads. Cached,
// every read fills the pages the program reads.
bool first_to_cover(const fuse_file_info* fi, off_t offset, size_t size) {
  const auto from = static_cast<std::uint64_t>(offset);
  struct stat st {};
  if (at < from || at - from >= size || (!cached && fi->lock_owner == 0) ||
      fstat(static_cast<int>(fi->fh), &st) != 0)
    return false;
  return lied_to.insert(st.st_ino).second;
}

int do_read(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  const int fd = static_cast<int>(fi->fh);
  if (lie == Lie::fail_first_read && first_to_cover(fi, offset, size)) return -EIO;
  const ssize_t n = pread(fd, buf, size, offset);
  if (n < 0) return -errno;
  const auto from = static_cast<std::uint64_t>(offset);
  const auto got = static_cast<std::uint64_t>(n);
  switch (lie) {
    case Lie::xor_past:
      // XOR with a constant: no byte reads back as written, whatever the source held, zeros too.
      for (std::uint64_t i = at > from ? at - from : 0; i < got; ++i)
        buf[i] ^= static_cast<char>(0xA5);
      break;
    case Lie::flip_first_read:
      if (at - from < got && first_to_cover(fi, offset, size)) buf[at - from] ^= 1;
      break;
    case Lie::keep_first:
      // Nothing past `at` was kept; what the backing file holds there is a hole anyway.
      if (from + got > at) {
        const std::uint64_t kept = at > from ? at - from : 0;
        std::memset(buf + kept, 0, got - kept);
      }
      break;
    case Lie::fail_first_read:
      break;
  }
  return static_cast<int>(n);
}

int do_write(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  const int fd = static_cast<int>(fi->fh);
  const auto from = static_cast<std::uint64_t>(offset);
  if (lie == Lie::keep_first && from + size > at) {
    // Taken in full, kept up to `at`; the file grows as if all of it had been written.
    const std::uint64_t kept = at > from ? at - from : 0;
    if (kept > 0 && pwrite(fd, buf, kept, offset) != static_cast<ssize_t>(kept)) return -EIO;
    struct stat st {};
    if (fstat(fd, &st) != 0) return -errno;
    const auto end = static_cast<off_t>(from + size);
    if (st.st_size < end && ftruncate(fd, end) != 0) return -errno;
    return static_cast<int>(size);
  }
  const ssize_t n = pwrite(fd, buf, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int do_statfs(const char*, struct statvfs* info) {
  return result(fstatvfs(backing, info));
}

int do_release(const char*, fuse_file_info* fi) {
  close(static_cast<int>(fi->fh));
  return 0;
}

int do_fsync(const char*, int datasync, fuse_file_info* fi) {
  const int fd = static_cast<int>(fi->fh);
  return result(datasync ? fdatasync(fd) : fsync(fd));
}

DIR* folder_of(fuse_file_info* fi) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): FUSE keeps an open folder in an integer handle.
  return reinterpret_cast<DIR*>(static_cast<std::uintptr_t>(fi->fh));
}

int do_opendir(const char* path, fuse_file_info* fi) {
  const int fd = openat(backing, below(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const int saved = errno;
    close(fd);
    return -saved;
  }
  fi->fh = reinterpret_cast<std::uintptr_t>(dir);
  return 0;
}

int do_readdir(const char*, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info* fi,
               fuse_readdir_flags) {
  DIR* dir = folder_of(fi);
  rewinddir(dir);
  // Whole listings at once (offset 0): the library keeps them for the handle.
  while (const dirent* entry = readdir(dir)) {
    struct stat st {};
    st.st_ino = entry->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    if (fill(buf, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  return 0;
}

int do_releasedir(const char*, fuse_file_info* fi) {
  closedir(folder_of(fi));
  return 0;
}

int do_fsyncdir(const char*, int datasync, fuse_file_info* fi) {
  const int fd = dirfd(folder_of(fi));
  return result(datasync ? fdatasync(fd) : fsync(fd));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view lies[] = {"xor-past", "flip-first-read", "keep-first", "fail-first-read"};
  int which = 0;
  while (argc == 6 && which < 4 && lies[which] != argv[2]) ++which;
  const std::string_view cache = argc == 6 ? argv[4] : "";
  if (argc != 6 || which == 4 || (cache != "direct" && cache != "cached")) {
    std::fprintf(stderr,
                 "usage: %s BACKING xor-past|flip-first-read|keep-first|fail-first-read AT "
                 "direct|cached /dev/fd/N\n",
                 argv[0]);
    return 2;
  }
  backing = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (backing < 0) {
    std::perror(argv[1]);
    return 1;
  }
  lie = static_cast<Lie>(which);
  at = std::strtoull(argv[3], nullptr, 10);
  cached = cache == "cached";

  fuse_operations ops{};
  ops.init = init;
  ops.getattr = do_getattr;
  ops.readlink = do_readlink;
  ops.mkdir = do_mkdir;
  ops.unlink = do_unlink;
  ops.rmdir = do_rmdir;
  ops.symlink = do_symlink;
  ops.rename = do_rename;
  ops.chmod = do_chmod;
  ops.truncate = do_truncate;
  ops.utimens = do_utimens;
  ops.create = do_create;
  ops.open = do_open;
  ops.read = do_read;
  ops.write = do_write;
  ops.statfs = do_statfs;
  ops.release = do_release;
  ops.fsync = do_fsync;
  ops.opendir = do_opendir;
  ops.readdir = do_readdir;
  ops.releasedir = do_releasedir;
  ops.fsyncdir = do_fsyncdir;

  std::string program = argv[0], foreground = "-f", single = "-s", point = argv[5];
  char* fuse_argv[] = {program.data(), foreground.data(), single.data(), point.data(), nullptr};
  return fuse_main(4, fuse_argv, &ops, nullptr);
}
