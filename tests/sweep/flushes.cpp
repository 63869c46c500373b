// The flush rule, from the calls that change files and folders, the calls that flush them, and
// the prompts and completion message as the console receives them.
#include "tests/sweep/flushes.h"

#include <algorithm>
#include <map>
#include <set>

#include "tests/harness/vorn_runs.h"
#include "tests/sweep/fault_table.h"
#include "tests/sweep/scenario.h"

namespace sweep {
namespace {

using namespace harness;

const std::set<std::string_view> data_writes = {"write",    "pwrite64",  "writev",   "pwritev",
                                                "sendfile", "ftruncate", "fallocate"};

// A file or folder of a file system, not a device, a pipe or the kernel's own files.
bool on_volume(std::string_view path) {
  return path.starts_with('/') && !path.starts_with("/dev/") && !path.starts_with("/proc/") &&
         !path.ends_with(" (deleted)");
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

struct Dirty {
  std::string volume;  // the disk root it is under; empty for another volume
};

class Flush_State {
 public:
  explicit Flush_State(const std::vector<std::string>& roots) : roots_(roots) {}

  void see(const Call& call) {
    const std::string& name = call.name;
    // A file system that cannot flush a folder on its own refuses with EINVAL: it puts a
    // folder's entries on the medium with the files.
    if (call.failed && name == "fsync" && call.error == "EINVAL" && !call.injected)
      folders_.erase(call.fd_path);
    if (call.failed) return;
    if (data_writes.contains(name)) {
      if (on_volume(call.fd_path) &&
          (call.result > 0 || name == "ftruncate" || name == "fallocate"))
        wrote(call.fd_path);
    } else if (is_open(name)) {
      if (!on_volume(call.result_path)) return;
      if (call.text.find("O_CREAT") != std::string::npos) created_.insert(call.result_path);
      if (call.text.find("O_TRUNC") != std::string::npos) wrote(call.result_path);
    } else if (name == "unlink" || name == "unlinkat") {
      const std::string path = named_path(call);
      if (!on_volume(path)) return;
      files_.erase(path);
      created_.erase(path);
      folders_[folder_of(path)] = Dirty{volume_of(folder_of(path))};
    } else if (name == "fsync" || name == "fdatasync") {
      files_.erase(call.fd_path);
      folders_.erase(call.fd_path);
      std::erase_if(created_, [&](const std::string& path) {
        return folder_of(path) == call.fd_path && !written_.contains(path);
      });
    } else if (name == "syncfs") {
      const std::string volume = volume_of(call.fd_path);
      std::erase_if(files_, [&](const auto& entry) { return entry.second.volume == volume; });
      std::erase_if(folders_, [&](const auto& entry) { return entry.second.volume == volume; });
      std::erase_if(created_, [&](const std::string& path) { return volume_of(path) == volume; });
    } else if (name == "sync") {
      files_.clear();
      folders_.clear();
      created_.clear();
    }
  }

  // Adds a line for each file and folder the checkpoint finds unflushed, once each.
  void check(const Checkpoint& at, std::vector<std::string>& broken) {
    auto report = [&](const std::map<std::string, Dirty>& dirty, const std::string& rule) {
      for (const auto& [path, state] : dirty) {
        if (!at.completion && state.volume.empty()) continue;
        if (!reported_.insert(rule + path).second) continue;
        broken.push_back(rule + " before " + at.what + ": " + path);
      }
    };
    report(files_, "a file written and not flushed since");
    report(folders_, "a folder whose entries changed and were not flushed since");
  }

 private:
  std::string volume_of(const std::string& path) const {
    std::string best;
    for (const std::string& root : roots_)
      if ((path == root || path.starts_with(root + "/")) && root.size() > best.size()) best = root;
    return best;
  }

  // A file written: its bytes wait for a flush, and so does its folder's entry for it when the
  // run made it. An entry the run made and wrote nothing into needs no flush of its own.
  void wrote(const std::string& path) {
    files_[path] = Dirty{volume_of(path)};
    written_.insert(path);
    if (created_.erase(path) > 0) folders_[folder_of(path)] = Dirty{volume_of(folder_of(path))};
  }

  const std::vector<std::string>& roots_;
  std::map<std::string, Dirty> files_, folders_;
  std::set<std::string> created_;  // files made by the run and not yet written
  std::set<std::string> written_;
  std::set<std::string> reported_;
};

// The console writes' bytes laid end to end, with the call each byte came from.
struct Console_Stream {
  std::string bytes;
  std::vector<std::pair<std::size_t, std::size_t>> starts;  // offset in bytes, index of the call

  std::size_t call_at(std::size_t offset) const {
    const auto after =
        std::upper_bound(starts.begin(), starts.end(), offset,
                         [](std::size_t value, const auto& start) { return value < start.first; });
    return std::prev(after)->second;
  }
};

Console_Stream console_stream(const std::vector<Call>& calls) {
  Console_Stream stream;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& call = calls[i];
    // The console is standard error without a terminal, and the terminal itself with one.
    const Call_Kind kind = kind_of(call);
    if (call.failed || call.result <= 0 ||
        (kind != Call_Kind::console_write && kind != Call_Kind::terminal_write))
      continue;
    stream.starts.emplace_back(stream.bytes.size(), i);
    stream.bytes += call.name_arg.substr(0, static_cast<std::size_t>(call.result));
  }
  return stream;
}

}  // namespace

std::vector<Checkpoint> checkpoints(const std::vector<Call>& calls) {
  const Console_Stream stream = console_stream(calls);
  const std::vector<std::pair<std::string, std::string>> texts = {
      {disk_full_prompt(), "the disk-full prompt"},
      {disk_error_prompt(), "the disk error"},
      {no_free_space_prompt(), "the no-free-space prompt"},
      {missing_section_lead(), "a missing-section prompt"},
      {completion_line(), "the completion message"},
  };
  std::vector<std::pair<std::size_t, Checkpoint>> found;
  for (const auto& [text, what] : texts)
    for (std::size_t at = stream.bytes.find(text); at != std::string::npos;
         at = stream.bytes.find(text, at + text.size()))
      found.push_back({at, Checkpoint{stream.call_at(at), what, text == completion_line()}});
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Checkpoint> points;
  for (const auto& [offset, point] : found) points.push_back(point);
  return points;
}

std::vector<std::string> unflushed(const std::vector<Call>& calls,
                                   const std::vector<std::string>& disk_roots) {
  std::vector<std::string> broken;
  const std::vector<Checkpoint> points = checkpoints(calls);
  Flush_State state(disk_roots);
  std::size_t next = 0;
  for (std::size_t i = 0; i <= calls.size(); ++i) {
    for (; next < points.size() && points[next].call == i; ++next)
      state.check(points[next], broken);
    if (i < calls.size()) state.see(calls[i]);
  }
  return broken;
}

}  // namespace sweep
