// A stick that loses data: a FUSE file system passing its files through to a backing folder,
// whose files read back other bytes than were written beyond their first good bytes.
//
//   vorn_lossy_fs BACKING GOOD_BYTES /dev/fd/N
//
// N is an open /dev/fuse that the caller has mounted (with default_permissions, so the kernel
// checks the modes this reports). Serves single-threaded in the foreground and ends when the
// mount is undone.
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
#include <string>

namespace {

int backing = -1;  // the backing folder: every name is resolved below it
std::uint64_t good_bytes = 0;

// The name below the backing folder of a path as the kernel gives it ("/" is the folder itself).
const char* below(const char* path) {
  while (*path == '/') ++path;
  return *path ? path : ".";
}

int result(int rc) {
  return rc < 0 ? -errno : rc;
}

void* init(fuse_conn_info*, fuse_config* config) {
  // Every read and write goes to this process, never to the kernel's page cache of the file: a
  // read-back after fsync and POSIX_FADV_DONTNEED, through the same descriptor or a fresh one, in
  // this process or a later one, always meets the changed bytes, as on a stick that lost them.
  // So this disk cannot show whether a program drops its pages; a loop disk's dirty bytes can.
  config->direct_io = 1;
  config->kernel_cache = 0;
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

int do_read(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  const ssize_t n = pread(static_cast<int>(fi->fh), buf, size, offset);
  if (n < 0) return -errno;
  // XOR with a constant: no byte reads back as written, whatever the source held, zeros too.
  for (ssize_t i = 0; i < n; ++i)
    if (static_cast<std::uint64_t>(offset + i) >= good_bytes) buf[i] ^= static_cast<char>(0xA5);
  return static_cast<int>(n);
}

int do_write(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  const ssize_t n = pwrite(static_cast<int>(fi->fh), buf, size, offset);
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
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s BACKING GOOD_BYTES /dev/fd/N\n", argv[0]);
    return 2;
  }
  backing = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (backing < 0) {
    std::perror(argv[1]);
    return 1;
  }
  good_bytes = std::strtoull(argv[2], nullptr, 10);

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

  std::string program = argv[0], foreground = "-f", single = "-s", point = argv[3];
  char* fuse_argv[] = {program.data(), foreground.data(), single.data(), point.data(), nullptr};
  return fuse_main(4, fuse_argv, &ops, nullptr);
}
