// Joining section files back into one file, through the terminal, from disks changed in drive A
// at each prompt or from a folder holding them all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/harness/volumes.h"
#include "tests/harness/vorn_steps.h"

namespace {

using namespace harness;
namespace fs = std::filesystem;

// The join's argument for the root of drive A: the three characters A, colon, backslash.
const std::string drive_a_root = "A:\\";

// Splits `source` over the disks in order, changing the disk in the drive at each disk-full
// prompt; leaves the last disk in the drive.
void split_over(Scratch& scratch, Drive& drive, const std::vector<Disk>& disks,
                const std::string& source) {
  Pty_Session s;
  const Exit_Status status =
      split_over_disks(s, drive, disks, vorn_options(scratch.root, {source, "A:"}, {&drive}));
  ASSERT_EQ(status.code, 0) << describe(status) << "\n" << visible(screen(s));
}

// Joins the disks' sections from drive A into `target`, giving disk i at the prompt for section
// i + 1 and Quit at the prompt after the last one; the first disk must already be in the drive.
// Checks the screen holds nothing but those prompts between the banner and the completion line.
void join_from(Scratch& scratch, Drive& drive, const std::vector<Disk>& disks,
               const std::string& target, std::string_view quit_key) {
  Pty_Session s;
  ASSERT_TRUE(start(s, vorn_options(scratch.root, {"D", drive_a_root, target}, {&drive})));
  std::string expected = banner();
  const int count = static_cast<int>(disks.size());
  for (int number = 2; number <= count; ++number) {
    ASSERT_TRUE(swap_disk_and_answer(s, missing_section_prompt(number), drive,
                                     disks[static_cast<std::size_t>(number - 1)], key_enter));
    expected += missing_section_prompt(number);
  }
  ASSERT_TRUE(answer(s, missing_section_prompt(count + 1), quit_key));
  expected += missing_section_prompt(count + 1) + completion_line();
  const Exit_Status status = wait_exit(s);
  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_EQ(visible(screen(s)), visible(expected));
  EXPECT_EQ(stdout_text(s), "");
}

struct Round_Trip {
  const char* what;
  std::uint64_t source_bytes;
  std::vector<std::uint64_t> disk_bytes;
  std::uint64_t first_disk_used;  // bytes of another file already on the first disk
};

TEST(Despanning, JoiningTheDisksOfASplitRebuildsTheSourceByteForByte) {
  REQUIRE_VOLUMES();
  const Round_Trip cases[] = {
      {"a first disk with no free byte leaves section 1 empty", 10000, {4096, 16384}, 4096},
      {"every section a whole number of 4096-byte blocks", 32768, {16384, 16384}, 0},
      {"full sections, then one shorter than a block", 25000, {16384, 8192, 4096}, 0},
      {"sections of different sizes ending mid-block", 40000, {16384, 12288, 16384}, 0},
  };
  for (const Round_Trip& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    std::vector<Disk> disks;
    for (const std::uint64_t bytes : c.disk_bytes) disks.push_back(make_tmpfs_disk(scratch, bytes));
    if (c.first_disk_used > 0)
      make_pattern_file(disks[0].store / "other.bin", c.first_disk_used, 7);
    Drive drive = make_drive(scratch, 'A');
    make_pattern_file(scratch.path("big.bin"), c.source_bytes);

    split_over(scratch, drive, disks, "big.bin");
    if (HasFatalFailure()) return;
    if (c.first_disk_used > 0) {
      EXPECT_EQ(fs::file_size(section_files(disks)[0]), 0U);
    }

    change_disk(drive, disks[0]);
    join_from(scratch, drive, disks, "rebuilt.bin", "Q");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(files_concatenate_to({scratch.path("rebuilt.bin")}, scratch.path("big.bin")));
  }
}

// The "L Bytes transferring." figure the split showed for section N, or -1.
std::int64_t shown_transferring(const std::string& screen, int number) {
  const std::string heading = "Spanning Section (" + std::to_string(number) + ")..... ";
  const std::size_t at = screen.find(heading);
  const std::size_t next = at == std::string::npos ? at : screen.find("\r\n", at);
  if (next == std::string::npos) return -1;
  const std::size_t end = screen.find(" Bytes transferring.\r\n", next);
  if (end == std::string::npos) return -1;
  return std::stoll(screen.substr(next + 2, end - next - 2));
}

TEST(Despanning, ASplitThatEndedEarlyOnAFullExt2DiskJoinsBack) {
  REQUIRE_EXT2_DISKS();
  Scratch scratch;
  // ext2 spends blocks of its own on a large file, so it takes less than it reports free.
  const std::vector<Disk> disks = {make_ext2_disk(scratch, 1 << 20),
                                   make_tmpfs_disk(scratch, 256 * 1024),
                                   make_tmpfs_disk(scratch, 1 << 20)};
  Drive drive = make_drive(scratch, 'A');
  const std::uint64_t source_bytes = 1536 * 1024;
  make_pattern_file(scratch.path("big.bin"), source_bytes);

  Pty_Session split;
  const Exit_Status split_status = split_over_disks(
      split, drive, disks, vorn_options(scratch.root, {"big.bin", "A:"}, {&drive}));
  ASSERT_EQ(split_status.code, 0) << describe(split_status) << "\n" << visible(screen(split));

  const std::uint64_t first = fs::file_size(disks[0].store / section_name(1));
  ASSERT_LT(static_cast<std::int64_t>(first), shown_transferring(screen(split), 1))
      << "the ext2 disk took every byte it reported, so the early end was not exercised";
  EXPECT_NE(screen(split).find(
                section_lines(2, static_cast<std::int64_t>(source_bytes - first), 256 * 1024)),
            std::string::npos)
      << visible(screen(split));
  EXPECT_TRUE(files_concatenate_to(section_files(disks), scratch.path("big.bin")));

  change_disk(drive, disks[0]);
  join_from(scratch, drive, disks, "rebuilt.bin", "q");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(files_concatenate_to({scratch.path("rebuilt.bin")}, scratch.path("big.bin")));
}

TEST(Despanning, SectionsInOneFolderAreAppendedWithoutAPromptUntilTheNextIsMissing) {
  const struct {
    const char* what;
    std::vector<std::uint64_t> section_bytes;
  } cases[] = {
      {"one section", {5000}},
      {"sections of mixed sizes", {8192, 5000, 300}},
      {"an empty section between two others", {5000, 0, 4096}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    fs::create_directory(scratch.path("parts"));
    std::vector<fs::path> sections;
    std::uint32_t seed = 1;
    for (const std::uint64_t bytes : c.section_bytes) {
      sections.push_back(scratch.path("parts") /
                         section_name(static_cast<int>(sections.size()) + 1));
      make_pattern_file(sections.back(), bytes, seed++);
    }
    const int next = static_cast<int>(sections.size()) + 1;

    Pty_Session s;
    ASSERT_TRUE(start(s, vorn_options(scratch.root, {"D", "parts/", "out.bin"})));
    ASSERT_TRUE(answer(s, missing_section_prompt(next), "Q"));
    const Exit_Status status = wait_exit(s);
    EXPECT_EQ(status.code, 0) << describe(status);
    EXPECT_EQ(visible(screen(s)),
              visible(banner() + missing_section_prompt(next) + completion_line()));
    EXPECT_EQ(stdout_text(s), "");
    EXPECT_TRUE(files_concatenate_to(sections, scratch.path("out.bin")));
  }
}

TEST(Despanning, QuittingAtTheSecondSectionKeepsWhatWasJoined) {
  REQUIRE_VOLUMES();
  Scratch scratch;
  const Disk first = make_tmpfs_disk(scratch, 16384);
  const Disk second = make_tmpfs_disk(scratch, 16384);
  make_pattern_file(first.store / section_name(1), 6000, 1);
  make_pattern_file(second.store / section_name(2), 5000, 2);
  make_pattern_file(second.store / section_name(3), 4000, 3);
  Drive drive = make_drive(scratch, 'A');
  insert(drive, first);

  Pty_Session s;
  ASSERT_TRUE(start(s, vorn_options(scratch.root, {"D", drive_a_root, "out.bin"}, {&drive})));
  // Enter with the first disk still in: section 2 is still missing, so it is asked for again.
  ASSERT_TRUE(answer(s, missing_section_prompt(2), key_enter));
  ASSERT_TRUE(answer(s, missing_section_prompt(2), "q"));
  const Exit_Status status = wait_exit(s);
  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_EQ(visible(screen(s)), visible(banner() + missing_section_prompt(2) +
                                        missing_section_prompt(2) + completion_line()));
  EXPECT_TRUE(files_concatenate_to({first.store / section_name(1)}, scratch.path("out.bin")));
}

TEST(Despanning, SectionsOnAWriteProtectedDiskJoin) {
  REQUIRE_VOLUMES();
  Scratch scratch;
  const Disk disk = make_tmpfs_disk(scratch, 65536);
  const std::vector<fs::path> sections = {disk.store / section_name(1),
                                          disk.store / section_name(2)};
  make_pattern_file(sections[0], 12288, 1);
  make_pattern_file(sections[1], 7000, 2);
  Drive drive = make_drive(scratch, 'A');
  insert(drive, disk);
  write_protect(drive, true);

  Pty_Session s;
  ASSERT_TRUE(start(s, vorn_options(scratch.root, {"D", drive_a_root, "out.bin"}, {&drive})));
  ASSERT_TRUE(answer(s, missing_section_prompt(3), "Q"));
  const Exit_Status status = wait_exit(s);
  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_EQ(visible(screen(s)), visible(banner() + missing_section_prompt(3) + completion_line()));
  EXPECT_EQ(stdout_text(s), "");
  EXPECT_TRUE(files_concatenate_to(sections, scratch.path("out.bin")));
}

// The section being read is recognised as the file itself, not by the name it was given.
TEST(Despanning, ATargetThatIsSection1UnderAnotherNameIsRefusedAndLeftWhole) {
  REQUIRE_VOLUMES();
  const struct {
    const char* what;
    bool through_drive;  // prefix A:\ (else the host folder), target the host path
    const char* target;  // relative to the scratch folder
  } cases[] = {
      {"drive letter for the prefix, host path for the target", true, "drives/A/VORN1.SUB"},
      {"a hard link to section 1", false, "drives/A/link.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    const Disk disk = make_tmpfs_disk(scratch, 65536);
    Drive drive = make_drive(scratch, 'A');
    insert(drive, disk);
    const fs::path section = disk.store / section_name(1);
    make_pattern_file(section, 9000);
    const std::string before = read_file(section);
    fs::create_hard_link(section, disk.store / "link.bin");
    const std::string prefix = c.through_drive ? drive_a_root : "drives/A/";

    Pty_Session s;
    ASSERT_TRUE(start(s, vorn_options(scratch.root, {"D", prefix, c.target}, {&drive})));
    const Exit_Status status = wait_exit(s);
    EXPECT_EQ(status.code, 1) << describe(status);
    EXPECT_EQ(visible(screen(s)), visible(banner() + invalid_name_line(c.target)));
    EXPECT_EQ(stdout_text(s), "");
    EXPECT_EQ(read_file(section), before);
  }
}

// A Q at the prompt for a section that is missing while the next one is there: the rebuilt file
// has a hole, so the join is not complete.
TEST(Despanning, AQuitAtAGapBeforeAPresentSectionIsNoCompletion) {
  for (const bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "on a terminal" : "without a terminal: the end of input is the Q");
    Scratch scratch;
    fs::create_directory(scratch.path("parts"));
    make_pattern_file(scratch.path("parts") / section_name(1), 5000, 1);
    make_pattern_file(scratch.path("parts") / section_name(3), 3000, 3);
    Start_Options options = vorn_options(scratch.root, {"D", "parts/", "out.bin"});
    if (!terminal) options.console = Console::no_terminal;

    Pty_Session s;
    ASSERT_TRUE(start(s, options));
    if (terminal) {
      ASSERT_TRUE(answer(s, missing_section_prompt(2), "Q"));
    }
    const Exit_Status status = wait_exit(s);
    EXPECT_EQ(status.code, 1) << describe(status);
    EXPECT_EQ(screen(s),
              banner() + missing_section_prompt(2) +
                  line("Joining stopped: VORN2.SUB is missing, but VORN3.SUB is there."));
    EXPECT_EQ(stdout_text(s), "");
    EXPECT_TRUE(
        files_concatenate_to({scratch.path("parts") / section_name(1)}, scratch.path("out.bin")));
  }
}

// The target is section 3 of a disk not yet in the drive, named by that disk's own folder: when
// that disk comes, its section 3 is the file being written and is not read.
TEST(Despanning, ASectionThatIsTheTargetItselfIsNotRead) {
  REQUIRE_VOLUMES();
  Scratch scratch;
  const Disk first = make_tmpfs_disk(scratch, 16384);
  const Disk second = make_tmpfs_disk(scratch, 16384);
  const Disk copy = make_tmpfs_disk(scratch, 16384);
  const std::vector<fs::path> sections = {
      first.store / section_name(1), first.store / section_name(2), copy.store / section_name(3)};
  make_pattern_file(sections[0], 6000, 1);
  make_pattern_file(sections[1], 5000, 2);
  make_pattern_file(sections[2], 4000, 3);
  const fs::path target = second.store / section_name(3);
  make_pattern_file(target, 4000, 3);
  Drive drive = make_drive(scratch, 'A');
  insert(drive, first);

  Pty_Session s;
  ASSERT_TRUE(start(s, vorn_options(scratch.root, {"D", drive_a_root, target.string()}, {&drive})));
  ASSERT_TRUE(swap_disk_and_answer(s, missing_section_prompt(3), drive, second, key_enter));
  ASSERT_TRUE(swap_disk_and_answer(s, disk_error_prompt(), drive, copy, key_enter));
  ASSERT_TRUE(answer(s, missing_section_prompt(4), "Q"));
  const Exit_Status status = wait_exit(s);

  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_EQ(screen(s), banner() + missing_section_prompt(3) + disk_error_prompt() +
                           missing_section_prompt(4) + completion_line());
  EXPECT_TRUE(files_concatenate_to(sections, target));
}

}  // namespace
