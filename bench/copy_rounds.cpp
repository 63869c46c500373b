// Timed rounds of copies by the program and by other tools, and the table of what each took.
#include "bench/copy_rounds.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <stdexcept>

#include "bench/figures.h"
#include "bench/memory_watch.h"
#include "bench/prompted_runs.h"
#include "bench/stopping.h"
#include "bench/tool_runs.h"
#include "tests/harness/program_texts.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

constexpr double gib = 1024.0 * 1024.0 * 1024.0;

// One copy as a tool makes it: its commands, confined as the target says, and the flush that
// puts its file on the medium.
struct Copy {
  const Setup& setup;
  const Target& target;
  Used run(std::vector<std::string> argv, const fs::path& stdout_to = {}) const {
    argv.insert(argv.begin(), target.confined.begin(), target.confined.end());
    return run_tool({argv, stdout_to}, setup.log, target.env);
  }
  std::string source() const { return setup.source.string(); }
  fs::path copy() const { return target.dest / "copy.bin"; }
  std::string out() const { return target.out.string(); }
};

// A tool: what the report calls it, what it leaves in the target's folder, and its two copies,
// each ending with its data on the medium. The program and bare_copy flush their files
// themselves; the others are followed by the flush that sync(1) of the file and its folder does.
struct Tool {
  std::string key;
  std::string label;
  std::vector<std::string> leaves;
  std::function<Used(const Copy&)> split, join;
};

// The program's split over the target's disks, a section on each, through its drive A: under a
// terminal, the next disk put in at each prompt; and its join back, each disk put in as asked.
Used over_disks(const Copy& c, Way way) {
  harness::Drive& drive = *c.target.drive;
  const std::vector<harness::Disk>& disks = c.target.disks;
  harness::change_disk(drive, disks.front());
  Prompted run;
  run.env = {drive_a(drive.dir)};
  run.confined = c.target.confined;
  // The split's next disk: out here, as its answers are called after the branch is left.
  // cppcheck-suppress variableScope
  std::size_t next = 1;
  if (way == Way::split) {
    run.args = {c.source(), "A:"};
    run.answer = [&](const std::string& lines) -> std::string {
      if (lines.find("Target Disk is now Full.") == std::string::npos || next >= disks.size())
        throw std::runtime_error("the split asked otherwise than for its next disk:" + lines);
      harness::change_disk(drive, disks[next++]);
      return "\r";
    };
  } else {
    run.args = {"D", "A:", c.out()};
    run.answer = [&](const std::string& lines) -> std::string {
      const int number = number_after(lines, "The spanned component ");
      if (number < 1 || static_cast<std::size_t>(number) > disks.size())
        throw std::runtime_error("the join asked otherwise than for a disk of its set:" + lines);
      harness::change_disk(drive, disks[static_cast<std::size_t>(number - 1)]);
      return "\r";
    };
  }
  const Prompted_Result r = run_prompted(c.setup, run);
  if (!r.status.exited || r.status.code != 0)
    throw std::runtime_error("the program's " + std::string(way == Way::split ? "split" : "join") +
                             " over disks ended with " + harness::describe(r.status) + ":\n" +
                             harness::without_status_lines(r.screen));
  return r.used;
}

Used then_flush(Used used, const fs::path& file) {
  flush_files({file});
  return used;
}

const std::vector<Tool>& tools() {
  static const std::vector<Tool> table = {
      {"vorn",
       "vorn",
       {"VORN1.SUB", "VORN1.SUM"},
       [](const Copy& c) {
         return c.run({c.setup.vorn, c.source(), c.target.vorn_to});
       },
       [](const Copy& c) {
         return c.run({c.setup.vorn, "D", c.target.vorn_from, c.out()});
       }},
      {"vorn-sections",
       "vorn, a section a disk",
       {},
       [](const Copy& c) { return over_disks(c, Way::split); },
       [](const Copy& c) { return over_disks(c, Way::join); }},
      {"bare",
       "bare 4096-byte loop",
       {"copy.bin"},
       [](const Copy& c) {
         return c.run({c.setup.bare_copy, c.source(), c.copy()});
       },
       [](const Copy& c) {
         return c.run({c.setup.bare_copy, c.copy(), c.out()});
       }},
      {"cat",
       "cat",
       {"copy.bin"},
       [](const Copy& c) {
         return then_flush(c.run({"cat", c.source()}, c.copy()), c.copy());
       },
       [](const Copy& c) {
         return then_flush(c.run({"cat", c.copy()}, c.out()), c.out());
       }},
      {"split",
       "split -b, cat to join",
       {"part.aa"},
       [](const Copy& c) {
         const std::string size = std::to_string(c.setup.source_bytes >> 20) + "M";
         const fs::path part = c.target.dest / "part.aa";
         return then_flush(
             c.run({"split", "-b", size, c.source(), (c.target.dest / "part.").string()}), part);
       },
       [](const Copy& c) {
         return then_flush(c.run({"cat", c.target.dest / "part.aa"}, c.out()), c.out());
       }},
      {"cp",
       "cp",
       {"copy.bin"},
       [](const Copy& c) {
         return then_flush(c.run({"cp", c.source(), c.copy()}), c.copy());
       },
       [](const Copy& c) {
         return then_flush(c.run({"cp", c.copy(), c.out()}), c.out());
       }},
      {"dd",
       "dd bs=4M",
       {"copy.bin"},
       [](const Copy& c) {
         return then_flush(
             c.run({"dd", "if=" + c.source(), "of=" + c.copy().string(), "bs=4M", "status=none"}),
             c.copy());
       },
       [](const Copy& c) {
         return then_flush(
             c.run({"dd", "if=" + c.copy().string(), "of=" + c.out(), "bs=4M", "status=none"}),
             c.out());
       }},
      {"rsync",
       "rsync",
       {"copy.bin"},
       [](const Copy& c) {
         return then_flush(c.run({"rsync", c.source(), c.copy()}), c.copy());
       },
       [](const Copy& c) {
         return then_flush(c.run({"rsync", c.copy(), c.out()}), c.out());
       }},
      // One volume that holds the whole source, so that no volume is asked for.
      {"tar",
       "tar -M (one volume)",
       {"copy.tar"},
       [](const Copy& c) {
         const fs::path tar = c.target.dest / "copy.tar";
         const std::string volume_kib = std::to_string((c.setup.source_bytes >> 10) + 1024);
         return then_flush(
             c.run({"tar", "-c", "-M", "-L", volume_kib, "-f", tar.string(), "-C",
                    c.setup.source.parent_path().string(), c.setup.source.filename().string()}),
             tar);
       },
       [](const Copy& c) {
         const fs::path tar = c.target.dest / "copy.tar";
         return then_flush(c.run({"tar", "-x", "-M", "-O", "-f", tar.string()}, c.out()), c.out());
       }},
      // The medium's limit: 4 MiB at a time with direct I/O, no page cache between (in a join
      // that writes to the medium too, on both sides).
      {"limit",
       "limit: dd bs=4M, direct I/O",
       {"copy.bin"},
       [](const Copy& c) {
         return then_flush(c.run({"dd", "if=" + c.source(), "of=" + c.copy().string(), "bs=4M",
                                  "oflag=direct", "conv=fsync", "status=none"}),
                           c.copy());
       },
       [](const Copy& c) {
         std::vector<std::string> argv = {
             "dd",         "if=" + c.copy().string(), "of=" + c.out(), "bs=4M", "iflag=direct",
             "status=none"};
         if (c.target.out_on_medium) argv.insert(argv.end(), {"oflag=direct", "conv=fsync"});
         return then_flush(c.run(argv), c.out());
       }},
  };
  return table;
}

const Tool& tool(const std::string& key) {
  for (const Tool& t : tools())
    if (t.key == key) return t;
  throw std::invalid_argument("no tool " + key);
}

}  // namespace

void clear_target(const Target& target) {
  for (const fs::directory_entry& entry : fs::directory_iterator(target.dest))
    if (entry.is_regular_file()) fs::remove(entry.path());
  for (const harness::Disk& disk : target.disks)
    for (const fs::directory_entry& entry : fs::directory_iterator(disk.store))
      if (entry.is_regular_file()) fs::remove(entry.path());
  fs::remove(target.out);
  if (target.medium == nullptr) return;
  for (const fs::path& path : {target.dest, fs::path(target.medium->device)}) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    if (path == target.dest) syncfs(fd);
    fsync(fd);
    close(fd);
  }
}

namespace {

Measure one_copy(const Copy& copy, const Tool& t, Way way, const fs::path& kept) {
  const harness::Disk* medium = copy.target.medium;
  const Counters before = medium ? device_counters(medium->device) : Counters{};
  Dirty_Sampler sampler(medium);
  const auto start = std::chrono::steady_clock::now();
  const Used used = way == Way::split ? t.split(copy) : t.join(copy);
  const auto end = std::chrono::steady_clock::now();
  const Dirty_Peaks peaks = sampler.stop();
  Measure m;
  m.ms = std::chrono::duration<double, std::milli>(end - start).count();
  m.cpu_seconds = used.cpu_seconds;
  m.rss_kib = used.max_rss_kib;
  m.answering_ms = used.answering_seconds * 1000;
  m.dirty_kib = peaks.machine_kib;
  m.medium_dirty_kib = peaks.medium_kib;
  if (medium) {
    const Counters io = device_counters(medium->device) - before;
    m.read_mib = io.read_mib;
    m.written_mib = io.written_mib;
    m.cached_pct = cached_percent(kept);
  }
  return m;
}

std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What the checked round holds each tool to: the files it should leave, and an exact join.
void check_copy(const Setup& setup, const Target& target, const Tool& t) {
  std::vector<std::string> leaves = t.leaves;
  std::sort(leaves.begin(), leaves.end());
  if (files_in(target.dest) != leaves) {
    std::string left;
    for (const std::string& name : files_in(target.dest)) left += " " + name;
    throw std::runtime_error(t.key + " left" + left + " in " + target.dest.string());
  }
  if (!harness::files_concatenate_to({target.out}, setup.source))
    throw std::runtime_error(t.key + ": the joined file differs from the source");
}

}  // namespace

std::vector<double> Rounds::values(const std::string& tool, Way way, double Measure::*field) const {
  std::vector<double> each;
  for (const Measure& m : of.at(tool)[static_cast<int>(way)]) each.push_back(m.*field);
  return each;
}

double Rounds::median_ratio(const std::string& tool, const std::string& base, Way way) const {
  return median(ratios(values(tool, way, &Measure::ms), values(base, way, &Measure::ms)));
}

std::string tool_label(const std::string& key) {
  return tool(key).label;
}

std::string tool_unavailable_reason(const std::string& key) {
  if (key != "rsync" && key != "tar") return {};
  // Looked up as the tools are started: through PATH.
  const std::string probe = key == "rsync" ? "rsync --version >/dev/null 2>&1"
                                           : "tar --version 2>/dev/null | grep -q GNU";
  if (std::system(probe.c_str()) == 0) return {};
  return key == "rsync" ? "rsync is not installed" : "GNU tar is not installed";
}

Rounds run_rounds(const Setup& setup, const Target& target, const std::vector<std::string>& keys,
                  int rounds, const std::string& name) {
  std::cerr << "bench: " << name << ": a checked round, then " << rounds << " timed rounds of "
            << setup.size_text() << " copies...\n";
  Rounds result;
  result.tools = keys;
  result.on_medium = target.medium != nullptr;
  result.bytes = setup.source_bytes;
  const Copy copy{setup, target};
  // Round -1 is not timed: it checks what each tool made, and on tmpfs it is where the file
  // system first takes memory that no process has touched yet, which on a virtual machine can
  // cost the first writer twice the time of the later ones.
  for (int round = -1; round < rounds; ++round) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      check_stopped();
      // The order turns each round, so that no tool always follows the same one.
      const Tool& t = tool(keys[(i + static_cast<std::size_t>(round + 1)) % keys.size()]);
      // A split over disks leaves its first section on the first.
      const fs::path file = t.leaves.empty() ? target.disks.front().store / "VORN1.SUB"
                                             : target.dest / t.leaves.front();
      clear_target(target);
      const Measure split = one_copy(copy, t, Way::split, file);
      if (target.medium) drop_cached(file, target.medium);
      const Measure join = one_copy(copy, t, Way::join, target.out_on_medium ? target.out : file);
      if (round < 0) {
        check_copy(setup, target, t);
      } else {
        result.of[t.key][0].push_back(split);
        result.of[t.key][1].push_back(join);
      }
    }
  }
  clear_target(target);
  return result;
}

std::string rounds_table(const Rounds& rounds, const std::vector<std::string>& bases) {
  Table table;
  auto column = [&](const std::string& head, bool right = true) {
    table.head.push_back(head);
    table.right.push_back(right);
  };
  column("tool", false);
  column("", false);
  column("time (ms)");
  for (const std::string& base : bases) column("× " + base);
  column("peak dirty (MiB)");
  if (rounds.on_medium) {
    column("of the medium (MiB)");
    column("left cached (%)");
    column("medium read (MiB)");
    column("medium written (MiB)");
  }
  column("CPU (s/GiB)");
  column("peak RSS (KiB)");
  const double gibs = static_cast<double>(rounds.bytes) / gib;
  for (const std::string& key : rounds.tools) {
    for (const Way way : {Way::split, Way::join}) {
      auto of = [&](double Measure::*field) { return rounds.values(key, way, field); };
      std::vector<std::string> row = {tool_label(key), way == Way::split ? "split" : "join",
                                      spread(of(&Measure::ms), 1, 1)};
      for (const std::string& base : bases)
        row.push_back(
            spread(ratios(of(&Measure::ms), rounds.values(base, way, &Measure::ms)), 1, 3));
      row.push_back(spread(of(&Measure::dirty_kib), 1024, 0));
      if (rounds.on_medium) {
        row.push_back(spread(of(&Measure::medium_dirty_kib), 1024, 0));
        row.push_back(spread(of(&Measure::cached_pct), 1, 1));
        row.push_back(spread(of(&Measure::read_mib), 1, 0));
        row.push_back(spread(of(&Measure::written_mib), 1, 0));
      }
      row.push_back(spread(of(&Measure::cpu_seconds), gibs, 2));
      row.push_back(fixed(highest(of(&Measure::rss_kib)), 0));
      table.rows.push_back(row);
    }
  }
  return markdown(table);
}

}  // namespace bench
