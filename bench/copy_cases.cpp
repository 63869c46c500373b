// The cases of timed copies: tmpfs, two cores, the cost of a section, the loop disk, the sticks.
#include "bench/copy_cases.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "bench/figures.h"
#include "bench/tool_runs.h"
#include "tests/harness/vorn_runs.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

// A double, so that dividing a byte count by it keeps the fraction.
constexpr double gib = 1024.0 * 1024.0 * 1024.0;

// The sticks run another number of rounds than the other media, so the count is passed in and not
// read from the setup.
std::string rounds_text(const Setup& setup, int rounds) {
  return setup.size_text() + ", " + std::to_string(rounds) +
         " rounds: median (min–max); a ratio is the median of the per-round ratios against the "
         "tool named, in the same round.";
}

// The higher of the medians of the program's split and join, of one measure.
double higher_median(const Rounds& rounds, double Measure::*field) {
  // A limit on both directions is met when the worse one meets it, so the larger median is what
  // gets judged. The pointer to member chooses the measure. The key is fixed to "vorn", so rounds
  // run as "vorn-sections" need their own reckoning.
  return std::max(median(rounds.values("vorn", Way::split, field)),
                  median(rounds.values("vorn", Way::join, field)));
}

// A peak is taken as the highest over all rounds, not as a median, since one high round is what
// the figure has to show.
double vorn_rss(const Rounds& rounds) {
  return std::max(highest(rounds.values("vorn", Way::split, &Measure::rss_kib)),
                  highest(rounds.values("vorn", Way::join, &Measure::rss_kib)));
}

// The program's CPU time per GiB, split and join, as the report says it.
std::string vorn_cpu_text(const Rounds& rounds, const std::string& key = "vorn") {
  // The bytes are those of one copy, so each direction is divided by the same size: 0.5 s of CPU
  // time for 256 MiB, which is 0.25 GiB, is given as 2.00 s.
  const double gibs = static_cast<double>(rounds.bytes) / gib;
  return "The program's CPU time (user + system) per GiB: split " +
         fixed(median(rounds.values(key, Way::split, &Measure::cpu_seconds)) / gibs, 2) +
         " s, join " +
         fixed(median(rounds.values(key, Way::join, &Measure::cpu_seconds)) / gibs, 2) +
         " s (medians).";
}

// What the medium's counters say of the program's split: whether its read-back reached the
// medium, which a split that reads its section back from a cache above it never shows in time.
struct Read_Back {
  // Both figures are medians over the rounds. They are kept beside the text because the cases pass
  // them on to read_back_verdict as well.
  double read_mib = 0, written_mib = 0;
  bool reached = false;
  std::string text;
};

// Looks at the split alone: it writes its section and then reads it back, so sectors read from the
// medium show whether that second step got past the caches.
Read_Back read_back(const Rounds& rounds) {
  Read_Back r;
  r.read_mib = median(rounds.values("vorn", Way::split, &Measure::read_mib));
  r.written_mib = median(rounds.values("vorn", Way::split, &Measure::written_mib));
  r.reached = read_back_reached_medium(r.read_mib, r.written_mib);
  r.text = "The program's split wrote " + fixed(r.written_mib, 0) + " MiB to the medium and read " +
           fixed(r.read_mib, 0) + " MiB of it (medians): " +
           (r.reached ? "its read-back reached the medium."
                      : "its read-back did not reach the medium, but came from a cache above it, "
                        "so its time is not the time of a read-back from the stick.");
  return r;
}

// Shared by the loop disk and the sticks, whose tables have these columns. The tmpfs case explains
// its own, since it has no device to count.
const char* const medium_columns_text =
    "Peak dirty is Dirty + Writeback of /proc/meminfo above its level just before the run, "
    "sampled every 20 ms; the medium's own is that of its loop device (and, on exFAT, of the "
    "FUSE file system's files) from debugfs. Left cached is the share of the file written in the "
    "page cache afterwards (mincore). Medium read and written are the sectors the loop device "
    "read and wrote during the run (/sys/block/loopN/stat). CPU is user + system time of the "
    "tool per GiB copied; peak RSS its highest resident memory over the rounds.";

}  // namespace

// Chooses where the sections and the joined file go and what the program is given as names. The
// target keeps a pointer to the disk inside the place, so the place must outlive it.
Target target_on(const Setup& setup, const Place& place) {
  Target t;
  t.out = setup.work / "back" / "joined.bin";
  if (place.kind == Medium_Kind::tmpfs) {
    t.dest = setup.work / "sec";
    t.vorn_to = t.dest.string();
    t.vorn_from = t.dest.string() + "/";
  } else if (place.kind == Medium_Kind::loop_disk) {
    t.dest = place.disk.store / "sec";
    t.vorn_to = t.dest.string();
    t.vorn_from = t.dest.string() + "/";
    // Here the joined file goes to the disk as well, in place of the work folder set above, so a
    // join both reads and writes the medium; out_on_medium records that.
    t.out = place.disk.store / "back" / "joined.bin";
    t.medium = &place.disk;
    t.out_on_medium = true;
  } else {
    // The program writes to drive A:, bound to the stick's mount point; the source and the joined
    // file are on the tmpfs, so a split is timed by the stick's writes and a join by its reads.
    t.dest = place.disk.store;
    t.vorn_to = t.vorn_from = "A:";
    t.medium = &place.disk;
    t.env = {{"VORN_DRIVE_A", place.disk.store.string()}};
  }
  // Folders that exist already are no error, so cases sharing a place can each call this.
  fs::create_directories(t.dest);
  fs::create_directories(t.out.parent_path());
  return t;
}

Section tmpfs_copies(const Setup& setup, Place& place) {
  const Target target = target_on(setup, place);
  const Rounds r =
      run_rounds(setup, target, {"bare", "vorn", "cat", "split"}, setup.rounds, "tmpfs");
  Section s;
  s.title = "On tmpfs";
  std::string per_round;
  // Index 0 holds the split and 1 the join. The two times are added before dividing, so a round of
  // 100 + 110 ms against 100 + 100 ms gives 1.050. The same index in both tools is the same round,
  // which keeps a slow spell of the machine on both sides of the ratio.
  for (std::size_t i = 0; i < r.of.at("vorn")[0].size(); ++i) {
    const double mine = r.of.at("vorn")[0][i].ms + r.of.at("vorn")[1][i].ms;
    const double bare = r.of.at("bare")[0][i].ms + r.of.at("bare")[1][i].ms;
    per_round += " " + fixed(mine / bare, 3);
  }
  s.body = rounds_text(setup, setup.rounds) +
           " Every tool syncs its output (file and folder): the program and bare_copy with fsync, "
           "cat and split with the flush sync(1) does after them. On tmpfs a sync is nearly free, "
           "so these times are the copying. A tmpfs file is its own page cache, so no share left "
           "cached is given here; its pages never count as dirty, and the dirty column shows what "
           "other programs wrote meanwhile. CPU is user + system time of the tool per GiB "
           "copied; peak RSS its highest resident memory over the rounds.\n\n" +
           rounds_table(r, {"bare", "cat"}) +
           "\nvorn / bare loop, split and join together, round by round:" + per_round + "\n\n" +
           vorn_cpu_text(r) + "\n";
  const double bs = r.median_ratio("vorn", "bare", Way::split);
  const double bj = r.median_ratio("vorn", "bare", Way::join);
  const double cs = r.median_ratio("vorn", "cat", Way::split);
  const double cj = r.median_ratio("vorn", "cat", Way::join);
  // The verdicts compare the unrounded ratios: one slightly above the limit can be printed as
  // 1.100 and still miss it.
  s.checks = {"tmpfs, one section, within 1.10 × the bare loop: split " + fixed(bs, 3) + " × (" +
                  met(bs <= 1.10) + "), join " + fixed(bj, 3) + " × (" + met(bj <= 1.10) + ")",
              "tmpfs, one section, at most 1.5 × cat: split " + fixed(cs, 3) + " × (" +
                  met(cs <= 1.5) + "), join " + fixed(cj, 3) + " × (" + met(cj <= 1.5) + ")"};
  s.vorn_rss_kib = vorn_rss(r);
  return s;
}

// Gives the first reason found, or an empty string when the case can run.
std::string two_cores_unavailable(const Setup&) {
  // The shell gives a nonzero status when it cannot find the command, so this one test covers a
  // missing tool; its output is thrown away.
  if (std::system("taskset -V >/dev/null 2>&1") != 0)
    return "taskset (util-linux) is not installed";
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  // The mask tells which CPUs this process may use, which can be fewer than the machine has, as in
  // a container. It is looked at after the call has succeeded, since otherwise it holds nothing
  // but the zeros set above.
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0 || !CPU_ISSET(0, &cpus) || !CPU_ISSET(1, &cpus))
    return "this machine does not let the bench run on CPUs 0 and 1";
  return {};
}

Section two_core_copies(const Setup& setup, Place& place) {
  Target target = target_on(setup, place);
  // Set after target_on, which knows nothing of CPUs; the places and names stay those of the plain
  // tmpfs case, so the two reports can be compared.
  target.confined = {"taskset", "-c", "0,1"};
  const Rounds r = run_rounds(setup, target, {"vorn", "cat"}, setup.rounds, "tmpfs on two cores");
  Section s;
  s.title = "On tmpfs, on two cores";
  s.body =
      "Each tool runs confined to CPUs 0 and 1 (taskset -c 0,1), as on a machine of two "
      "cores: the program's digest threads share them with its copy. " +
      rounds_text(setup, setup.rounds) + " Measured as on tmpfs above.\n\n" +
      rounds_table(r, {"cat"}) + "\n" + vorn_cpu_text(r) + "\n";
  // The bare loop is not among the tools here, so cat is the one yardstick.
  const double cs = r.median_ratio("vorn", "cat", Way::split);
  const double cj = r.median_ratio("vorn", "cat", Way::join);
  s.checks = {"tmpfs on two cores, one section, at most 1.5 × cat: split " + fixed(cs, 3) + " × (" +
              met(cs <= 1.5) + "), join " + fixed(cj, 3) + " × (" + met(cj <= 1.5) + ")"};
  s.vorn_rss_kib = vorn_rss(r);
  return s;
}

namespace {

// The program's digest over as many bytes as a copy, by bench/digest_speed: seconds on one thread
// and on two at once (each hashing all of them), under `confined` where it is set.
struct Digest_Times {
  // Zero stands for a figure not read, which digest_times refuses.
  double one = 0;
  double two = 0;
};

Digest_Times digest_times(const Setup& setup, const std::vector<std::string>& confined) {
  const fs::path out = setup.work / "data" / "digest.txt";
  // The confining words open the argument list and the program follows, so taskset starts
  // digest_speed; an empty list leaves the program first.
  Command command{confined, out};
  command.argv.push_back(setup.digest_speed.string());
  // The shift turns bytes into whole MiB: 268435456 becomes 256.
  command.argv.push_back(std::to_string(setup.source_bytes >> 20));
  run_tool(command, setup.log);
  std::ifstream in(out);
  Digest_Times t;
  // Reads three numbers at a time: threads, bytes, seconds. "1 268435456 0.5" sets one to 0.5, and
  // any other thread count goes to two. The bytes are read just to step over them. If the output
  // breaks off early, the seconds stay 0 and the test below throws.
  for (int threads = 0; in >> threads;) {
    double bytes = 0, seconds = 0;
    in >> bytes >> seconds;
    (threads == 1 ? t.one : t.two) = seconds;
  }
  fs::remove(out);
  if (t.one <= 0 || t.two <= 0) throw std::runtime_error("digest_speed gave no figures");
  return t;
}

// The split over four tmpfs disks and the join back, against cat of the whole, as `title` says;
// on CPUs 0 and 1 when `confined`.
Section sections_on_tmpfs(const Setup& setup, Place& place, bool confined) {
  // The measured program runs under the key "vorn-sections", and cat still copies the whole file
  // through the same target. The digests are timed separately afterwards, to show how much of the
  // time they alone would need.
  Target target = target_on(setup, place);
  // A disk's share of the source: 256 MiB over four sections is 64 MiB each. The size fixes where
  // the split has to ask for the next disk.
  const std::uint64_t section = setup.source_bytes / set_sections;
  for (int i = 0; i < set_sections; ++i)
    target.disks.push_back(harness::make_section_disk(place.scratch, section));
  target.drive = &drive_of(place);
  if (confined) target.confined = {"taskset", "-c", "0,1"};
  const Rounds r =
      run_rounds(setup, target, {"vorn-sections", "cat"}, setup.rounds,
                 confined ? "tmpfs, four sections, two cores" : "tmpfs, four sections");
  // The drive belongs to the place, which other cases on this medium use after this one, so no
  // disk may stay in it.
  harness::eject(*target.drive);
  // Timed under the same confinement as the copies; figures from all cores would say nothing about
  // a run on two.
  const Digest_Times digest = digest_times(setup, target.confined);
  // Brought from milliseconds to seconds, the unit of the digest times they divide: a cat of 200
  // ms is 0.2 s, and a digest of 0.15 s is then 0.750 of it.
  const double cat_split_s = median(r.values("cat", Way::split, &Measure::ms)) / 1000;
  const double cat_join_s = median(r.values("cat", Way::join, &Measure::ms)) / 1000;
  Section s;
  s.title = confined ? "On tmpfs, four sections, on two cores" : "On tmpfs, four sections";
  s.body =
      "The program splits the source over four tmpfs disks of " + std::to_string(section >> 20) +
      " MiB each (and a page for the check file), a section on each, through drive A: under a "
      "pseudo-terminal (TERM=xterm, 120 columns), the next disk put in at each prompt once the "
      "program reads its key, and joins it back from them, each disk put in as asked; cat copies "
      "the whole source to one file and back, then sync(1) flushes it. " +
      std::string(confined ? "Each tool runs confined to CPUs 0 and 1 (taskset -c 0,1). " : "") +
      "Each tool runs under GNU time, which gives its CPU time and peak resident memory; the "
      "program's time runs from its start to its exit, the prompts included. " +
      rounds_text(setup, setup.rounds) + "\n\n" + rounds_table(r, {"cat"}) + "\n" +
      vorn_cpu_text(r, "vorn-sections") +
      " Of the program's time, the bench's own at the three prompts, from each prompt's last "
      "line on the screen to its key sent (the wait until the program reads its key included): "
      "split " +
      spread(r.values("vorn-sections", Way::split, &Measure::answering_ms), 1, 1) + " ms, join " +
      spread(r.values("vorn-sections", Way::join, &Measure::answering_ms), 1, 1) +
      " ms.\n\nThe digests alone, without the copy: the program's SHA-256 call, timed by "
      "bench/digest_speed over as many bytes in memory (a part of 128 KiB added again and again, "
      "the best of 5" +
      std::string(confined ? ", on the same two cores" : "") + "), took " +
      fixed(digest.one * 1000, 1) + " ms on one thread, " + fixed(digest.one / cat_join_s, 3) +
      " × cat's join, and " + fixed(digest.two * 1000, 1) +
      " ms on two threads at once, each hashing all of it, " + fixed(digest.two / cat_split_s, 3) +
      " × cat's split. A join takes one digest of every byte (the whole file's), a split over "
      "several disks two (the section's and the whole source's), each on a thread of its own "
      "beside the copy: neither can be quicker than its digests.\n";
  const double cs = r.median_ratio("vorn-sections", "cat", Way::split);
  const double cj = r.median_ratio("vorn-sections", "cat", Way::join);
  const double gibs = static_cast<double>(r.bytes) / gib;
  const double cpu_split =
      median(r.values("vorn-sections", Way::split, &Measure::cpu_seconds)) / gibs;
  const double cpu_join =
      median(r.values("vorn-sections", Way::join, &Measure::cpu_seconds)) / gibs;
  // The goals are looser on two cores because the digest threads have to share them with the copy.
  const double split_goal = confined ? 1.9 : 1.3, join_goal = confined ? 1.3 : 1.10;
  const std::string where =
      confined ? "tmpfs, four sections, two cores" : "tmpfs, four sections, all cores";
  // The digest ratio stands beside each result as its floor: the split is set against two digests
  // at once, the join against one. When the floor itself is above the goal, no faster copying
  // could meet it.
  s.goals = {where + ", split at most " + fixed(split_goal, 1) + " × cat: " + fixed(cs, 3) +
             " × (" + met(cs <= split_goal) + "; its two digests alone " +
             fixed(digest.two / cat_split_s, 3) + " ×), join at most " + fixed(join_goal, 2) +
             " × cat: " + fixed(cj, 3) + " × (" + met(cj <= join_goal) + "; its digest alone " +
             fixed(digest.one / cat_join_s, 3) + " ×)"};
  // The CPU goals belong to the run on all cores, so the confined case adds no line for them.
  if (!confined)
    s.goals.push_back("CPU time per GiB, " + where +
                      ": split at most 2.6 s: " + fixed(cpu_split, 2) + " s (" +
                      met(cpu_split <= 2.6) + "), join at most 1.5 s: " + fixed(cpu_join, 2) +
                      " s (" + met(cpu_join <= 1.5) + ")");
  // vorn_rss looks under the key "vorn", which these rounds do not have, so the peak is taken
  // here.
  s.vorn_rss_kib = std::max(highest(r.values("vorn-sections", Way::split, &Measure::rss_kib)),
                            highest(r.values("vorn-sections", Way::join, &Measure::rss_kib)));
  return s;
}

}  // namespace

// A row of the table holds a function of setup and place, so the choice of confinement is fixed in
// this one and the next.
Section tmpfs_sections(const Setup& setup, Place& place) {
  return sections_on_tmpfs(setup, place, false);
}

Section two_core_sections(const Setup& setup, Place& place) {
  return sections_on_tmpfs(setup, place, true);
}

// Joins the same bytes once from 100 files and once from one file; what differs between the times
// is the handling of the 99 further files. The place is not needed, as all paths lie in the work
// folder.
Section section_cost(const Setup& setup, Place&) {
  std::cerr << "bench: tmpfs: joins of 100 small sections...\n";
  const fs::path many = setup.work / "many", one = setup.work / "one";
  const fs::path out = setup.work / "back" / "sections.bin";
  fs::create_directories(many);
  fs::create_directories(one);
  fs::create_directories(out.parent_path());
  {
    // Each random block goes to a small file and to the end of the large one, 100 × 4096 = 409600
    // bytes in both sets. Random content makes a lost or misplaced section show up in the
    // comparison. The braces close the large file before the first join, so that none of it is
    // still in the stream's buffer.
    std::ifstream random("/dev/urandom", std::ios::binary);
    std::ofstream whole(one / "VORN1.SUB", std::ios::binary);
    std::string block(4096, '\0');
    for (int n = 1; n <= 100; ++n) {
      random.read(block.data(), static_cast<std::streamsize>(block.size()));
      std::ofstream(many / ("VORN" + std::to_string(n) + ".SUB"), std::ios::binary) << block;
      whole << block;
    }
  }
  std::vector<double> many_ms, one_ms;
  for (int round = 0; round < setup.section_rounds; ++round) {
    // The two sets take turns within a round, so that a drift in the machine's speed falls on
    // both.
    for (const fs::path& set : {many, one}) {
      // A join must not meet the file of the one before. Removing a file that is not there is no
      // error, which covers the first round.
      fs::remove(out);
      const Used used =
          run_tool({{setup.vorn, "D", set.string() + "/", out.string()}, {}}, setup.log);
      (set == many ? many_ms : one_ms).push_back(used.seconds * 1000);
      // Checked after the time has been taken, so the comparison is not part of the figure. The
      // large file is the right answer for both sets. A wrong join ends the case, since its time
      // would mean nothing.
      if (!harness::files_concatenate_to({out}, one / "VORN1.SUB"))
        throw std::runtime_error("the join of " + set.string() + " differs from its sections");
    }
  }
  fs::remove_all(many);
  fs::remove_all(one);
  fs::remove(out);
  // The difference in milliseconds becomes microseconds and is spread over the 99 extra files:
  // 30.0 ms against 20.1 ms gives 100 us. Noise larger than the difference can make it negative.
  const double per_section = (median(many_ms) - median(one_ms)) * 1000 / 99;
  Section s;
  s.title = "The cost of one section file";
  s.body =
      "Joins by the program, on tmpfs, of 100 sections of 4096 bytes and of one section of "
      "409600 bytes (the same bytes), alternating, " +
      std::to_string(setup.section_rounds) + " of each: medians " + fixed(median(many_ms), 1) +
      " ms (" + fixed(highest(many_ms), 1) + " at most) and " + fixed(median(one_ms), 1) + " ms (" +
      fixed(highest(one_ms), 1) + " at most): " + fixed(per_section, 1) +
      " us per extra section.\n";
  return s;
}

Section loop_disk_copies(const Setup& setup, Place& place) {
  const Target target = target_on(setup, place);
  // The limit is run for its own row in the table; the ratios and checks are against cat.
  const Rounds r = run_rounds(setup, target, {"vorn", "cat", "limit"}, setup.rounds, "loop disk");
  const Read_Back back = read_back(r);
  Section s;
  s.title = "On an ext4 loop disk with direct I/O";
  s.body = place.text + ". " + rounds_text(setup, setup.rounds) +
           " A split copies from tmpfs to the disk; a join reads the section, dropped from the "
           "page cache first, and writes the joined file on the same disk. A peer and the flush "
           "of its file and folder are timed together. The limit is dd with direct I/O, 4 MiB at "
           "a time (in a join on both sides). " +
           medium_columns_text + "\n\n" + rounds_table(r, {"cat"}) + "\n" + back.text + " " +
           vorn_cpu_text(r) + "\n";
  // KiB to MiB, the unit of the check: 65536 KiB is 64 and just meets it.
  const double dirty = higher_median(r, &Measure::medium_dirty_kib) / 1024;
  const double left = higher_median(r, &Measure::cached_pct);
  const double split = r.median_ratio("vorn", "cat", Way::split);
  // The split's verdict also takes the medium's counters, because a split that read back from a
  // cache has not done the work its time is judged for.
  s.checks = {"loop disk, peak dirty at most 64 MiB: " + fixed(dirty, 0) +
                  " MiB, the higher median of split and join (" + met(dirty <= 64) + ")",
              "loop disk, left cached at most 1 %: " + fixed(left, 1) +
                  " %, the higher median of split and join (" + met(left <= 1) + ")",
              "loop disk, split at most 1.0 × cat+sync: " + fixed(split, 3) + " × (" +
                  read_back_verdict(split <= 1.0, back.read_mib, back.written_mib) + ")"};
  s.vorn_rss_kib = vorn_rss(r);
  return s;
}

// Serves both file systems: the kind of place decides the wording, while the measuring and the
// goals are the same.
Section stick_copies(const Setup& setup, Place& place) {
  const bool exfat = place.kind == Medium_Kind::exfat_stick;
  const std::string fs_name = exfat ? "exfat" : "ext4";
  std::vector<std::string> tools = {"limit", "vorn", "cat"};
  std::string left_out;
  if (setup.full) {
    for (const char* key : {"cp", "dd", "rsync", "tar"}) {
      // A missing tool is left out and its reason goes into the report, so the case still runs
      // with the others. The limit, the program and cat are in the list from the start and are not
      // tested here.
      if (const std::string why = tool_unavailable_reason(key); why.empty())
        tools.push_back(key);
      else
        left_out += " " + why + ", so it is left out.";
    }
  } else {
    left_out = " The quick set leaves out cp, dd, rsync and tar -M (--full has them).";
  }
  const Target target = target_on(setup, place);
  // Sticks are slow, so they have their own number of rounds, and rounds_text below must be given
  // the same one.
  const Rounds r = run_rounds(setup, target, tools, setup.stick_rounds, fs_name + " stick");
  const Read_Back back = read_back(r);
  Section s;
  s.title = std::string("On a slow stick, ") + (exfat ? "exFAT through FUSE (exfat-fuse)" : "ext4");
  s.body = place.text +
           ". The program splits to drive A:, bound to the mount point, and joins from it; the "
           "source and the joined file are on tmpfs, so a split is timed by the stick's writes "
           "and a join by its reads. Before a join the file and the device are dropped from the "
           "page cache. Each peer ends with its file on the medium: it and the flush of the file "
           "and its folder are timed together; the limit (dd with direct I/O) ends with "
           "conv=fsync." +
           left_out + " " + rounds_text(setup, setup.stick_rounds) + " " + medium_columns_text +
           "\n\n" + rounds_table(r, {"limit", "cat"}) + "\n" + back.text + " " + vorn_cpu_text(r) +
           "\n";
  const double dirty = higher_median(r, &Measure::medium_dirty_kib) / 1024;
  // W and R, the medium's limits, are the limit's write and read of the round, but never less
  // than the bytes at the throttle's rates. A large read made when the throttle has been idle
  // goes ahead of its rate: dd read 256 MiB in 3125 ms at 80 MiB/s, 3200 ms by the rate. A read
  // made after anything small does not (the same dd after a 4 KiB read of another file took
  // 3214 ms), and the program reads its check file first. No stick has this.
  const double mib_copied = static_cast<double>(r.bytes) / gib * 1024;
  // The least time the throttle's rate allows, in milliseconds: 256 MiB at 20 MiB/s is 12800 ms.
  const double rate_w_ms = mib_copied / place.write_mib_s * 1000;
  const double rate_r_ms = mib_copied / place.read_mib_s * 1000;
  std::vector<double> write_and_read, read;
  // The read is stored first because the sum takes it back with read.back(). With floors of 12800
  // and 3200 ms, a limit of 13000 ms to write and 3125 ms to read gives R = 3200 and W + R =
  // 16200.
  for (std::size_t i = 0; i < r.of.at("limit")[0].size(); ++i) {
    read.push_back(std::max(r.of.at("limit")[1][i].ms, rate_r_ms));
    write_and_read.push_back(std::max(r.of.at("limit")[0][i].ms, rate_w_ms) + read.back());
  }
  // A split writes its section and reads it back, so its bound is the write and the read of the
  // same round. The ratios are kept, as the report lists them one by one besides their median.
  const std::vector<double> split_ratios =
      ratios(r.values("vorn", Way::split, &Measure::ms), write_and_read);
  const double split = median(split_ratios);
  // A join takes from the stick and writes to tmpfs, so the read alone bounds it.
  const double join = median(ratios(r.values("vorn", Way::join, &Measure::ms), read));
  s.body +=
      "\nThe medium's limits, W and R, are the limit's write and read of the same round, and "
      "never less than the bytes at the throttle's rates (" +
      fixed(rate_w_ms, 0) + " ms to write, " + fixed(rate_r_ms, 0) +
      " ms to read): a large read made on an idle throttle goes ahead of its rate, as the "
      "limit's does, while one made after anything small does not (the program reads its check "
      "file first), an effect of the throttle's accounting that no stick has. The limit's read "
      "itself took " +
      spread(r.values("limit", Way::join, &Measure::ms), 1, 1) + " ms, and the program's join " +
      fixed(r.median_ratio("vorn", "limit", Way::join), 3) +
      " × that. The program's split against W + R, round by round:";
  for (const double ratio : split_ratios) s.body += " " + fixed(ratio, 3);
  s.body += "\n";
  // The split's verdict depends on the read-back having reached the medium, since W + R counts a
  // full read. The join needs no such condition: the file and the device are dropped from the page
  // cache before it.
  s.goals = {"slow stick, " + fs_name +
                 ", split at most 1.02 × (W + R), the medium's write and "
                 "read: " +
                 fixed(split, 3) + " × (" +
                 read_back_verdict(split <= 1.02, back.read_mib, back.written_mib) + ")",
             "slow stick, " + fs_name + ", join at most 1.02 × R, the medium's read: " +
                 fixed(join, 3) + " × (" + met(join <= 1.02) + ")"};
  s.checks = {"slow stick, " + fs_name + ", peak dirty at most 64 MiB: " + fixed(dirty, 0) +
              " MiB, the higher median of split and join (" + met(dirty <= 64) + ")"};
  s.vorn_rss_kib = vorn_rss(r);
  return s;
}

}  // namespace bench
