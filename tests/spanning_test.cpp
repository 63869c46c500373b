// Splitting a file over disks changed at each prompt, through the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/harness/volumes.h"
#include "tests/harness/vorn_runs.h"

namespace {

using namespace harness;
namespace fs = std::filesystem;

// Beside each section its check file takes a page of the disk (check_file_space), so a disk of
// N + check_file_space bytes takes a section of N. Every disk passes sha256sum -c of its check
// file.
TEST(Spanning, EachSectionFillsItsDiskAndTheLastHoldsTheRest) {
  REQUIRE_VOLUMES();
  constexpr std::uint64_t check = check_file_space;
  struct Case {
    const char* what;
    std::uint64_t source_bytes;
    std::vector<std::uint64_t> disk_bytes;  // one disk per section
    std::vector<std::int64_t> sections;     // the lengths the transcript shows
  } const cases[] = {
      {"an empty source", 0, {16384}, {0}},
      {"a source shorter than the disk", 10000, {16384}, {10000}},
      {"a source of exactly the disk's free space", 16384, {16384 + check}, {16384}},
      {"one byte more than the disk holds", 16385, {16384 + check, 16384}, {16384, 1}},
      {"whole blocks, fewer than the disk holds", 8192, {16384}, {8192}},
      {"a last section of one whole block", 20480, {16384 + check, 16384}, {16384, 4096}},
      {"disks of different sizes",
       30000,
       {8192 + check, 16384 + check, 12288},
       {8192, 16384, 5424}},
      {"a source over three disks",
       40000,
       {16384 + check, 16384 + check, 16384},
       {16384, 16384, 7232}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    std::vector<Disk> disks;
    for (std::uint64_t bytes : c.disk_bytes) disks.push_back(make_tmpfs_disk(scratch, bytes));
    Drive drive = make_drive(scratch, 'A');
    make_pattern_file(scratch.path("big.bin"), c.source_bytes);

    Pty_Session s;
    Exit_Status status =
        split_over_disks(s, drive, disks, vorn_options(scratch.root, {"big.bin", "A:"}, {&drive}));
    EXPECT_EQ(status.code, 0) << describe(status);
    EXPECT_EQ(screen(s), finished_split(scratch.path("big.bin"), c.sections));
    EXPECT_EQ(stdout_text(s), "");
    std::vector<fs::path> parts;
    for (std::size_t i = 0; i < disks.size(); ++i) {
      // Each disk holds its own section file and its check file, and nothing else.
      const int number = static_cast<int>(i) + 1;
      EXPECT_EQ(names_in(disks[i].store),
                (std::vector<std::string>{section_name(number), check_name(number)}));
      parts.push_back(disks[i].store / section_name(number));
      EXPECT_EQ(fs::file_size(parts.back()), static_cast<std::uintmax_t>(c.sections[i]));
      EXPECT_EQ(sha256sum_check(disks[i].store, check_name(number)), 0)
          << "sha256sum -c " << check_name(number);
    }
    EXPECT_TRUE(files_concatenate_to(parts, scratch.path("big.bin")));
  }
}

TEST(Spanning, AFirstDiskWithoutAFreeByteGetsAnEmptyFirstSection) {
  REQUIRE_VOLUMES();
  Scratch scratch;
  std::vector<Disk> disks = {make_tmpfs_disk(scratch, 16384),
                             make_tmpfs_disk(scratch, 16384 + check_file_space),
                             make_tmpfs_disk(scratch, 16384)};
  make_pattern_file(disks[0].store / "other.bin", 16384, 7);
  ASSERT_EQ(free_bytes(disks[0].store), 0u);
  Drive drive = make_drive(scratch, 'A');
  make_pattern_file(scratch.path("big.bin"), 20000);

  Pty_Session s;
  Exit_Status status =
      split_over_disks(s, drive, disks, vorn_options(scratch.root, {"big.bin", "A:"}, {&drive}));
  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_EQ(screen(s), finished_split(scratch.path("big.bin"), {0, 16384, 3616}));
  EXPECT_EQ(stdout_text(s), "");
  // Section 1 was created before the disk was measured, so it stays, empty, beside the other file;
  // there was no room for its check file.
  EXPECT_EQ(names_in(disks[0].store), (std::vector<std::string>{"VORN1.SUB", "other.bin"}));
  EXPECT_EQ(read_file(disks[0].store / "other.bin"), pattern_bytes(16384, 7));
  EXPECT_TRUE(files_concatenate_to(section_files(disks), scratch.path("big.bin")));
}

TEST(Spanning, ADiskThatTakesFewerBytesThanItReportedEndsTheSectionWhereItFilled) {
  REQUIRE_EXT2_DISKS();
  Scratch scratch;
  std::vector<Disk> disks = {make_ext2_disk(scratch, 1 << 20), make_tmpfs_disk(scratch, 2 << 20)};
  // ext2 spends blocks of its own on a big file's block maps, so it fills before its free count.
  // The section's check file takes a block first.
  struct statvfs info {};
  ASSERT_EQ(statvfs(disks[0].store.c_str(), &info), 0);
  const std::uint64_t reported = free_bytes(disks[0].store) - info.f_frsize;
  const std::uint64_t source_bytes = reported + 100000;
  Drive drive = make_drive(scratch, 'A');
  make_pattern_file(scratch.path("big.bin"), source_bytes);

  Pty_Session s;
  Exit_Status status =
      split_over_disks(s, drive, disks, vorn_options(scratch.root, {"big.bin", "A:"}, {&drive}));
  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_EQ(stdout_text(s), "");
  const fs::path first = disks[0].store / "VORN1.SUB";
  const fs::path second = disks[1].store / "VORN2.SUB";
  ASSERT_TRUE(fs::exists(first) && fs::exists(second)) << visible(screen(s));
  const auto taken = static_cast<std::int64_t>(fs::file_size(first));
  EXPECT_GT(taken, 0);
  EXPECT_LT(taken, static_cast<std::int64_t>(reported));
  const auto rest = static_cast<std::int64_t>(source_bytes) - taken;
  EXPECT_EQ(
      screen(s),
      split_opening(static_cast<std::int64_t>(source_bytes), static_cast<std::int64_t>(reported)) +
          disk_full_prompt(2, sections_about(1, rest, taken)) + section_lines(2, rest, rest) +
          whole_sha_line("big.bin", scratch.path("big.bin")) + completion_line());
  EXPECT_TRUE(files_concatenate_to({first, second}, scratch.path("big.bin")));
}

TEST(Spanning, ASourceThatShrinksDuringAPromptEndsTheRunWithError100) {
  REQUIRE_VOLUMES();
  struct Case {
    const char* what;
    std::uint64_t shrunk_to;
    std::uintmax_t second_section_bytes;  // whole blocks read before the short one
  } const cases[] = {
      {"to inside the second section's second block", 16384 + 4096 + 100, 4096},
      {"to less than the first section already holds", 10000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Split_Setup split(40000, 2, 16384);

    Pty_Session s;
    ASSERT_TRUE(start(s, split.options()));
    ASSERT_TRUE(wait_for(s, disk_full_prompt()));
    fs::resize_file(split.source(), c.shrunk_to);
    change_disk(split.drive, split.disks[1]);
    ASSERT_TRUE(press(s, key_enter));
    Exit_Status status = wait_exit(s);
    EXPECT_EQ(status.code, 100) << describe(status);
    EXPECT_TRUE(is_fatal_report(stdout_text(s), 100)) << visible(stdout_text(s));
    EXPECT_EQ(screen(s), split_opening(40000, 16384) + disk_full_prompt(2, 3) +
                             section_lines(2, 23616, 16384) + meaning_line(100) +
                             cut_off_line("A:\\VORN2.SUB", "big.bin", "A:"));
    // Nothing of the short block reached the disk.
    const fs::path second = split.disks[1].store / "VORN2.SUB";
    ASSERT_TRUE(fs::exists(second));
    EXPECT_EQ(fs::file_size(second), c.second_section_bytes);
    EXPECT_EQ(read_file(second), pattern_bytes(40000).substr(16384, c.second_section_bytes));
  }
}

TEST(Spanning, ALargeSparseSourceAbove4GiBSplitsOverThree2GiBDisks) {
  REQUIRE_VOLUMES();
  constexpr std::int64_t GiB = std::int64_t{1} << 30;
  constexpr std::int64_t source_bytes = 4 * GiB + 12345;
  Scratch scratch;
  std::vector<Disk> disks = {make_section_disk(scratch, 2 * GiB),
                             make_section_disk(scratch, 2 * GiB),
                             make_section_disk(scratch, 2 * GiB)};
  Drive drive = make_drive(scratch, 'A');
  // Mostly a hole; markers where 32-bit arithmetic would go wrong, and at the very end.
  make_sparse_file(scratch.path("big.bin"), source_bytes);
  for (const std::int64_t at :
       {std::int64_t{0}, 2 * GiB - 1, 2 * GiB, 4 * GiB - 1, 4 * GiB, source_bytes - 1})
    write_at(scratch.path("big.bin"), at, std::string(1, static_cast<char>('A' + at % 23)));

  Pty_Session s;
  Exit_Status status =
      split_over_disks(s, drive, disks, vorn_options(scratch.root, {"big.bin", "A:"}, {&drive}),
                       std::chrono::seconds(120));
  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_EQ(without_status_lines(screen(s)),
            finished_split(scratch.path("big.bin"), {2 * GiB, 2 * GiB, 12345}));
  EXPECT_EQ(stdout_text(s), "");
  EXPECT_TRUE(files_concatenate_to(section_files(disks), scratch.path("big.bin")));
}

TEST(Spanning, AHostFolderThatIsAMountPointIsMeasuredNotTheCurrentFolder) {
  REQUIRE_VOLUMES();
  Scratch scratch;
  // The current folder is a volume of its own, with more room than the disks.
  Disk work = make_tmpfs_disk(scratch, 65536);
  make_pattern_file(work.store / "big.bin", 20000);
  std::vector<Disk> disks = {make_section_disk(scratch, 16384), make_section_disk(scratch, 16384)};
  // A plain folder where disks are mounted, named by its path: no drive letter is bound.
  Drive folder = make_drive(scratch, 'A');

  Pty_Session s;
  Exit_Status status = split_over_disks(s, folder, disks,
                                        vorn_options(work.store, {"big.bin", folder.dir.string()}));
  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_EQ(screen(s), finished_split(work.store / "big.bin", {16384, 3616}));
  EXPECT_EQ(stdout_text(s), "");
  EXPECT_EQ(names_in(work.store), std::vector<std::string>{"big.bin"});
  EXPECT_TRUE(files_concatenate_to({disks[0].store / "VORN1.SUB", disks[1].store / "VORN2.SUB"},
                                   work.store / "big.bin"));
}

// Section files of an earlier split that follow a new section where it went are fragments of a
// set whose first sections the new split wrote over: they go, so no join takes them in.
TEST(Spanning, SectionFilesOfAnEarlierSplitThatFollowANewSectionAreRemoved) {
  REQUIRE_VOLUMES();
  auto removed = [](const std::string& names, int count) {
    return line("Removed " + std::to_string(count) +
                (count == 1 ? " stale section file" : " stale section files") +
                " of an earlier split: " + names + ".");
  };
  struct Case {
    const char* what;
    std::uint64_t source_bytes;
    std::vector<std::vector<int>> stale;  // the old section numbers on each disk, before the run
    std::vector<std::vector<std::string>> left;  // the files on each disk after it
    std::string after_banner;
    int exit_code;
    bool quit = false;  // Q at the first disk-full prompt
  } const cases[] = {
      {"a folder of an earlier split in three sections, the new one in one",
       7000,
       {{1, 2, 3}},
       {{"VORN1.SUB", "VORN1.SUM"}},
       another_split_line("VORN1.SUB", true) + split_plan("big.bin", 7000, 7000) +
           section_lines(1, 7000, 7000) + removed("VORN2.SUB and VORN3.SUB", 2) +
           split_completion(7000),
       0},
      {"a gap ends the removal",
       7000,
       {{2, 4}},
       {{"VORN1.SUB", "VORN1.SUM", "VORN4.SUB"}},
       another_split_line("VORN2.SUB", false) + split_plan("big.bin", 7000, 7000) +
           section_lines(1, 7000, 7000) + removed("VORN2.SUB", 1) + split_completion(7000),
       0},
      {"the last disk holds later sections of an earlier split",
       20000,
       {{}, {2, 3, 4, 5}},
       {{"VORN1.SUB", "VORN1.SUM"}, {"VORN2.SUB", "VORN2.SUM"}},
       split_plan("big.bin", 20000, 16384) + section_lines(1, 20000, 16384) +
           disk_full_prompt(2, 2) + another_split_line("VORN2.SUB", true) +
           section_lines(2, 3616, 3616) + removed("VORN3.SUB to VORN5.SUB", 3) +
           split_completion(20000),
       0},
      {"a split stopped with Q removes those after its last section before the prompt",
       20000,
       {{2}},
       {{"VORN1.SUB", "VORN1.SUM"}},
       another_split_line("VORN2.SUB", false) + split_plan("big.bin", 20000, 12288) +
           section_lines(1, 20000, 12288) + removed("VORN2.SUB", 1) + disk_full_prompt(2, 2) +
           stopped_line(20000 - 12288),
       1,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    std::vector<Disk> disks;
    for (std::size_t i = 0; i < c.stale.size(); ++i) {
      disks.push_back(make_section_disk(scratch, 16384));
      for (const int number : c.stale[i])
        make_pattern_file(disks[i].store / section_name(number), 100,
                          static_cast<std::uint32_t>(number) + 10);
    }
    Drive drive = make_drive(scratch, 'A');
    make_pattern_file(scratch.path("big.bin"), c.source_bytes);
    const Start_Options options = vorn_options(scratch.root, {"big.bin", "A:"}, {&drive});

    Pty_Session s;
    Exit_Status status;
    if (c.quit) {
      insert(drive, disks[0]);
      ASSERT_TRUE(start(s, options));
      ASSERT_TRUE(answer(s, disk_full_prompt(), "Q"));
      status = wait_exit(s);
    } else {
      status = split_over_disks(s, drive, disks, options);
    }
    EXPECT_EQ(status.code, c.exit_code) << describe(status);
    EXPECT_EQ(screen(s), banner() + c.after_banner);
    std::vector<fs::path> parts;
    for (std::size_t i = 0; i < disks.size(); ++i) {
      EXPECT_EQ(names_in(disks[i].store), c.left[i]);
      parts.push_back(disks[i].store / section_name(static_cast<int>(i) + 1));
    }
    if (c.exit_code == 0) {
      EXPECT_TRUE(files_concatenate_to(parts, scratch.path("big.bin")));
    }
  }
}

// A file at a check file's name after a new section goes only when it reads as a check record:
// the user's own file of that name stays, and the lines name exactly the files that went, the
// section files in one and the check files in another. A check file that cannot be read may be
// either: it is named, and the split ends with 1, as for a stale file that cannot be removed.
TEST(Spanning, OnlyCheckFilesThatReadAsRecordsAreRemovedAndTheLinesNameWhatWent) {
  REQUIRE_VOLUMES();
  const std::string mine = "2 eggs, milk\n";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> before;  // on the disk, name and bytes
    std::string lines;                                        // after the section's lines
    std::vector<std::string> left;                            // besides VORN1.SUB and VORN1.SUM
    bool unreadable = false;  // VORN2.SUM cannot be read by the program
  } const cases[] = {
      {"the user's own VORN2.SUM beside a one-section split",
       {{"VORN2.SUM", mine}},
       "",
       {"VORN2.SUM"}},
      {"a stale record VORN2.SUM alone",
       {{"VORN2.SUM", earlier_check_record(2)}},
       stale_checks_removed_line(2, 2),
       {}},
      {"a stale pair",
       {{"VORN2.SUB", pattern_bytes(100, 12)}, {"VORN2.SUM", earlier_check_record(2)}},
       stale_removed_line(2, 2) + stale_checks_removed_line(2, 2),
       {}},
      {"a stale section without its check file",
       {{"VORN2.SUB", pattern_bytes(100, 12)}},
       stale_removed_line(2, 2),
       {}},
      {"stale files of three sections, the user's VORN3.SUM among them",
       {{"VORN2.SUB", pattern_bytes(100, 12)},
        {"VORN2.SUM", earlier_check_record(2)},
        {"VORN3.SUB", pattern_bytes(100, 13)},
        {"VORN3.SUM", mine},
        {"VORN4.SUM", earlier_check_record(4)}},
       stale_removed_line(2, 3) +
           line("Removed 2 stale check files of an earlier split: VORN2.SUM and VORN4.SUM."),
       {"VORN3.SUM"}},
      {"a stale section and a check file that cannot be read",
       {{"VORN2.SUB", pattern_bytes(100, 12)}, {"VORN2.SUM", earlier_check_record(2)}},
       stale_removed_line(2, 2) +
           line("ERROR! A:\\VORN2.SUM of an earlier split cannot be removed - remove it before "
                "joining."),
       {"VORN2.SUM"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Split_Setup split(7000, 1, 65536);
    const fs::path disk = split.disks[0].store;
    for (const auto& [name, bytes] : c.before) write_file(disk / name, bytes);
    Start_Options options = split.options();
    if (c.unreadable) {
      fs::permissions(disk / "VORN2.SUM", fs::perms::none);
      options.without_dac_override = true;
    }

    Pty_Session s;
    ASSERT_TRUE(start(s, options));
    const Exit_Status status = wait_exit(s);
    const std::string end =
        c.unreadable ? whole_sha_line("big.bin", split.source()) : split_completion(7000);
    EXPECT_EQ(status.code, c.unreadable ? 1 : 0) << describe(status);
    // Before it writes anything, the split tells of the other split's section file it removes.
    std::string warned;
    for (const auto& entry : c.before)
      if (entry.first == "VORN2.SUB") warned = entry.first;
    EXPECT_EQ(screen(s), banner() + (warned.empty() ? "" : another_split_line(warned, false)) +
                             split_plan("big.bin", 7000, 7000) + section_lines(1, 7000, 7000) +
                             c.lines + end);
    std::vector<std::string> left = {"VORN1.SUB", "VORN1.SUM"};
    left.insert(left.end(), c.left.begin(), c.left.end());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(names_in(disk), left);
    for (const auto& [name, bytes] : c.before)
      if (fs::exists(disk / name)) {
        fs::permissions(disk / name, fs::perms::owner_read, fs::perm_options::add);
        EXPECT_TRUE(read_file(disk / name) == bytes) << name << " was changed";
      }
    EXPECT_TRUE(files_concatenate_to({disk / "VORN1.SUB"}, split.source()));
  }
}

// A stale section that cannot be removed (here an immutable file) would be joined in its place:
// the split names it in one line and says to remove it before joining, and ends with 1, the
// whole source written and its digest shown, but no completion claimed.
TEST(Spanning, AStaleSectionThatCannotBeRemovedIsNamedAndTheSplitEndsWith1) {
  REQUIRE_VOLUMES();
  Split_Setup split(7000, 1, 16384);
  const fs::path stale = split.disks[0].store / section_name(2);
  make_pattern_file(stale, 100, 12);
  const int fd = open(stale.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int flags = 0;
  const bool immutable = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                         (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  close(fd);
  if (!immutable) GTEST_SKIP() << "this kernel's tmpfs keeps no immutable files";

  Pty_Session s;
  ASSERT_TRUE(start(s, split.options()));
  const Exit_Status status = wait_exit(s);
  const int unset = open(stale.c_str(), O_RDONLY | O_CLOEXEC);
  flags &= ~FS_IMMUTABLE_FL;
  ioctl(unset, FS_IOC_SETFLAGS, &flags);
  close(unset);
  EXPECT_EQ(status.code, 1) << describe(status);
  EXPECT_EQ(stdout_text(s), "");
  EXPECT_EQ(screen(s), banner() + another_split_line("VORN2.SUB", false) +
                           split_plan("big.bin", 7000, 7000) + section_lines(1, 7000, 7000) +
                           line("ERROR! A:\\VORN2.SUB of an earlier split cannot be removed - "
                                "remove it before joining.") +
                           line("SHA-256 of big.bin: " + sha256_hex_of(pattern_bytes(7000))));
  EXPECT_TRUE(files_concatenate_to({split.disks[0].store / "VORN1.SUB"}, split.source()));
}

// A host folder that is a mount point when the run starts stands for a drive: while no disk is
// mounted on it, nothing goes into the bare folder under it. A split shows the disk error and a
// join asks for the disk, each with a line that says no disk is mounted there; the next disk goes
// on.
TEST(Spanning, AMountPointTypedAsAFolderIsADriveNotTheBareFolderUnderIt) {
  REQUIRE_VOLUMES();
  for (const bool joining : {false, true}) {
    SCOPED_TRACE(joining ? "joining" : "splitting");
    Scratch scratch;
    const std::vector<Disk> disks = {make_section_disk(scratch, 16384),
                                     make_section_disk(scratch, 16384)};
    Drive folder = make_drive(scratch, 'A');  // no letter is bound: its folder is named
    make_pattern_file(scratch.path("big.bin"), 20000);
    if (joining) {
      Pty_Session split;
      ASSERT_EQ(split_over_disks(split, folder, disks,
                                 vorn_options(scratch.root, {"big.bin", folder.dir.string()}))
                    .code,
                0);
      change_disk(folder, disks[0]);
    } else {
      insert(folder, disks[0]);
    }
    const std::vector<std::string> args =
        joining ? std::vector<std::string>{"D", folder.dir.string(), "joined.bin"}
                : std::vector<std::string>{"big.bin", folder.dir.string()};

    Pty_Session s;
    ASSERT_TRUE(start(s, vorn_options(scratch.root, args)));
    ASSERT_TRUE(wait_for(s, joining ? missing_section_prompt(2) : disk_full_prompt()));
    ASSERT_TRUE(wait_until_reading_key(s));
    eject(folder);
    // A section left in the bare folder, which the next mount hides, is no section of the set.
    if (joining) write_file(folder.dir / "VORN2.SUB", "not this set's");
    const std::vector<std::string> bare = names_in(folder.dir);
    ASSERT_TRUE(send(s, key_enter));
    const std::string refused = joining ? missing_section_prompt(2) : disk_error_prompt();
    ASSERT_TRUE(wait_for(s, no_disk_line(folder.dir) + refused));
    ASSERT_TRUE(wait_until_reading_key(s));
    EXPECT_EQ(names_in(folder.dir), bare) << "the bare folder was written";
    insert(folder, disks[1]);
    ASSERT_TRUE(send(s, key_enter));
    const Exit_Status status = wait_exit(s);
    EXPECT_EQ(status.code, 0) << describe(status) << visible(screen(s));
    if (joining) {
      EXPECT_TRUE(files_concatenate_to({scratch.path("joined.bin")}, scratch.path("big.bin")));
    } else {
      EXPECT_TRUE(files_concatenate_to(section_files(disks), scratch.path("big.bin")));
    }
    eject(folder);
    EXPECT_EQ(names_in(folder.dir), bare);
  }
}

// An empty folder where removable disks are mounted, with nothing mounted on it, is a drive
// without a disk, not a folder of the host's own disk: the split's name is refused with the line
// that says no disk is mounted there, and nothing goes into the folder. With a disk mounted on it,
// the split goes to that disk.
TEST(Spanning, AnEmptyFolderWhereDisksAreMountedIsADriveWithoutADisk) {
  REQUIRE_VOLUMES();
  for (const bool under_run : {false, true}) {
    const fs::path folder = fs::path(under_run ? "/run/media" : "/media") / "usb";
    SCOPED_TRACE(folder.string());
    Desktop_Media desktop(under_run, {});
    fs::create_directory(folder);
    Scratch scratch;
    make_pattern_file(scratch.path("big.bin"), 5000);
    const Start_Options options = vorn_options(scratch.root, {"big.bin", folder.string()});

    Pty_Session s;
    ASSERT_TRUE(start(s, options));
    const Exit_Status refused = wait_exit(s);
    EXPECT_EQ(refused.code, 1) << describe(refused);
    EXPECT_EQ(screen(s),
              banner() + invalid_name_line(folder.string() + "\\VORN1.SUB") + no_disk_line(folder));
    EXPECT_TRUE(fs::is_empty(folder)) << "the bare folder was written";

    const Disk disk = make_section_disk(scratch, 16384);
    Drive mounted{'A', folder, false};
    insert(mounted, disk);
    Pty_Session again;
    ASSERT_TRUE(start(again, options));
    const Exit_Status status = wait_exit(again);
    eject(mounted);
    EXPECT_EQ(status.code, 0) << describe(status) << visible(screen(again));
    EXPECT_TRUE(files_concatenate_to({disk.store / "VORN1.SUB"}, scratch.path("big.bin")));
  }
}

// The removal never takes a file the run has open: here the source itself, VORN3.SUB of the disk
// that gets section 2, named by that disk's own folder.
TEST(Spanning, TheRemovalOfStaleSectionsKeepsTheSource) {
  REQUIRE_VOLUMES();
  Scratch scratch;
  const std::vector<Disk> disks = {make_section_disk(scratch, 8192),
                                   make_section_disk(scratch, 16384)};
  const fs::path source = disks[1].store / section_name(3);
  make_pattern_file(source, 12288);
  Drive drive = make_drive(scratch, 'A');

  Pty_Session s;
  const Exit_Status status = split_over_disks(
      s, drive, disks, vorn_options(scratch.root, {source.string(), "A:"}, {&drive}));
  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_EQ(screen(s), finished_split(source, {8192, 4096}));
  EXPECT_EQ(read_file(source), pattern_bytes(12288));
  EXPECT_TRUE(files_concatenate_to(section_files(disks), source));
}

// A stick swapped while its section is still being copied: the section goes on to the stick it
// was created on, and the stick put in since keeps what it holds, though its files are named like
// the sections that follow. Each copy step of the section is held back, so the swap comes first.
TEST(Spanning, AStickPutInWhileASectionIsCopiedLosesNothing) {
  REQUIRE_VOLUMES();
  REQUIRE_STRACE();
  Scratch scratch;
  const std::vector<Disk> disks = {make_section_disk(scratch, 2 << 20),
                                   make_section_disk(scratch, 2 << 20)};
  for (const int number : {2, 3})
    make_pattern_file(disks[1].store / section_name(number), 5000,
                      static_cast<std::uint32_t>(number) + 20);
  Drive drive = make_drive(scratch, 'A');
  insert(drive, disks[0]);
  make_pattern_file(scratch.path("big.bin"), 3 << 20);
  const Start_Options options =
      traced(vorn_options(scratch.root, {"big.bin", "A:"}, {&drive}),
             {"-e", "trace=pread64", "-e", "inject=pread64:delay_exit=300000"});

  Pty_Session s;
  ASSERT_TRUE(start(s, options));
  ASSERT_TRUE(wait_for(s, section_lines(1, 3 << 20, 2 << 20)));
  change_disk(drive, disks[1]);
  ASSERT_TRUE(answer(s, disk_full_prompt(), "Q", std::chrono::seconds(30)));
  const Exit_Status status = wait_exit(s);
  EXPECT_EQ(status.code, 1) << describe(status);
  EXPECT_EQ(without_status_lines(screen(s)),
            split_opening(3 << 20, 2 << 20) + disk_full_prompt(2, 2) + stopped_line(1 << 20));
  EXPECT_EQ(names_in(disks[1].store), (std::vector<std::string>{"VORN2.SUB", "VORN3.SUB"}));
  for (const int number : {2, 3})
    EXPECT_EQ(read_file(disks[1].store / section_name(number)),
              pattern_bytes(5000, static_cast<std::uint32_t>(number) + 20));
  EXPECT_EQ(names_in(disks[0].store), (std::vector<std::string>{"VORN1.SUB", "VORN1.SUM"}));
  EXPECT_EQ(read_file(disks[0].store / "VORN1.SUB"), pattern_bytes(3 << 20).substr(0, 2 << 20));
}

// Two runs never write section files into one folder at once, nor does a join read a folder that
// a split is writing: the second run to come meets the first one's lock, says so and ends with 1
// before it empties anything, and the first goes on undisturbed. The first one's reads of its
// source are held back, so that it is still writing when the second starts.
TEST(Spanning, ASecondRunIntoAFolderBeingWrittenEndsBeforeItEmptiesAnything) {
  REQUIRE_VOLUMES();
  REQUIRE_STRACE();
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* section;  // the section whose folder is found in use
  } cases[] = {
      {"a second split", {"other.bin", "out"}, "out\\VORN1.SUB"},
      {"a join", {"D", "out", "joined.bin"}, "out/VORN1.SUB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    fs::create_directory(scratch.path("out"));
    make_pattern_file(scratch.path("big.bin"), 3 << 20);
    make_pattern_file(scratch.path("other.bin"), 5000, 9);
    const Start_Options first =
        traced(vorn_options(scratch.root, {"big.bin", "out"}),
               {"-e", "trace=pread64", "-e", "inject=pread64:delay_exit=300000"});

    Pty_Session writer;
    ASSERT_TRUE(start(writer, first));
    ASSERT_TRUE(wait_for(writer, section_lines(1, 3 << 20, 3 << 20)));
    Pty_Session second;
    ASSERT_TRUE(start(second, vorn_options(scratch.root, c.args)));
    const Exit_Status refused = wait_exit(second);
    EXPECT_EQ(refused.code, 1) << describe(refused);
    EXPECT_EQ(screen(second), banner() + folder_in_use_line(c.section));
    EXPECT_FALSE(fs::exists(scratch.path("joined.bin")));

    const Exit_Status status = wait_exit(writer, std::chrono::seconds(30));
    EXPECT_EQ(status.code, 0) << describe(status);
    EXPECT_EQ(without_status_lines(screen(writer)),
              finished_split(scratch.path("big.bin"), {3 << 20}));
    EXPECT_EQ(names_in(scratch.path("out")), (std::vector<std::string>{"VORN1.SUB", "VORN1.SUM"}));
    EXPECT_TRUE(files_concatenate_to({scratch.path("out/VORN1.SUB")}, scratch.path("big.bin")));
  }
}

// A split holds its folder from its first section there until its next section goes elsewhere or
// it ends: at its disk-full prompt too, though no file of it is open then. A second split into
// the folder, and a join from it, meet that hold there, say so and end with 1, and the section
// waiting for the user is left as it is; the first split then goes on, to another disk or, after
// Enter without a change (a file-size limit, as FAT's 4 GiB), to the same folder, held all along.
// The hold keeps no file open on the disk: the user can unmount it at the prompt.
TEST(Spanning, AFolderWhoseSplitWaitsAtItsPromptIsInUseForOtherRuns) {
  REQUIRE_VOLUMES();
  struct Case {
    const char* what;
    std::uint64_t file_size_limit;  // 0: none, the sections fill their disks
    int sections;
    std::string after_banner;
  } const cases[] = {
      {"the next section on another disk", 0, 2,
       split_plan("big.bin", 20000, 16384) + section_lines(1, 20000, 16384) +
           disk_full_prompt(2, 2) + section_lines(2, 3616, 3616) + split_completion(20000)},
      // Each section is announced at the disk's free space, and ends at the limit.
      {"the next sections on the same disk, at a file-size limit", 8192, 3,
       plan_line("big.bin", 20000, 1) + section_lines(1, 20000, 20000) + disk_full_prompt(2, 3) +
           section_lines(2, 11808, 11808) + disk_full_prompt(3, 3) + section_lines(3, 3616, 3616) +
           split_completion(20000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool same_disk = c.file_size_limit != 0;
    Split_Setup split(20000, same_disk ? 1 : 2, same_disk ? 65536 : 16384);
    make_pattern_file(split.scratch.path("other.bin"), 5000, 9);
    Start_Options first = split.options();
    first.file_size_limit = c.file_size_limit;

    Pty_Session s;
    ASSERT_TRUE(start(s, first));
    for (int done = 1; done < c.sections; ++done) {
      SCOPED_TRACE("at prompt " + std::to_string(done));
      ASSERT_TRUE(wait_for(s, disk_full_prompt()));
      ASSERT_TRUE(wait_until_reading_key(s));
      const std::string written = read_file(split.disks[0].store / section_name(1));
      const struct {
        std::vector<std::string> args;
        const char* section;
      } others[] = {{{"other.bin", "A:"}, "A:\\VORN1.SUB"},
                    {{"D", "A:", "joined.bin"}, "A:VORN1.SUB"}};
      for (const auto& other : others) {
        Pty_Session second;
        ASSERT_TRUE(start(second, vorn_options(split.scratch.root, other.args, {&split.drive})));
        const Exit_Status refused = wait_exit(second);
        EXPECT_EQ(refused.code, 1) << describe(refused);
        EXPECT_EQ(screen(second), banner() + folder_in_use_line(other.section));
      }
      EXPECT_TRUE(read_file(split.disks[0].store / section_name(1)) == written)
          << "the section at the prompt was written over";
      EXPECT_FALSE(fs::exists(split.scratch.path("joined.bin")));
      if (!same_disk) {
        EXPECT_TRUE(eject_unless_busy(split.drive)) << "the disk is busy at the prompt";
        change_disk(split.drive, split.disks[static_cast<std::size_t>(done)]);
      }
      ASSERT_TRUE(send(s, key_enter));
    }
    const Exit_Status status = wait_exit(s);
    EXPECT_EQ(status.code, 0) << describe(status);
    EXPECT_EQ(screen(s), banner() + c.after_banner);
    std::vector<fs::path> parts;
    for (int i = 0; i < c.sections; ++i)
      parts.push_back(split.disks[same_disk ? 0 : static_cast<std::size_t>(i)].store /
                      section_name(i + 1));
    EXPECT_TRUE(files_concatenate_to(parts, split.source()));
  }
}

// The run in a network namespace of its own, as in a container: it shares the folders and their
// flock(2) locks, but not the names a split stays in a folder by.
Start_Options in_own_network(Start_Options options) {
  // A user without root makes the network namespace inside a user namespace of its own.
  std::vector<std::string> args;
  if (geteuid() != 0) args = {"--user", "--map-root-user"};
  args.insert(args.end(), {"--net", "--", options.binary.empty() ? vorn_binary() : options.binary});
  args.insert(args.end(), options.args.begin(), options.args.end());
  options.binary = "/usr/bin/unshare";
  options.args = std::move(args);
  return options;
}

// A run that comes while a split's section is being flushed meets the split's hold: each flush
// of a section file is held up in turn, and a second split and a join start meanwhile, from the
// split's network namespace and from one of their own, where only the folder's lock holds them.
TEST(Spanning, ARunThatComesWhileASectionIsFlushedMeetsTheHold) {
  REQUIRE_VOLUMES();
  REQUIRE_STRACE();
  Scratch scratch;
  fs::create_directory(scratch.path("out"));
  make_pattern_file(scratch.path("big.bin"), 5000);
  make_pattern_file(scratch.path("other.bin"), 3000, 9);
  const Start_Options options = vorn_options(scratch.root, {"big.bin", "out"});
  {
    Pty_Session s;
    ASSERT_TRUE(start(s, traced(options, {"-y", "-e", "trace=fsync"}, scratch.path("strace.log"))));
    ASSERT_EQ(wait_exit(s).code, 0);
  }
  // The ranks of the flushes of the section file.
  std::vector<int> flushes;
  int rank = 0;
  std::istringstream log(read_file(scratch.path("strace.log")));
  for (std::string entry; std::getline(log, entry);) {
    if (entry.find("fsync(") == std::string::npos) continue;
    ++rank;
    if (entry.find("/out/VORN1.SUB>") != std::string::npos) flushes.push_back(rank);
  }
  ASSERT_FALSE(flushes.empty()) << "the log shows no flush of the section";
  for (const int flush : flushes) {
    SCOPED_TRACE("fsync #" + std::to_string(flush) + " held up");
    fs::remove_all(scratch.path("out"));
    fs::create_directory(scratch.path("out"));
    Pty_Session writer;
    ASSERT_TRUE(start(writer, traced(options, {"-e", "trace=fsync", "-e",
                                               "inject=fsync:delay_enter=6000000:when=" +
                                                   std::to_string(flush)})));
    const pid_t program = traced_program(writer);
    ASSERT_TRUE(wait_until_held_in_call_on(writer, program, SYS_fsync, "/out/VORN1.SUB"));
    const struct {
      std::vector<std::string> args;
      const char* section;
      bool own_network;
    } others[] = {{{"other.bin", "out"}, "out\\VORN1.SUB", false},
                  {{"D", "out", "joined.bin"}, "out/VORN1.SUB", false},
                  {{"other.bin", "out"}, "out\\VORN1.SUB", true},
                  {{"D", "out", "joined.bin"}, "out/VORN1.SUB", true}};
    // All at once, so that all end well inside the hold on a busy machine.
    Pty_Session seconds[std::size(others)];
    for (std::size_t i = 0; i < std::size(others); ++i) {
      const Start_Options other = vorn_options(scratch.root, others[i].args);
      ASSERT_TRUE(start(seconds[i], others[i].own_network ? in_own_network(other) : other));
    }
    for (std::size_t i = 0; i < std::size(others); ++i) {
      SCOPED_TRACE(others[i].own_network ? "from a network namespace of its own" : "from its own");
      const Exit_Status refused = wait_exit(seconds[i]);
      EXPECT_EQ(refused.code, 1) << describe(refused);
      EXPECT_EQ(screen(seconds[i]), banner() + folder_in_use_line(others[i].section));
    }
    ASSERT_TRUE(held_in_call(program, SYS_fsync)) << "the flush went on before the runs ended";
    const Exit_Status status = wait_exit(writer, std::chrono::seconds(30));
    EXPECT_EQ(status.code, 0) << describe(status);
    EXPECT_EQ(without_status_lines(screen(writer)),
              finished_split(scratch.path("big.bin"), {5000}));
    EXPECT_FALSE(fs::exists(scratch.path("joined.bin")));
    EXPECT_TRUE(files_concatenate_to({scratch.path("out/VORN1.SUB")}, scratch.path("big.bin")));
  }
}

// A run whose look at its section's folder fails, as a dying stick's may, cannot tell that folder
// from the one whose lock it holds for the section already: it must not take its own lock for
// another run's. Each look at the folder's identity after the section's lock is failed in turn;
// whatever else the failed look brings, the folder is never said to be in use.
TEST(Spanning, AFailedLookAtTheFolderIsNoOtherRunHoldingIt) {
  REQUIRE_VOLUMES();
  REQUIRE_STRACE();
  Scratch scratch;
  fs::create_directory(scratch.path("out"));
  make_pattern_file(scratch.path("big.bin"), 5000);
  auto split = [&](const std::vector<std::string>& strace_args) {
    Start_Options options = traced(vorn_options(scratch.root, {"big.bin", "out"}), strace_args,
                                   scratch.path("strace.log"));
    options.console = Console::no_terminal;
    Pty_Session s;
    EXPECT_TRUE(start(s, options));
    const Exit_Status status = wait_exit(s);
    return std::pair{status, screen(s)};
  };
  split({"-y", "-e", "trace=newfstatat,flock"});
  // The ranks of the looks at the folder's identity after its first lock.
  std::vector<int> looks;
  int rank = 0;
  bool locked = false;
  std::istringstream log(read_file(scratch.path("strace.log")));
  for (std::string entry; std::getline(log, entry);) {
    if (entry.find("flock(") != std::string::npos) locked = true;
    if (entry.find("newfstatat(") == std::string::npos) continue;
    ++rank;
    if (locked && entry.find("/out>, \"\", ") != std::string::npos) looks.push_back(rank);
  }
  ASSERT_FALSE(looks.empty()) << "the log shows no look at the folder after its lock";
  for (const int look : looks) {
    SCOPED_TRACE("newfstatat #" + std::to_string(look) + " fails");
    const auto [status, shown] =
        split({"-e", "trace=newfstatat", "-e",
               "inject=newfstatat:error=EIO:when=" + std::to_string(look)});
    EXPECT_EQ(shown.find(folder_in_use_line("out\\VORN1.SUM")), std::string::npos)
        << visible(shown);
    EXPECT_EQ(shown.find(folder_in_use_line("out\\VORN1.SUB")), std::string::npos)
        << visible(shown) << describe(status);
  }
}

// A failed look at the drive when the stale sections after the last one are to be removed is no
// disk put in since: the split cannot tell that its disk is still there, so it cannot say it is
// complete while the earlier split's files stay. Each look at the drive from the section's copy
// on is failed in turn; no run completes with the stale section still on the disk.
TEST(Spanning, AFailedLookAtTheDriveBeforeTheStaleRemovalIsNoCompleteSplit) {
  REQUIRE_VOLUMES();
  REQUIRE_STRACE();
  Split_Setup split(5000, 1, 16384);
  const fs::path stale = split.disks[0].store / section_name(2);
  auto run = [&](const std::vector<std::string>& strace_args) {
    write_file(stale, "an earlier split's section 2");
    Start_Options options = traced(split.options(), strace_args, split.scratch.path("strace.log"));
    options.console = Console::no_terminal;
    Pty_Session s;
    EXPECT_TRUE(start(s, options));
    const Exit_Status status = wait_exit(s);
    return std::pair{status, screen(s)};
  };
  run({"-y", "-e", "trace=statx,pread64"});
  std::vector<int> looks;
  int rank = 0;
  bool copying = false;
  std::istringstream log(read_file(split.scratch.path("strace.log")));
  for (std::string entry; std::getline(log, entry);) {
    if (entry.find("pread64(") != std::string::npos) copying = true;
    if (entry.find("statx(") == std::string::npos) continue;
    ++rank;
    if (copying && entry.find(split.drive.dir.string() + "\"") != std::string::npos)
      looks.push_back(rank);
  }
  ASSERT_FALSE(looks.empty()) << "the log shows no look at the drive after the copy";
  for (const int look : looks) {
    SCOPED_TRACE("statx #" + std::to_string(look) + " fails");
    const auto [status, shown] =
        run({"-e", "trace=statx", "-e", "inject=statx:error=EIO:when=" + std::to_string(look)});
    if (fs::exists(stale)) {
      EXPECT_EQ(shown.find(completion_line()), std::string::npos) << visible(shown);
      EXPECT_NE(status.code, 0) << describe(status);
    }
  }
}

// A stick that loses data (here one whose files read back other bytes after their first 4 KiB):
// the split reads each section back from its disk, says so, erases the section and its check
// file there, and writes the same section whole on the next disk, with the disk error's prompt.
// The join of the result is exact.
TEST(Spanning, ADiskThatLosesDataIsToldAndTheSectionGoesWholeOnTheNextDisk) {
  REQUIRE_LOSSY_DISKS();
  // The digests are taken on worker threads; where none can be made, the main thread takes them.
  struct Row {
    const char* name;
    bool threads;
  } const rows[] = {{"with worker threads", true}, {"where no thread can be made", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.threads) REQUIRE_STRACE();
    auto run = [&](Start_Options options) {
      if (row.threads) return options;
      return traced(options, {"-e", "trace=clone,clone3", "-e", "inject=clone3:error=EAGAIN", "-e",
                              "inject=clone:error=EAGAIN"});
    };
    Scratch scratch;
    const std::vector<Disk> disks = {make_section_disk(scratch, 16384),
                                     make_lossy_disk(scratch, 65536, 4096),
                                     make_section_disk(scratch, 32768)};
    Drive drive = make_drive(scratch, 'A');
    insert(drive, disks[0]);
    make_pattern_file(scratch.path("big.bin"), 40000);

    Pty_Session s;
    ASSERT_TRUE(start(s, run(vorn_options(scratch.root, {"big.bin", "A:"}, {&drive}))));
    ASSERT_TRUE(swap_disk_and_answer(s, disk_full_prompt(), drive, disks[1], key_enter));
    ASSERT_TRUE(swap_disk_and_answer(s, disk_error_prompt(), drive, disks[2], key_enter));
    const Exit_Status status = wait_exit(s);
    EXPECT_EQ(status.code, 0) << describe(status);
    EXPECT_EQ(screen(s), split_opening(40000, 16384) + disk_full_prompt(2, 3) +
                             section_lines(2, 23616, 23616) + lost_data_line("A:\\VORN2.SUB") +
                             disk_error_prompt(2, 2) + section_lines(2, 23616, 23616) +
                             split_completion(40000));
    EXPECT_EQ(names_in(disks[1].store), std::vector<std::string>{}) << "the lost section stayed";
    EXPECT_EQ(sha256sum_check(disks[2].store, "VORN2.SUM"), 0);

    change_disk(drive, disks[0]);
    Pty_Session join;
    ASSERT_TRUE(start(join, run(vorn_options(scratch.root, {"D", "A:", "joined.bin"}, {&drive}))));
    ASSERT_TRUE(swap_disk_and_answer(join, missing_section_prompt(2), drive, disks[2], key_enter));
    EXPECT_EQ(wait_exit(join).code, 0);
    EXPECT_TRUE(files_concatenate_to({scratch.path("joined.bin")}, scratch.path("big.bin")));
  }
}

// A stick pulled out at the prompt takes the section and its check file with it: both are on the
// medium itself, not only in the page cache, on a disk with a journal, on one without, and on a
// FUSE stick.
TEST(Spanning, ASectionAndItsCheckFileAreOnTheMediumWhenThePromptComes) {
  REQUIRE_VOLUMES();
  struct Kind {
    const char* name;
    std::string (*unavailable)();
    Disk (*make)(Scratch&, std::uint64_t);
  } const kinds[] = {{"ext4", ext4_unavailable_reason, make_ext4_disk},
                     {"ext2", ext2_unavailable_reason, make_ext2_disk},
                     {"exFAT", exfat_unavailable_reason, make_exfat_disk}};
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    if (const std::string why = kind.unavailable(); !why.empty()) {
      if (volumes_required()) ADD_FAILURE() << why;
      continue;
    }
    Scratch scratch;
    const Disk disk = kind.make(scratch, 8 << 20);
    Drive drive = make_drive(scratch, 'A');
    insert(drive, disk);
    make_pattern_file(scratch.path("big.bin"), 16 << 20);

    Pty_Session s;
    ASSERT_TRUE(start(s, vorn_options(scratch.root, {"big.bin", "A:"}, {&drive})));
    ASSERT_TRUE(wait_for(s, disk_full_prompt(), std::chrono::seconds(30)));
    ASSERT_TRUE(wait_until_reading_key(s));
    const Disk pulled = pulled_copy(scratch, disk);
    ASSERT_TRUE(fs::exists(pulled.store / "VORN1.SUB")) << "the section is not on the medium";
    const std::string section = read_file(pulled.store / "VORN1.SUB");
    EXPECT_GT(section.size(), 4u << 20);
    EXPECT_TRUE(section == read_file(scratch.path("big.bin")).substr(0, section.size()));
    EXPECT_EQ(sha256sum_check(pulled.store, "VORN1.SUM"), 0);
    ASSERT_TRUE(send(s, "Q"));
    EXPECT_EQ(wait_exit(s).code, 1);
  }
}

// As root, the blocks ext4 keeps for root are free space too: the split measures and fills them.
TEST(Spanning, RootCountsTheBlocksAnExt4DiskKeepsForRoot) {
  REQUIRE_EXT4_DISKS();
  if (geteuid() != 0) GTEST_SKIP() << "only root may write into an ext4 disk's reserve";
  Scratch scratch;
  const std::vector<Disk> disks = {make_ext4_disk(scratch, 16 << 20),
                                   make_tmpfs_disk(scratch, 20 << 20)};
  struct statvfs info {};
  ASSERT_EQ(statvfs(disks[0].store.c_str(), &info), 0);
  const auto for_users = static_cast<std::int64_t>(info.f_bavail * info.f_frsize);
  // Less the block the section's check file takes first.
  const auto for_root = static_cast<std::int64_t>((info.f_bfree - 1) * info.f_frsize);
  ASSERT_GT(for_root, for_users) << "the disk keeps no blocks for root";
  const std::int64_t source_bytes = for_root + 100000;
  Drive drive = make_drive(scratch, 'A');
  make_pattern_file(scratch.path("big.bin"), static_cast<std::uint64_t>(source_bytes));

  Pty_Session s;
  const Exit_Status status =
      split_over_disks(s, drive, disks, vorn_options(scratch.root, {"big.bin", "A:"}, {&drive}));
  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_TRUE(screen(s).starts_with(split_opening(source_bytes, for_root))) << visible(screen(s));
  const auto taken = static_cast<std::int64_t>(fs::file_size(disks[0].store / "VORN1.SUB"));
  EXPECT_GT(taken, for_users) << "the reserve was left unused";
  EXPECT_TRUE(files_concatenate_to(section_files(disks), scratch.path("big.bin")));
}

// Fills the volume with a new file as a user without root's rights does: until it takes no more,
// which leaves the blocks kept for root free.
void fill_as_a_user(const fs::path& file) {
  const pid_t pid = fork();
  if (pid == 0) {
    constexpr id_t nobody = 65534;
    if (setresgid(nobody, nobody, nobody) != 0 || setresuid(nobody, nobody, nobody) != 0) _exit(1);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) _exit(2);
    static const char zeros[1 << 16] = {};
    for (std::size_t size = sizeof zeros; size >= 512; size /= 2)
      while (write(fd, zeros, size) == static_cast<ssize_t>(size)) {
      }
    _exit(fsync(fd) == 0 ? 0 : 3);
  }
  int status = 0;
  ASSERT_GT(pid, 0);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "filling " << file << ": " << status;
}

// Root of a user namespace of its own is root in name only: the kernel keeps an ext4 disk's
// blocks for root from it, so the split counts none of them. Its section is announced no longer
// than the disk takes, and a disk whose only free blocks are the reserve has no free space and
// gets no empty section file.
TEST(Spanning, RootOfAUserNamespaceCountsNoneOfTheBlocksKeptForRoot) {
  REQUIRE_EXT4_DISKS();
  if (geteuid() != 0) GTEST_SKIP() << "only root may make a user its own namespace's root";
  Scratch scratch;
  // The program's user is nobody outside its namespace: its folders must be open to it.
  fs::permissions(scratch.root,
                  fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec,
                  fs::perm_options::add);
  const std::vector<Disk> disks = {make_ext4_disk(scratch, 16 << 20),
                                   make_ext4_disk(scratch, 16 << 20),
                                   make_tmpfs_disk(scratch, 4 << 20)};
  fs::permissions(disks[2].store, fs::perms::all);
  fill_as_a_user(disks[1].store / "full.bin");
  struct statvfs first {};
  struct statvfs only_reserve {};
  ASSERT_EQ(statvfs(disks[0].store.c_str(), &first), 0);
  ASSERT_EQ(statvfs(disks[1].store.c_str(), &only_reserve), 0);
  // Less the block the section's check file takes first.
  const auto for_users = static_cast<std::int64_t>((first.f_bavail - 1) * first.f_frsize);
  const auto for_root = static_cast<std::int64_t>((first.f_bfree - 1) * first.f_frsize);
  ASSERT_GT(for_root, for_users) << "the disk keeps no blocks for root";
  ASSERT_EQ(only_reserve.f_bavail, 0u);
  ASSERT_GT(only_reserve.f_bfree, 0u);
  const std::int64_t source_bytes = for_root + 100000;
  Drive drive = make_drive(scratch, 'A');
  make_pattern_file(scratch.path("big.bin"), static_cast<std::uint64_t>(source_bytes));
  Start_Options options = vorn_options(scratch.root, {"big.bin", "A:"}, {&drive});
  options.as_user_namespace_root = true;
  // The build's folder may be closed to that user (a clone in a private temporary folder): it runs
  // a copy of the program from the scratch folder.
  options.binary = scratch.path("vorn").string();
  fs::copy_file(vorn_binary(), options.binary);
  fs::permissions(options.binary, fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::add);

  Pty_Session s;
  insert(drive, disks[0]);
  ASSERT_TRUE(start(s, options));
  ASSERT_TRUE(wait_for(s, disk_full_prompt()));
  const auto taken = static_cast<std::int64_t>(fs::file_size(disks[0].store / "VORN1.SUB"));
  const std::int64_t about = sections_about(1, source_bytes - taken, taken);
  EXPECT_EQ(screen(s), split_opening(source_bytes, for_users) + disk_full_prompt(2, about));
  // ext4 may take a few blocks fewer than it reports (those of the file's own maps), but not the
  // reserve's hundreds.
  EXPECT_LE(for_users - std::int64_t{64} * 1024, taken)
      << "the section was announced longer than the disk takes";
  change_disk(drive, disks[1]);
  ASSERT_TRUE(press(s, key_enter));
  ASSERT_EQ(wait_for_any(s, {no_free_space_prompt(), disk_full_prompt()}), 0)
      << "the disk with only the reserve free was taken for a section:\n"
      << visible(screen(s));
  EXPECT_FALSE(fs::exists(disks[1].store / "VORN2.SUB"));
  change_disk(drive, disks[2]);
  ASSERT_TRUE(press(s, key_enter));
  const Exit_Status status = wait_exit(s);
  EXPECT_EQ(status.code, 0) << describe(status);
  const std::int64_t rest = source_bytes - taken;
  EXPECT_EQ(screen(s), split_opening(source_bytes, for_users) + disk_full_prompt(2, about) +
                           no_free_space_prompt(2, about) + section_lines(2, rest, rest) +
                           whole_sha_line("big.bin", scratch.path("big.bin")) + completion_line());
  EXPECT_TRUE(files_concatenate_to({disks[0].store / "VORN1.SUB", disks[2].store / "VORN2.SUB"},
                                   scratch.path("big.bin")));
}

}  // namespace
