// Errors per system call, as the manual pages list them, kept to EIO, ENOSPC, EACCES and EINTR.
#include "tests/sweep/fault_table.h"

#include <cerrno>
#include <map>
#include <set>

namespace sweep {
namespace {

const std::set<std::string_view> read_family = {"read", "pread64", "readv", "preadv"};
const std::set<std::string_view> write_family = {"write", "pwrite64", "writev", "pwritev"};
const std::set<std::string_view> flush_family = {"fsync", "fdatasync", "syncfs", "ftruncate",
                                                 "sync_file_range"};

bool is_console(const Call& call) {
  return call.fd_path == "/dev/tty" || call.fd_path.starts_with("/dev/pts/");
}

}  // namespace

std::vector<int> errors_for(const Call& call) {
  // EIO stands for failing media wherever a file system is asked, though the lookup calls'
  // manual pages do not list it: a dying stick answers every lookup that way.
  static const std::map<std::string_view, std::vector<int>> table = {
      {"read", {EIO, EINTR}},
      {"pread64", {EIO, EINTR}},
      {"readv", {EIO, EINTR}},
      {"write", {EIO, ENOSPC, EINTR}},
      {"pwrite64", {EIO, ENOSPC, EINTR}},
      {"writev", {EIO, ENOSPC, EINTR}},
      {"open", {EIO, ENOSPC, EACCES, EINTR}},
      {"openat", {EIO, ENOSPC, EACCES, EINTR}},
      {"openat2", {EIO, ENOSPC, EACCES, EINTR}},
      {"creat", {EIO, ENOSPC, EACCES, EINTR}},
      // NFS and quotas report a deferred write failure at close.
      {"close", {EIO, ENOSPC, EINTR}},
      {"fsync", {EIO, ENOSPC, EINTR}},
      {"fdatasync", {EIO, ENOSPC, EINTR}},
      {"syncfs", {EIO, ENOSPC, EINTR}},
      {"ftruncate", {EIO, EINTR}},
      // The copy inside the kernel reads and writes at once; write-behind reports writeback.
      {"sendfile", {EIO, ENOSPC, EINTR}},
      {"sync_file_range", {EIO, ENOSPC}},
      {"statx", {EIO, EACCES}},
      {"newfstatat", {EIO, EACCES}},
      {"stat", {EIO, EACCES}},
      {"lstat", {EIO, EACCES}},
      {"fstat", {EIO}},
      {"statfs", {EIO, EACCES, EINTR}},
      {"fstatfs", {EIO, EINTR}},
      {"unlink", {EIO, EACCES}},
      {"unlinkat", {EIO, EACCES}},
      {"readlink", {EIO, EACCES}},
      {"readlinkat", {EIO, EACCES}},
      {"getdents64", {EIO}},
      // A hung-up terminal answers its control calls with EIO; a drain can be interrupted.
      {"ioctl", {EIO, EINTR}},
      {"poll", {EINTR}},
      {"ppoll", {EINTR}},
      {"pselect6", {EINTR}},
      {"select", {EINTR}},
      {"dup2", {EINTR}},
      {"dup3", {EINTR}},
  };
  const auto found = table.find(call.name);
  if (found == table.end()) return {};
  std::vector<int> errors = found->second;
  // A look at an open descriptor (AT_EMPTY_PATH) searches no folder, so it cannot be refused.
  if (call.text.find("AT_EMPTY_PATH") != std::string::npos) std::erase(errors, EACCES);
  return errors;
}

std::string_view left_alone(std::string_view name) {
  static const std::set<std::string_view> ending = {"exit_group", "exit"};
  static const std::set<std::string_view> signals = {
      "rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "rt_sigsuspend",
      "sigaltstack",  "setitimer",      "getitimer",    "alarm",
      "kill",         "tgkill",         "tkill",        "restart_syscall"};
  static const std::set<std::string_view> memory = {"mmap", "munmap",  "mprotect",
                                                    "brk",  "madvise", "mremap"};
  if (ending.contains(name)) return "the end of the process itself";
  if (signals.contains(name)) return "signal plumbing";
  if (memory.contains(name)) return "memory management";
  return {};
}

Call_Kind kind_of(const Call& call) {
  // The kernel's own files hold no data of the run: where one cannot be read, the program takes
  // the safe answer and loses nothing.
  if (read_family.contains(call.name) && call.fd_path.starts_with("/proc/"))
    return Call_Kind::other;
  if (read_family.contains(call.name))
    return call.fd == 0 || is_console(call) ? Call_Kind::key_read : Call_Kind::read;
  if (write_family.contains(call.name) && is_console(call)) return Call_Kind::terminal_write;
  if (write_family.contains(call.name))
    return call.fd == 2 ? Call_Kind::console_write : Call_Kind::write;
  if (flush_family.contains(call.name)) return Call_Kind::write;
  if (call.name == "close" && call.fd_written && !is_console(call)) return Call_Kind::write;
  return Call_Kind::other;
}

int host_error_number(int errno_value, Call_Kind kind) {
  if (kind == Call_Kind::key_read) return -1;
  if (kind == Call_Kind::terminal_write) return errno_value == EIO ? -1 : 160;
  if (kind == Call_Kind::console_write) return 160;
  switch (errno_value) {
    case ENOSPC:
      return 101;
    case EACCES:
      return 5;
    case EIO:
      return kind == Call_Kind::write ? 160 : kind == Call_Kind::read ? 161 : 162;
    default:
      return 162;
  }
}

std::string errno_name(int errno_value) {
  switch (errno_value) {
    case EIO:
      return "EIO";
    case ENOSPC:
      return "ENOSPC";
    case EACCES:
      return "EACCES";
    case EINTR:
      return "EINTR";
    default:
      return std::to_string(errno_value);
  }
}

int errno_value_of(std::string_view name) {
  for (const int e : {EIO, ENOSPC, EACCES, EINTR})
    if (errno_name(e) == name) return e;
  return 0;
}

}  // namespace sweep
