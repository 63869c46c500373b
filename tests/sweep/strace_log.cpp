// Reading strace logs back.
#include "tests/sweep/strace_log.h"

#include <fstream>
#include <set>
#include <string_view>

namespace sweep {
namespace {

bool digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// "3</dir/file>" at the start of the arguments: -y names the file behind each descriptor.
void read_descriptor(Call& call, std::string_view args) {
  const std::size_t open = args.find('<');
  if (open == std::string_view::npos || !digits(args.substr(0, open))) return;
  std::size_t close = args.find(">,", open);
  if (close == std::string_view::npos) close = args.find(">)", open);
  if (close == std::string_view::npos) return;
  call.fd = std::stoi(std::string(args.substr(0, open)));
  call.fd_path = std::string(args.substr(open + 1, close - open - 1));
}

// The descriptor an open returned, from "= 4</dir/file>"; -1 when it failed.
int returned_descriptor(std::string_view text) {
  const std::size_t equals = text.rfind(") = ");
  if (equals == std::string_view::npos) return -1;
  std::string_view result = text.substr(equals + 4);
  const std::size_t end = result.find_first_not_of("0123456789");
  return digits(result.substr(0, end)) ? std::stoi(std::string(result.substr(0, end))) : -1;
}

bool is_open(std::string_view name) {
  return name == "open" || name == "openat" || name == "openat2" || name == "creat";
}

}  // namespace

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
    read_descriptor(call, std::string_view(text).substr(paren + 1));
    call.fd_written = call.fd >= 0 && written.contains(call.fd);
    if (is_open(call.name)) {
      const int fd = returned_descriptor(text);
      const bool writing =
          text.find("O_WRONLY") != std::string::npos || text.find("O_RDWR") != std::string::npos;
      if (fd >= 0 && writing) written.insert(fd);
      if (fd >= 0 && !writing) written.erase(fd);
    } else if (call.name == "close" && call.fd >= 0) {
      written.erase(call.fd);
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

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
    if (descriptor_calls.contains(c.name) && c.fd >= 0 && c.fd <= 2) return i;
  }
  return std::nullopt;
}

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

int rank_among_its_name(const std::vector<Call>& calls, std::size_t from, std::size_t at) {
  int rank = 0;
  for (std::size_t i = from; i <= at && i < calls.size(); ++i)
    if (calls[i].name == calls[at].name) ++rank;
  return rank;
}

}  // namespace sweep
