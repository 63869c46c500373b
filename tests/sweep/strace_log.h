// A strace log read back: the traced program's system calls in order, the first call the program
// makes itself, and the call a fault was injected into.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sweep {

// One system call of the traced program, as `strace -f -y` shows it.
struct Call {
  std::string name;           // "openat"
  std::string text;           // the line without its pid: name, arguments, result
  int fd = -1;                // the descriptor it works on, or -1
  std::string fd_path;        // what -y shows for that descriptor: "/dev/pts/3", "pipe:[123]"
  std::string at_path;        // the folder a name in the call is taken from: the descriptor's or
                              // the current folder's (AT_FDCWD), as -y shows them
  std::string name_arg;       // the first string argument, its escapes undone: a name or data
  bool name_arg_cut = false;  // strace showed only the start of that string
  bool fd_written = false;    // that descriptor was opened for writing
  bool failed = false;        // it returned an error (or strace could not tell what it returned)
  std::string error;          // the errno it failed with: "EIO"
  long long result = -1;      // what it returned when it did not fail
  std::string result_path;    // what -y shows for a descriptor it returned
  bool injected = false;      // strace failed it on purpose
};

// The calls of the first process in the log, in order; empty when there is no such log.
std::vector<Call> read_calls(const std::filesystem::path& log);

// True once strace has written the traced program's end (exit or signal) into the log.
bool log_complete(const std::filesystem::path& log);

// Index of the program's own first call. The loader and the sanitizer runtime make calls before
// main (maps, /proc files) whose failure is not the program's; nullopt when no call looks like
// the program's start.
std::optional<std::size_t> first_own_call(const std::vector<Call>& calls);

// How many calls of each name lie in [begin, end).
std::map<std::string, int> count_by_name(const std::vector<Call>& calls, std::size_t begin,
                                         std::size_t end);

// Index of the call strace failed on purpose, if any.
std::optional<std::size_t> injected_call(const std::vector<Call>& calls);

// The 1-based rank of calls[at] among the calls of its name from index `from` on.
int rank_among_its_name(const std::vector<Call>& calls, std::size_t from, std::size_t at);

// True for the calls that open a file by name.
bool is_open(std::string_view name);

// The file a call names: its name argument taken from at_path; empty when it names none.
std::string named_path(const Call& call);

// What a call works on, the same in every run: the file behind its descriptor or the file it
// names, numbers left out (pipe:[N], /proc/N/). A fault that hits a call of another target than
// planned missed its aim.
std::string call_target(const Call& call);

// The bytes strace shows for a string argument that starts at `quoted` (its opening quote), its
// escapes undone; `end` is set past its closing quote.
std::string unescape(std::string_view quoted, std::size_t& end);

}  // namespace sweep
