// The split's read-back: each section, once flushed, read back from its stick before the prompt for
// the next, through the terminal on sticks that lie in several ways, on an exFAT stick whose reads
// are counted at its loop device, and under a Ctrl-C while its reads are held up.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/harness/volumes.h"
#include "tests/harness/vorn_runs.h"

namespace {

using namespace harness;
namespace fs = std::filesystem;

// Sticks whose lie only a read-back that reaches the stick itself meets: one that flips a bit of
// its first read of a place, one whose first read of a place fails, and one that keeps the pages
// written in the kernel's cache and reads back other bytes once they are dropped. Each section
// that comes back otherwise is told, erased with its check file, and written whole to the next
// stick; the sections laid end to end are the source.
TEST(ReadBack, ASectionThatDoesNotReadBackFromItsStickAsItWentOutGoesWholeOnTheNextStick) {
  REQUIRE_LOSSY_DISKS();
  const struct Row {
    const char* what;
    Lie lie;
    std::uint64_t at;
    Lie_Cache cache;
  } rows[] = {
      {"a bit flipped on the first read of a place", Lie::flip_first_read, 20000,
       Lie_Cache::direct},
      {"a first read of a place that fails", Lie::fail_first_read, 20000, Lie_Cache::direct},
      {"the written pages cached, other bytes on the stick", Lie::xor_past, 4096,
       Lie_Cache::cached},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Scratch scratch;
    // Section 2 is whole pages, so that all of it can stay cached.
    const std::vector<Disk> disks = {make_section_disk(scratch, 16384),
                                     make_lying_disk(scratch, 65536, row.lie, row.at, row.cache),
                                     make_section_disk(scratch, 32768)};
    Drive drive = make_drive(scratch, 'A');
    insert(drive, disks[0]);
    make_pattern_file(scratch.path("big.bin"), 40960);

    Pty_Session s;
    ASSERT_TRUE(start(s, vorn_options(scratch.root, {"big.bin", "A:"}, {&drive})));
    ASSERT_TRUE(swap_disk_and_answer(s, disk_full_prompt(), drive, disks[1], key_enter));
    ASSERT_EQ(wait_for_any(s, {lost_data_line("A:\\VORN2.SUB"), completion_line()}), 0)
        << "the section was taken as it went out:\n"
        << visible(screen(s));
    ASSERT_TRUE(swap_disk_and_answer(s, disk_error_prompt(), drive, disks[2], key_enter));
    const Exit_Status status = wait_exit(s);
    EXPECT_EQ(status.code, 0) << describe(status);
    // The lost section's disk had room for all that is left: the set is then about 2 sections.
    EXPECT_EQ(screen(s), split_opening(40960, 16384) + disk_full_prompt(2, 3) +
                             section_lines(2, 24576, 24576) + lost_data_line("A:\\VORN2.SUB") +
                             disk_error_prompt(2, 2) + section_lines(2, 24576, 24576) +
                             split_completion(40960));
    EXPECT_EQ(names_in(disks[1].store), std::vector<std::string>{}) << "the lost section stayed";
    EXPECT_EQ(sha256sum_check(disks[2].store, "VORN2.SUM"), 0);
    EXPECT_TRUE(files_concatenate_to({disks[0].store / "VORN1.SUB", disks[2].store / "VORN2.SUB"},
                                     scratch.path("big.bin")));
  }
}

// The sectors read from a loop device so far, as the kernel counts them (512 bytes each).
std::uint64_t sectors_read(const Disk& disk) {
  const std::string name = fs::path(disk.device).filename().string();
  std::ifstream in("/sys/block/" + name + "/stat");
  std::uint64_t reads = 0, merged = 0, sectors = 0;
  if (!(in >> reads >> merged >> sectors)) ADD_FAILURE() << "no read counts for " << disk.device;
  return sectors;
}

// An exFAT stick is written by its FUSE driver through the cache of its block device, which would
// serve the read-back from memory: the program drops that cache too, so the section is read back
// from the medium, and the device counts at least the section's bytes read during the split.
TEST(ReadBack, TheReadBackOfASectionOnAnExfatStickReadsItsMedium) {
  REQUIRE_EXFAT_DISKS();
  Scratch scratch;
  constexpr std::uint64_t section_bytes = 8 << 20;
  const Disk disk = make_exfat_disk(scratch, 32 << 20);
  Drive drive = make_drive(scratch, 'A');
  insert(drive, disk);
  make_pattern_file(scratch.path("big.bin"), section_bytes);
  const std::uint64_t before = sectors_read(disk);

  Pty_Session s;
  ASSERT_TRUE(start(s, vorn_options(scratch.root, {"big.bin", "A:"}, {&drive})));
  const Exit_Status status = wait_exit(s, std::chrono::seconds(60));
  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_EQ(screen(s),
            split_opening(section_bytes, section_bytes) + split_completion(section_bytes));
  const std::uint64_t read = (sectors_read(disk) - before) * 512;
  EXPECT_GE(read, section_bytes) << "the section was read back from memory, not from the stick: "
                                 << read << " bytes were read from it";
}

// A join onto an exFAT stick reads the joined file back from the stick itself, not from the cache
// of the block device that its FUSE driver writes through.
TEST(ReadBack, AJoinOntoAnExfatStickReadsTheJoinedFileBackFromItsMedium) {
  REQUIRE_EXFAT_DISKS();
  Scratch scratch;
  constexpr std::uint64_t file_bytes = 8 << 20;
  const Disk sections = make_tmpfs_disk(scratch, 16 << 20);
  const Disk stick = make_exfat_disk(scratch, 32 << 20);
  Drive drive = make_drive(scratch, 'A');
  insert(drive, sections);
  make_pattern_file(scratch.path("big.bin"), file_bytes);
  {
    Pty_Session split;
    ASSERT_TRUE(start(split, vorn_options(scratch.root, {"big.bin", "A:"}, {&drive})));
    ASSERT_EQ(wait_exit(split).code, 0);
  }
  const std::string target = (stick.store / "joined.bin").string();
  const std::uint64_t before = sectors_read(stick);

  Pty_Session s;
  ASSERT_TRUE(start(s, vorn_options(scratch.root, {"D", "A:", target}, {&drive})));
  const Exit_Status status = wait_exit(s, std::chrono::seconds(60));
  EXPECT_EQ(status.code, 0) << describe(status) << "\n" << visible(screen(s));
  EXPECT_TRUE(files_concatenate_to({target}, scratch.path("big.bin")));
  const std::uint64_t read = (sectors_read(stick) - before) * 512;
  EXPECT_GE(read, file_bytes) << "the joined file was read back from memory, not from the stick: "
                              << read << " bytes were read from it";
}

// A FUSE stick whose block device the program cannot open (here one served by the tests, on no
// device) can be read back only through its driver, which may answer from a cache of its own: the
// split says so once for each such stick, after the first section read back from it, and not for
// a stick of another kind.
TEST(ReadBack, AStickReadBackOnlyThroughItsDriverIsToldOncePerStick) {
  REQUIRE_LOSSY_DISKS();
  Scratch scratch;
  constexpr std::uint64_t nothing_lost = std::uint64_t{1} << 40;
  const std::vector<Disk> disks = {make_lying_disk(scratch, 65536, Lie::xor_past, nothing_lost),
                                   make_lying_disk(scratch, 32768, Lie::xor_past, nothing_lost),
                                   make_tmpfs_disk(scratch, 65536)};
  // Room for a second section on the first stick, once this is removed at its prompt.
  make_pattern_file(disks[0].store / "other.bin", 16384, 7);
  Drive drive = make_drive(scratch, 'A');
  insert(drive, disks[0]);
  constexpr std::int64_t source_bytes = 45056 + 12288 + 28672 + 10000;
  make_pattern_file(scratch.path("big.bin"), source_bytes);
  const std::string told = driver_read_back_line();

  Pty_Session s;
  ASSERT_TRUE(start(s, vorn_options(scratch.root, {"big.bin", "A:"}, {&drive})));
  ASSERT_TRUE(wait_for(s, disk_full_prompt()));
  ASSERT_TRUE(wait_until_reading_key(s));
  fs::remove(disks[0].store / "other.bin");
  ASSERT_TRUE(send(s, key_enter));
  ASSERT_TRUE(swap_disk_and_answer(s, disk_full_prompt(), drive, disks[1], key_enter));
  ASSERT_TRUE(swap_disk_and_answer(s, disk_full_prompt(), drive, disks[2], key_enter));
  const Exit_Status status = wait_exit(s);
  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_EQ(visible(screen(s)),
            visible(split_opening(source_bytes, 45056) + told + disk_full_prompt(2, 3) +
                    section_lines(2, source_bytes - 45056, 12288) +
                    disk_full_prompt(3, sections_about(2, source_bytes - 57344, 12288)) +
                    section_lines(3, source_bytes - 57344, 28672) + told +
                    disk_full_prompt(4, sections_about(3, 10000, 28672)) +
                    section_lines(4, 10000, 10000) + split_completion(source_bytes)));
  for (int number = 1; number <= 3; ++number)
    EXPECT_EQ(sha256sum_check(disks[number == 3 ? 1 : 0].store, check_name(number)), 0) << number;
}

// Ctrl-C while the read-back of a large section waits for its stick ends the run at once, not once
// the reads come back, with or without a status line (TERM=dumb draws none, so only the wait for
// the reading threads can notice the key): "^C", 255, the terminal as it was, and no completion.
// Here strace holds each read of the reading threads for 4 s, so that the read-back would take
// minutes; the run can end only as each held read is let go (strace keeps a held thread till then).
TEST(ReadBack, CtrlCWhileTheReadBackWaitsForItsStickEndsTheRunAtOnce) {
  REQUIRE_VOLUMES();
  REQUIRE_STRACE();
  for (const char* term : {"xterm", "dumb"}) {
    SCOPED_TRACE(std::string("TERM=") + term);
    Scratch scratch;
    constexpr std::uint64_t bytes = 16 << 20;
    const Disk disk = make_tmpfs_disk(scratch, bytes + (1 << 20));
    make_pattern_file(scratch.path("big.bin"), bytes);
    // The reading threads read with preadv, and only the read-back reads a split's section.
    Start_Options options =
        traced(vorn_options(scratch.root, {"big.bin", disk.store.string()}),
               {"-e", "trace=preadv", "-e", "inject=preadv:delay_enter=4000000"});
    options.env.emplace_back("TERM", term);

    Pty_Session s;
    ASSERT_TRUE(start(s, options));
    const pid_t program = traced_program(s);
    ASSERT_GT(program, 0);
    ASSERT_TRUE(wait_until_a_thread_is_held_in(s, program, SYS_preadv));
    ASSERT_TRUE(send(s, key_ctrl_c));
    const Exit_Status status = wait_exit(s, std::chrono::seconds(45));
    EXPECT_TRUE(status.exited && status.code == 255) << describe(status);
    EXPECT_EQ(screen(s).find(completion_line()), std::string::npos) << visible(screen(s));
    // strace may say more after it, of the threads it held.
    EXPECT_NE(screen(s).find("^C\r\n"), std::string::npos) << visible(screen(s));
    EXPECT_TRUE(same_settings(options.settings, terminal_settings(s)));
  }
}

}  // namespace
