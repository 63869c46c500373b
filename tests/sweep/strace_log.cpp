// Reading strace logs back.
#include "tests/sweep/strace_log.h"

#include <fstream>
#include <set>
#include <stdexcept>
#include <string_view>

namespace sweep {
namespace {

// Turns the text of a strace log into a list of calls and answers questions about that list. A
// line is cut at its first parenthesis into name and arguments; the descriptor is read first, then
// the first string after it, then the result from the line's end. While the lines are read in
// order, a set of descriptors open for writing is carried along, so a later call knows how its
// descriptor was opened. The searches work on indexes into the finished list, which callers must
// keep unchanged between them.
bool digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The descriptor decoration at the start of the arguments: "3</dir/file>", as -y names the file
// behind each descriptor, or "AT_FDCWD</dir>" for the current folder. Gives where the arguments
// after it start.
std::size_t read_descriptor(Call& call, std::string_view args) {
  // For "3</tmp/a>, "x", 1) = 1" the lead is "3", the path "/tmp/a", and the result 9, the index
  // of the comma. Where no descriptor leads, the result is 0 and the name search starts at the
  // front.
  const std::size_t open = args.find('<');
  if (open == std::string_view::npos) return 0;
  const std::string_view lead = args.substr(0, open);
  if (!digits(lead) && lead != "AT_FDCWD") return 0;
  std::size_t close = args.find(">,", open);
  // A descriptor that is the last argument, as in close(3</tmp/a>), is followed by a parenthesis
  // instead of a comma. A bare '>' does not count as the end, since a path may hold one.
  if (close == std::string_view::npos) close = args.find(">)", open);
  if (close == std::string_view::npos) return 0;
  const std::string path(args.substr(open + 1, close - open - 1));
  call.at_path = path;
  // AT_FDCWD gives a folder for relative names but no descriptor, so fd stays -1.
  if (digits(lead)) {
    call.fd = std::stoi(std::string(lead));
    call.fd_path = path;
  }
  return close + 1;
}

// The first string argument, from `from` in the arguments on.
void read_name(Call& call, std::string_view args, std::size_t from) {
  // The search starts behind the descriptor's path, so a quote inside that path is not taken for
  // the argument.
  const std::size_t quote = args.find('"', from);
  if (quote == std::string_view::npos) return;
  std::size_t end = 0;
  // The end that comes back counts from the quote, not from the start of the arguments, hence the
  // sum in the next line.
  call.name_arg = unescape(args.substr(quote), end);
  call.name_arg_cut = args.substr(quote + end).starts_with("...");
}

// What the call returned: " = 4</dir/file>", " = 0x8800 (flags ...)", " = -1 EIO (...)".
void read_result(Call& call) {
  const std::string_view text = call.text;
  // The last " = " is the one before the result; data in the arguments can hold the same text, as
  // in write(1</dev/null>, "a = b", 5) = 5.
  const std::size_t equals = text.rfind(" = ");
  if (equals == std::string_view::npos) {
    call.failed = true;
    return;
  }
  const std::string_view result = text.substr(equals + 3);
  if (result.empty() || result.front() == '-' || result.front() == '?') {
    call.failed = true;
    // "-1 EIO (Input/output error)"
    const std::size_t name = result.find(' ');
    // A plain "?" has no space after it, so the call counts as failed with an empty error.
    if (name != std::string_view::npos)
      call.error = std::string(result.substr(name + 1, result.find(' ', name + 1) - name - 1));
    return;
  }
  std::size_t used = 0;
  try {
    // Base 0 takes decimal and 0x numbers alike, and used stops at the first character past the
    // number: 1 for "4</tmp/a>", where the path then starts.
    call.result = std::stoll(std::string(result), &used, 0);
  } catch (const std::exception&) {
    call.failed = true;
    return;
  }
  if (used < result.size() && result[used] == '<') {
    // The last '>' closes the path, so one inside the path is kept.
    const std::size_t close = result.rfind('>');
    if (close != std::string_view::npos && close > used)
      call.result_path = std::string(result.substr(used + 1, close - used - 1));
  }
}

}  // namespace

bool is_open(std::string_view name) {
  return name == "open" || name == "openat" || name == "openat2" || name == "creat";
}

// An absolute name stands without its folder. A relative one needs at_path and gives an empty text
// without it; "." is the folder itself, so that it compares equal to the folder's own path.
std::string named_path(const Call& call) {
  if (call.name_arg.empty()) return {};
  if (call.name_arg.front() == '/') return call.name_arg;
  if (call.at_path.empty()) return {};
  if (call.name_arg == ".") return call.at_path;
  return call.at_path + "/" + call.name_arg;
}

// The descriptor's file goes before a name. "/tmp/vorn-test-Ab12/d1/big.bin" becomes "/d/big.bin",
// so files that differ only in digits give the same target. The call's own name keeps its digits,
// as in openat2.
std::string call_target(const Call& call) {
  std::string target = call.fd >= 0 ? call.fd_path : named_path(call);
  // The run's own folder differs from run to run; numbers of pipes and processes do too.
  if (const std::size_t run = target.find("/vorn-test-"); run != std::string::npos)
    target.erase(0, target.find('/', run + 1));
  std::string plain;
  for (const char c : target)
    if (!(c >= '0' && c <= '9')) plain += c;
  return call.name + " " + plain;
}

// The text must start with the opening quote, which is skipped unread.
std::string unescape(std::string_view quoted, std::size_t& end) {
  static const std::map<char, char> named = {{'n', '\n'}, {'r', '\r'}, {'t', '\t'}, {'v', '\v'},
                                             {'f', '\f'}, {'a', '\a'}, {'b', '\b'}};
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string bytes;
  std::size_t i = 1;
  while (i < quoted.size() && quoted[i] != '"') {
    // A backslash that ends the text has nothing to escape and is kept as a byte.
    if (quoted[i] != '\\' || i + 1 >= quoted.size()) {
      bytes += quoted[i++];
      continue;
    }
    const char c = quoted[i + 1];
    i += 2;
    if (const auto found = named.find(c); found != named.end()) {
      bytes += found->second;
    } else if (c == 'x' && i + 1 < quoted.size()) {
      bytes += static_cast<char>(std::stoi(std::string(quoted.substr(i, 2)), nullptr, 16));
      i += 2;
    } else if (octal(c)) {
      // strace writes the fewest digits that stay unambiguous, at most three.
      int value = c - '0';
      // In "\1012" the digits 1, 0, 1 give 65, an 'A', and the 2 after them is an ordinary
      // character.
      for (int used = 1; used < 3 && i < quoted.size() && octal(quoted[i]); ++used, ++i)
        value = value * 8 + (quoted[i] - '0');
      bytes += static_cast<char>(value);
    } else {
      bytes += c;  // a quote or a backslash
    }
  }
  // Without a closing quote, end is the size of the text, so the caller's substr from there stays
  // valid.
  end = i < quoted.size() ? i + 1 : quoted.size();
  return bytes;
}

// A log that cannot be opened yields no lines and so an empty list. The pid of the first line with
// a space picks the process; lines of its children are skipped.
std::vector<Call> read_calls(const std::filesystem::path& log) {
  std::vector<Call> calls;
  std::ifstream in(log);
  std::string line, first_pid, unfinished;
  std::set<int> written;  // descriptors open for writing, so a close or flush knows its kind
  while (std::getline(in, line)) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string pid = line.substr(0, space);
    if (first_pid.empty()) first_pid = pid;
    if (pid != first_pid) continue;
    std::string text = line.substr(space + 1);
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    if (text.starts_with("---") || text.starts_with("+++")) continue;
    // Another process's output can split a call in two; glue it back together.
    if (const std::size_t cut = text.find(" <unfinished ...>"); cut != std::string::npos) {
      // One buffer is enough, because only one pid is followed and it has at most one call under
      // way. "close(4</tmp/a>" and the later ") = 0" join to a whole line.
      unfinished = text.substr(0, cut);
      continue;
    }
    if (text.starts_with("<... ")) {
      const std::size_t resumed = text.find(" resumed>");
      if (resumed == std::string::npos) continue;
      text = unfinished + text.substr(resumed + 9);
      unfinished.clear();
    }
    const std::size_t paren = text.find('(');
    if (paren == std::string::npos) continue;
    Call call;
    call.name = text.substr(0, paren);
    call.text = text;
    call.injected = text.ends_with("(INJECTED)");
    const std::string_view args = std::string_view(text).substr(paren + 1);
    read_name(call, args, read_descriptor(call, args));
    // Reads call.text, not args, so the text has to be set before this.
    read_result(call);
    // Asked before the set is updated below: a close still finds its descriptor there and is
    // marked as written.
    call.fd_written = call.fd >= 0 && written.contains(call.fd);
    if (is_open(call.name)) {
      const int fd = call.failed ? -1 : static_cast<int>(call.result);
      const bool writing =
          text.find("O_WRONLY") != std::string::npos || text.find("O_RDWR") != std::string::npos;
      if (fd >= 0 && writing) written.insert(fd);
      // The kernel reuses descriptor numbers, so an open for reading clears a mark left under the
      // same number. A failed open has fd -1 and changes nothing.
      if (fd >= 0 && !writing) written.erase(fd);
    } else if (call.name == "close" && call.fd >= 0) {
      written.erase(call.fd);
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

// Only the end of the first process counts; a child's exit line does not. Each call reads the log
// from its start, so it can be repeated while the log grows.
bool log_complete(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::string line, first_pid;
  while (std::getline(in, line)) {
    const std::string pid = line.substr(0, line.find(' '));
    if (first_pid.empty()) first_pid = pid;
    if (pid == first_pid && (line.find("+++ exited with ") != std::string::npos ||
                             line.find("+++ killed by ") != std::string::npos))
      return true;
  }
  return false;
}

std::optional<std::size_t> first_own_call(const std::vector<Call>& calls) {
  // The program's start: the first signal it ignores, its open of the terminal or of /dev/null,
  // or a look at one of the standard descriptors. The runtime before main does none of these.
  static const std::set<std::string_view> descriptor_calls = {
      "fcntl", "fstat", "newfstatat", "statx", "dup2", "dup3", "ioctl", "fstatfs", "close"};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    if (c.name == "rt_sigaction" && c.text.find("{sa_handler=SIG_IGN") != std::string::npos)
      return i;
    if (is_open(c.name) && (c.text.find("\"/dev/tty\"") != std::string::npos ||
                            c.text.find("\"/dev/null\"") != std::string::npos))
      return i;
    // A newfstatat or statx by name under AT_FDCWD has fd -1 and does not match here.
    if (descriptor_calls.contains(c.name) && c.fd >= 0 && c.fd <= 2) return i;
  }
  return std::nullopt;
}

// An end past the list is cut to its size, and an empty range gives an empty map.
std::map<std::string, int> count_by_name(const std::vector<Call>& calls, std::size_t begin,
                                         std::size_t end) {
  std::map<std::string, int> counts;
  for (std::size_t i = begin; i < end && i < calls.size(); ++i) ++counts[calls[i].name];
  return counts;
}

std::optional<std::size_t> injected_call(const std::vector<Call>& calls) {
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (calls[i].injected) return i;
  return std::nullopt;
}

// Needs `at` to be a valid index. The call at `at` counts itself: for write, read, write the last
// has rank 2 from index 0 and rank 1 from index 1. A `from` past `at` gives 0.
int rank_among_its_name(const std::vector<Call>& calls, std::size_t from, std::size_t at) {
  int rank = 0;
  for (std::size_t i = from; i <= at && i < calls.size(); ++i)
    if (calls[i].name == calls[at].name) ++rank;
  return rank;
}

}  // namespace sweep
