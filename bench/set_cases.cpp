// Recovery sections and resumed runs over a set of slow sticks, and the parity arithmetic's speed.
#include "bench/set_cases.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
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

constexpr double mib = 1024.0 * 1024.0;

// The set's sticks, drive A:, the source and the joined file.
struct Set {
  const Setup& setup;
  Place& place;
  harness::Drive& drive;
  fs::path out;
  const harness::Disk& stick(int number) const {
    return place.sticks.at(static_cast<std::size_t>(number - 1));
  }
  int recovery_stick() const { return set_sticks; }
};

// Takes every file of the program off the sticks (not their fill) and writes the removal out, so
// that none of it is written during the next run.
void clear_sticks(const Set& set) {
  for (const harness::Disk& disk : set.place.sticks) {
    for (const fs::directory_entry& entry : fs::directory_iterator(disk.store))
      if (entry.path().filename().string().starts_with("VORN")) fs::remove(entry.path());
    const int fd = open(disk.store.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      syncfs(fd);
      close(fd);
    }
  }
  fs::remove(set.out);
}

// Drops every file of the sticks and their devices from the page cache, so that a join reads them
// from the medium.
void drop_sticks(const Set& set) {
  for (const harness::Disk& disk : set.place.sticks)
    for (const fs::directory_entry& entry : fs::directory_iterator(disk.store))
      if (entry.is_regular_file()) drop_cached(entry.path(), &disk);
}

// The sticks' counters together.
Counters sticks_counters(const Set& set) {
  Counters all;
  for (const harness::Disk& disk : set.place.sticks) {
    const Counters c = device_counters(disk.device);
    all.read_mib += c.read_mib;
    all.written_mib += c.written_mib;
  }
  return all;
}

// The bytes of the program's files on a stick.
double bytes_on(const harness::Disk& disk) {
  double bytes = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(disk.store))
    if (entry.path().filename().string().starts_with("VORN"))
      bytes += static_cast<double>(entry.file_size());
  return bytes;
}

// The time the sticks take to write and read back (or only read) these bytes of each stick at the
// throttle's rates, in ms. A check on a bare device gives a few per cent more, from the throttle's
// allowance after an idle while, which every run then gets as well.
double limit_ms(const Set& set, double bytes, bool written) {
  return (bytes / mib / set.place.read_mib_s +
          (written ? bytes / mib / set.place.write_mib_s : 0)) *
         1000;
}

// One timed run over the set's sticks.
struct Set_Run {
  Prompted_Result result;
  Counters io;  // the sticks' reads and writes meanwhile
};

// Runs the program with `args`, stick `first` in the drive, answering each prompt with `answer`.
Set_Run run_on_set(const Set& set, int first, std::vector<std::string> args,
                   const std::function<std::string(const std::string&)>& answer) {
  harness::change_disk(set.drive, set.stick(first));
  Prompted run;
  run.args = std::move(args);
  run.env = {drive_a(set.drive.dir)};
  run.answer = answer;
  const Counters before = sticks_counters(set);
  Set_Run r;
  r.result = run_prompted(set.setup, run);
  r.io = sticks_counters(set) - before;
  return r;
}

void expect_exit(const Set_Run& r, int code, const std::string& what) {
  if (!r.result.status.exited || r.result.status.code != code)
    throw std::runtime_error(what + " ended with " + harness::describe(r.result.status) +
                             ", not exit code " + std::to_string(code) + ":\n" +
                             harness::without_status_lines(r.result.screen));
}

// An answer that puts the next stick in at each disk-full prompt (and at the prompt for a given
// section), from stick `next` on; at the prompt after stick `stop_after`, Q.
std::function<std::string(const std::string&)> next_sticks(const Set& set, int next,
                                                           int stop_after = 0) {
  auto count = std::make_shared<int>(next);
  return [&set, count, stop_after](const std::string& lines) -> std::string {
    const bool full = lines.find("Target Disk is now Full.") != std::string::npos ||
                      lines.find(" Insert the disk for ") != std::string::npos;
    const bool recovery =
        lines.find(" Insert a new disk for recovery section ") != std::string::npos;
    if (!full && !recovery)
      throw std::runtime_error("the split asked otherwise than for its next disk:" + lines);
    if (stop_after > 0 && *count > stop_after) return "q";
    const int number = recovery ? set.recovery_stick() : (*count)++;
    if (!recovery && number > set_sections)
      throw std::runtime_error("the split asked for a fifth stick:" + lines);
    harness::change_disk(set.drive, set.stick(number));
    return "\r";
  };
}

// An answer that puts in the stick of each section asked for, S for section `lost`, the recovery
// stick when a recovery section or a section past the last is asked for, and Q at the prompt for
// section `stop_at`.
std::function<std::string(const std::string&)> asked_sticks(const Set& set, int lost = 0,
                                                            int stop_at = 0) {
  return [&set, lost, stop_at](const std::string& lines) -> std::string {
    const int number = number_after(lines, " The spanned component ");
    const bool recovery = lines.find(" The recovery section ") != std::string::npos;
    if (!recovery && number == 0)
      throw std::runtime_error("the join asked otherwise than for a disk of its set:" + lines);
    if (!recovery && number == stop_at) return "q";
    if (!recovery && number == lost) return "s";
    harness::change_disk(
        set.drive, set.stick(recovery || number > set_sections ? set.recovery_stick() : number));
    return "\r";
  };
}

void check_joined(const Set& set, const std::string& what) {
  if (!harness::files_concatenate_to({set.out}, set.setup.source))
    throw std::runtime_error(what + ": the joined file differs from the source");
}

// A row of the table of timed runs: the run, its time, its limit, the ratio, the sticks' counters,
// the program's CPU time and peak resident memory.
struct Timed {
  std::vector<double> ms, limit_ms, read_mib, written_mib, cpu, rss;
  void add(const Set_Run& r, double limit) {
    ms.push_back(r.result.ms);
    limit_ms.push_back(limit);
    read_mib.push_back(r.io.read_mib);
    written_mib.push_back(r.io.written_mib);
    cpu.push_back(r.result.used.cpu_seconds);
    rss.push_back(r.result.used.max_rss_kib);
  }
  double ratio() const { return median(ratios(ms, limit_ms)); }
};

std::string timed_table(const std::vector<std::pair<std::string, const Timed*>>& rows) {
  Table table{{"run", "time (ms)", "limit (ms)", "× limit", "sticks read (MiB)",
               "sticks written (MiB)", "CPU (s)", "peak RSS (KiB)"},
              {false, true, true, true, true, true, true, true},
              {}};
  for (const auto& [name, t] : rows)
    table.rows.push_back({name, spread(t->ms, 1, 1), spread(t->limit_ms, 1, 1),
                          spread(ratios(t->ms, t->limit_ms), 1, 3), spread(t->read_mib, 1, 0),
                          spread(t->written_mib, 1, 0), spread(t->cpu, 1, 2),
                          fixed(highest(t->rss), 0)});
  return markdown(table);
}

std::string rounds_note(const Setup& setup) {
  return setup.size_text() + ", " + std::to_string(setup.stick_rounds) +
         " rounds, each checked (the joined file against the source): median (min–max); a ratio "
         "is the median of the per-round ratios.";
}

std::string set_text(const Place& place) {
  return place.text +
         ". The program writes to drive A:, into which the bench puts each stick as it is asked "
         "for, once the program reads its key, under a pseudo-terminal (TERM=xterm, 120 columns) "
         "and GNU time; the source and the joined file are on tmpfs. Before a join every file "
         "of the sticks, and their devices, are dropped from the page cache. The sticks' counters "
         "are the sectors their loop devices read and wrote during the run, all five together.";
}

}  // namespace

Section recovery_copies(const Setup& setup, Place& place) {
  std::cerr << "bench: sticks: --recovery 1, " << setup.stick_rounds << " rounds...\n";
  Set set{setup, place, drive_of(place), setup.work / "back" / "joined.bin"};
  fs::create_directories(set.out.parent_path());
  const fs::path write_check = setup.work / "back" / "write.bin";
  Timed split, join;
  double section2 = 0, recovery = 0;
  for (int round = 0; round < setup.stick_rounds; ++round) {
    check_stopped();
    clear_sticks(set);
    const Set_Run s =
        run_on_set(set, 1, {"--recovery", "1", setup.source.string(), "A:"}, next_sticks(set, 2));
    expect_exit(s, 0, "the split with --recovery 1");
    double all = 0;
    for (int n = 1; n <= set_sticks; ++n) all += bytes_on(set.stick(n));
    split.add(s, limit_ms(set, all, true));

    drop_sticks(set);
    const Set_Run j = run_on_set(set, 1, {"D", "A:", set.out.string()}, asked_sticks(set, 2));
    expect_exit(j, 0, "the join that rebuilds section 2");
    check_joined(set, "the join that rebuilds section 2");
    section2 = bytes_on(set.stick(2));
    recovery = bytes_on(set.stick(set_sticks));
    double there = 0;
    for (int n = 1; n <= set_sticks; ++n)
      if (n != 2) there += bytes_on(set.stick(n));
    // Writing the rebuilt section once, to where the joined file is, with its flush.
    const std::string count = std::to_string(static_cast<long>(section2 / mib) + 1);
    const Used write = run_tool({{"dd", "if=/dev/zero", "of=" + write_check.string(), "bs=1M",
                                  "count=" + count, "conv=fsync", "status=none"},
                                 {}},
                                setup.log);
    fs::remove(write_check);
    join.add(j, limit_ms(set, there, false) + write.seconds * 1000);
  }
  clear_sticks(set);
  harness::eject(set.drive);

  const double back_read = median(split.read_mib), back_written = median(split.written_mib);
  Section s;
  s.title = "Recovery sections on slow sticks, ext4";
  s.body = set_text(place) +
           "\n\nA split with --recovery 1 over four sticks, its recovery section on the fifth; "
           "its limit is writing and reading back, at the throttle's rates, all that the "
           "five sticks hold after it (the sections, the recovery section and the check files). "
           "Then a join that rebuilds section 2 from it: S at the prompt for section 2, the "
           "recovery stick when it is asked for; its limit is reading the sticks that are there "
           "and the recovery stick once, plus writing the rebuilt section (" +
           fixed(section2 / mib, 1) + " MiB; the recovery section is " + fixed(recovery / mib, 1) +
           " MiB) once where the joined file goes, timed with dd and conv=fsync. " +
           rounds_note(setup) + "\n\n" +
           timed_table({{"split, --recovery 1", &split}, {"join, section 2 rebuilt", &join}}) +
           "\n";
  const double rs = split.ratio(), rj = join.ratio();
  const double rss = std::max(highest(split.rss), highest(join.rss));
  s.goals = {
      "sticks, a split with --recovery 1 over four, at most 1.05 × (data + recovery) ÷ W + "
      "(data + recovery) ÷ R: " +
          fixed(rs, 3) + " × (" + read_back_verdict(rs <= 1.05, back_read, back_written) + ")",
      "sticks, a join that rebuilds a lost section, at most 1.05 × reading the sticks there and "
      "the recovery stick once plus writing the rebuilt section once: " +
          fixed(rj, 3) + " × (" + met(rj <= 1.05) + ")",
      "resident memory with recovery sections under 16 MiB: " + fixed(rss, 0) +
          " KiB, the higher of the split's and the join's (" + met(rss < 16384) + ")"};
  return s;
}

Section resumed_copies(const Setup& setup, Place& place) {
  std::cerr << "bench: sticks: --resume, " << setup.stick_rounds << " rounds...\n";
  Set set{setup, place, drive_of(place), setup.work / "back" / "joined.bin"};
  fs::create_directories(set.out.parent_path());
  Timed split, join;
  for (int round = 0; round < setup.stick_rounds; ++round) {
    check_stopped();
    clear_sticks(set);
    // Stopped with Q at the prompt after section 2, then resumed with the stick of section 2.
    const Set_Run stopped =
        run_on_set(set, 1, {setup.source.string(), "A:"}, next_sticks(set, 2, 2));
    expect_exit(stopped, 1, "the split stopped after section 2");
    const Set_Run s =
        run_on_set(set, 2, {"--resume", setup.source.string(), "A:"}, next_sticks(set, 3));
    expect_exit(s, 0, "the resumed split");
    split.add(s, limit_ms(set, bytes_on(set.stick(3)) + bytes_on(set.stick(4)), true));

    // Stopped with Q at the prompt for section 3, then resumed with the stick of section 3.
    drop_sticks(set);
    const Set_Run part = run_on_set(set, 1, {"D", "A:", set.out.string()}, asked_sticks(set, 0, 3));
    expect_exit(part, 1, "the join stopped at section 3");
    drop_sticks(set);
    const Used target_read = run_tool(
        {{"dd", "if=" + set.out.string(), "of=/dev/null", "bs=1M", "status=none"}, {}}, setup.log);
    const Set_Run j =
        run_on_set(set, 3, {"--resume", "D", "A:", set.out.string()}, asked_sticks(set));
    expect_exit(j, 0, "the resumed join");
    check_joined(set, "the resumed join");
    join.add(j, limit_ms(set, bytes_on(set.stick(3)) + bytes_on(set.stick(4)), false) +
                    target_read.seconds * 1000);
  }
  clear_sticks(set);
  harness::eject(set.drive);

  Section s;
  s.title = "Resumed runs on slow sticks, ext4";
  s.body =
      set_text(place) +
      "\n\nA split over four sticks stopped with Q at the prompt after section 2, then resumed "
      "(--resume) with the stick of section 2 in the drive; its limit is writing and reading back "
      "sections 3 and 4 (with their check files) alone, at the throttle's rates. A join "
      "stopped with Q at the prompt for section 3, then resumed with the stick of section 3 in "
      "the drive; its limit is reading what the joined file holds (sections 1 and 2, timed with "
      "dd from the tmpfs) plus reading sections 3 and 4 from their sticks. Only the resumed runs "
      "are timed; their counters are the sticks' during them. " +
      rounds_note(setup) + "\n\n" +
      timed_table(
          {{"split, resumed after section 2", &split}, {"join, resumed at section 3", &join}}) +
      "\n";
  const double rs = split.ratio(), rj = join.ratio();
  s.goals = {
      "sticks, a split stopped after section 2 and resumed, at most 1.05 × writing and "
      "reading back sections 3 and 4 alone: " +
          fixed(rs, 3) + " × (" +
          read_back_verdict(rs <= 1.05, median(split.read_mib), median(split.written_mib)) + ")",
      "sticks, a join resumed at section 3, at most 1.05 × reading sections 1 and 2 from "
      "the target plus joining 3 and 4: " +
          fixed(rj, 3) + " × (" + met(rj <= 1.05) + ")"};
  s.vorn_rss_kib = std::max(highest(split.rss), highest(join.rss));
  return s;
}

Section parity_speed(const Setup& setup, Place&) {
  std::cerr << "bench: the parity arithmetic...\n";
  const std::string data_mib = setup.full ? "1024" : "256";
  const fs::path out = setup.work / "data" / "parity.txt";
  run_tool({{setup.parity_speed.string(), data_mib}, out}, setup.log);
  std::ifstream in(out);
  std::string lines, verdicts;
  double lowest = 1e9;
  for (int data, parity; in >> data >> parity;) {
    double bytes = 0, seconds = 0;
    in >> bytes >> seconds;
    const double gb_s = bytes / seconds / 1e9;
    lowest = std::min(lowest, gb_s);
    lines += "- " + std::to_string(data) + " data columns into " + std::to_string(parity) + ": " +
             fixed(gb_s, 2) + " GB/s of data (" + fixed(bytes / mib, 0) + " MiB in " +
             fixed(seconds * 1000, 1) + " ms)\n";
    verdicts += (verdicts.empty() ? "" : ", ") + std::to_string(data) + "+" +
                std::to_string(parity) + " " + fixed(gb_s, 2) + " GB/s";
  }
  fs::remove(out);
  if (verdicts.empty()) throw std::runtime_error("parity_speed gave no figures");
  Section s;
  s.title = "The parity arithmetic";
  s.body =
      "The program's own erasure-code call (Combine, ISA-L's ec_encode_data after its "
      "tables), timed on one core by bench/parity_speed over columns of 256 KiB in memory, "
      "as the program makes a recovery section's rows: " +
      data_mib +
      " MiB of data columns at a time, the best of 5 (GB/s is 10^9 bytes of "
      "the data columns a second):\n" +
      lines;
  s.goals = {"the parity arithmetic at least 2 GB/s per core: " + verdicts + " (" +
             met(lowest >= 2) + ")"};
  return s;
}

}  // namespace bench
