// Errors per system call, as the manual pages and the file systems give them, and the error
// number of the fatal report for each. That translation is a second copy of the program's own,
// kept apart on purpose: a run is checked against what an errno means, not against the code that
// reports it, so a wrong entry in either copy shows as a broken rule.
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

// Where an errno can come from.
enum class When {
  always,
  descriptor,    // EBADF: the call is given a descriptor (a folder's, for a relative name)
  file_system,   // the call reaches a file system: a file, a folder or a name on a volume
  changes_file,  // the call changes a file or a folder on a volume
  takes_space,   // the call may need a block of a volume: it writes, or makes a file
};

struct Error {
  int value;
  When when;
};

// A name or a descriptor that leads to a file system rather than to a device, a pipe or the
// kernel's own files.
bool on_volume(std::string_view path) {
  return path.starts_with('/') && !path.starts_with("/dev/") && !path.starts_with("/proc/") &&
         !path.starts_with("/sys/");
}

bool reaches_file_system(const Call& call) {
  if (call.fd >= 0) return on_volume(call.fd_path);
  return !call.name_arg.empty() && on_volume(named_path(call));
}

// Calls that take a name from a folder's descriptor, which they use only for a relative name.
const std::set<std::string_view> at_calls = {"openat",     "openat2",    "newfstatat", "statx",
                                             "unlinkat",   "readlinkat", "fstatat64",  "faccessat",
                                             "faccessat2", "mkdirat",    "renameat2",  "linkat"};

bool given_descriptor(const Call& call) {
  if (call.fd < 0) return false;
  return !at_calls.contains(call.name) || !call.name_arg.starts_with('/');
}

bool changes_file(const Call& call) {
  if (!reaches_file_system(call)) return false;
  if (call.name == "close") return call.fd_written;
  if (!is_open(call.name)) return true;
  for (const char* flag : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC"})
    if (call.text.find(flag) != std::string::npos) return true;
  return false;
}

bool takes_space(const Call& call) {
  if (!is_open(call.name)) return changes_file(call);
  return reaches_file_system(call) && call.text.find("O_CREAT") != std::string::npos;
}

bool applies(const Error& error, const Call& call) {
  switch (error.when) {
    case When::always:
      return true;
    case When::descriptor:
      return given_descriptor(call);
    case When::file_system:
      return reaches_file_system(call);
    case When::changes_file:
      return changes_file(call);
    case When::takes_space:
      return takes_space(call);
  }
  return false;
}

}  // namespace

const std::vector<int>& swept_errors() {
  static const std::vector<int> errors = {EIO,   ENOSPC,   EACCES, EINTR,  EROFS,     EDQUOT,
                                          EFBIG, ENOTCONN, EBADF,  EAGAIN, EADDRINUSE};
  return errors;
}

std::vector<int> errors_for(const Call& call) {
  // EIO stands for failing media wherever a file system is asked, though the lookup calls'
  // manual pages do not list it: a dying stick answers every lookup that way. ENOTCONN is a FUSE
  // file system whose daemon is gone: every call that reaches it fails so. EROFS is a volume
  // turned read-only under the run (ext4 after an error), which then refuses every change.
  constexpr When always = When::always, fd = When::descriptor, fs = When::file_system,
                 change = When::changes_file, space = When::takes_space;
  const std::vector<Error> reading = {{EIO, always}, {EINTR, always}, {EBADF, fd}, {ENOTCONN, fs}};
  const std::vector<Error> writing = {{EIO, always},   {ENOSPC, space}, {EINTR, always},
                                      {EBADF, fd},     {ENOTCONN, fs},  {EROFS, change},
                                      {EDQUOT, space}, {EFBIG, space}};
  const std::vector<Error> opening = {{EIO, always},   {ENOSPC, space}, {EACCES, always},
                                      {EINTR, always}, {EBADF, fd},     {ENOTCONN, fs},
                                      {EROFS, change}, {EDQUOT, space}};
  const std::vector<Error> looking = {{EIO, always}, {EACCES, always}, {EBADF, fd}, {ENOTCONN, fs}};
  // A flush reports the writes it waits for; NFS and quotas report a deferred failure at close.
  const std::vector<Error> flushing = {{EIO, always},  {ENOSPC, space}, {EINTR, always},
                                       {EBADF, fd},    {ENOTCONN, fs},  {EROFS, change},
                                       {EDQUOT, space}};
  static const std::map<std::string_view, std::vector<Error>> table = {
      {"read", reading},
      {"pread64", reading},
      {"readv", reading},
      {"write", writing},
      {"pwrite64", writing},
      {"writev", writing},
      // The copy inside the kernel reads and writes at once.
      {"sendfile", writing},
      {"open", opening},
      {"openat", opening},
      {"openat2", opening},
      {"creat", opening},
      {"close",
       {{EIO, always},
        {ENOSPC, space},
        {EINTR, always},
        {EBADF, fd},
        {ENOTCONN, fs},
        {EDQUOT, space}}},
      {"fsync", flushing},
      {"fdatasync", flushing},
      {"syncfs", flushing},
      {"ftruncate",
       {{EIO, always},
        {EINTR, always},
        {EBADF, fd},
        {ENOTCONN, fs},
        {EROFS, change},
        {EFBIG, change}}},
      // Write-behind reports writeback; advice can only be refused for a bad descriptor.
      {"sync_file_range", {{EIO, always}, {ENOSPC, space}, {EBADF, fd}}},
      {"fadvise64", {{EBADF, fd}}},
      // A folder's lock asked for without waiting: EAGAIN is another run holding it.
      {"flock", {{EINTR, always}, {EBADF, fd}, {EAGAIN, always}}},
      // A split holds its folder between its files by a name, bound to a socket of its own:
      // EADDRINUSE is another run holding it. A join asks for the name by connecting to it.
      {"socket", {{EACCES, always}}},
      {"bind", {{EADDRINUSE, always}, {EBADF, fd}}},
      {"connect", {{EBADF, fd}}},
      {"statx", looking},
      {"newfstatat", looking},
      {"stat", looking},
      {"lstat", looking},
      {"fstat", {{EIO, always}, {EBADF, fd}, {ENOTCONN, fs}}},
      {"statfs", {{EIO, always}, {EACCES, always}, {EINTR, always}, {ENOTCONN, fs}}},
      {"fstatfs", {{EIO, always}, {EINTR, always}, {EBADF, fd}, {ENOTCONN, fs}}},
      {"unlink", {{EIO, always}, {EACCES, always}, {ENOTCONN, fs}, {EROFS, change}}},
      {"unlinkat", {{EIO, always}, {EACCES, always}, {EBADF, fd}, {ENOTCONN, fs}, {EROFS, change}}},
      {"readlink", looking},
      {"readlinkat", looking},
      {"getdents64", {{EIO, always}, {EBADF, fd}, {ENOTCONN, fs}}},
      {"lseek", {{EBADF, fd}}},
      {"fcntl", {{EBADF, fd}}},
      // A hung-up terminal answers its control calls with EIO; a drain can be interrupted.
      {"ioctl", {{EIO, always}, {EINTR, always}, {EBADF, fd}}},
      {"poll", {{EINTR, always}}},
      {"ppoll", {{EINTR, always}}},
      {"pselect6", {{EINTR, always}}},
      {"select", {{EINTR, always}}},
      {"dup2", {{EINTR, always}, {EBADF, fd}}},
      {"dup3", {{EINTR, always}, {EBADF, fd}}},
  };
  const auto found = table.find(call.name);
  if (found == table.end()) return {};
  std::vector<int> errors;
  for (const Error& error : found->second)
    if (applies(error, call)) errors.push_back(error.value);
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
  if (read_family.contains(call.name)) {
    if (call.fd == 0 || is_console(call)) return Call_Kind::key_read;
    // The kernel's own files (the table of mounts, the user namespace's map) and the system's
    // configuration (the crypto library's) hold none of the run's bytes: where one cannot be
    // read, the program or its library takes the safe answer and loses nothing.
    const bool system_file = call.fd_path.starts_with("/proc/") ||
                             call.fd_path.starts_with("/sys/") || call.fd_path.starts_with("/etc/");
    return system_file ? Call_Kind::other : Call_Kind::read;
  }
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
    case EDQUOT:
    case EFBIG:
      return 101;
    case EACCES:
      return 5;
    case EBADF:
      return 6;
    case EROFS:
      return 150;
    case EIO:
      return kind == Call_Kind::write ? 160 : kind == Call_Kind::read ? 161 : 162;
    default:
      return 162;
  }
}

bool fills_medium(int errno_value) {
  return errno_value == ENOSPC || errno_value == EDQUOT || errno_value == EFBIG;
}

std::string errno_name(int errno_value) {
  static const std::map<int, std::string> names = {
      {EIO, "EIO"},
      {ENOSPC, "ENOSPC"},
      {EACCES, "EACCES"},
      {EINTR, "EINTR"},
      {EROFS, "EROFS"},
      {EDQUOT, "EDQUOT"},
      {EFBIG, "EFBIG"},
      {ENOTCONN, "ENOTCONN"},
      {EBADF, "EBADF"},
      {EINVAL, "EINVAL"},
      {ENOENT, "ENOENT"},
      {EAGAIN, "EAGAIN"},
      {EADDRINUSE, "EADDRINUSE"},
  };
  const auto found = names.find(errno_value);
  return found == names.end() ? std::to_string(errno_value) : found->second;
}

int errno_value_of(std::string_view name) {
  for (const int e : swept_errors())
    if (errno_name(e) == name) return e;
  return 0;
}

}  // namespace sweep
