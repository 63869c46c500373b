// Splitting a file over disks changed at each prompt, through the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/harness/volumes.h"
#include "tests/harness/vorn_steps.h"

namespace {

using namespace harness;
namespace fs = std::filesystem;

// Runs the program as `options` say with the disks put in `drive` one after another: the first
// before the start, each next one when a disk-full prompt comes, which is then answered with
// Enter. `copy_time` bounds the wait for each prompt and for the end.
Exit_Status split_over_disks(Pty_Session& s, Drive& drive, const std::vector<Disk>& disks,
                             const Start_Options& options,
                             std::chrono::milliseconds copy_time = default_timeout) {
  insert(drive, disks.front());
  if (!start(s, options)) return {};
  for (std::size_t next = 1; next < disks.size(); ++next) {
    if (!wait_for(s, disk_full_prompt(), copy_time)) return {};
    eject(drive);
    insert(drive, disks[next]);
    if (!answer(s, "", key_enter)) return {};
  }
  return wait_exit(s, copy_time);
}

// The whole transcript of a split that wrote sections of these lengths, in order, and ended.
std::string finished_split(std::int64_t source_bytes, const std::vector<std::int64_t>& sections) {
  std::string expected = banner();
  std::int64_t remaining = source_bytes;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i > 0) expected += disk_full_prompt();
    expected += section_lines(static_cast<int>(i + 1), remaining, sections[i]);
    remaining -= sections[i];
  }
  return expected + completion_line();
}

// Names of the files in a folder, sorted.
std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string section_name(std::size_t number) {
  return "VORN" + std::to_string(number) + ".SUB";
}

// The screen without the live status line: each "\r<text>\e[K" it drew and each "\r\e[K" that
// erased it.
std::string without_status_lines(const std::string& screen) {
  std::string kept;
  for (std::size_t i = 0; i < screen.size();) {
    if (screen[i] == '\r') {
      const std::size_t end = screen.find_first_of("\r\n", i + 1);
      const std::size_t erase = screen.find("\x1b[K", i + 1);
      if (erase != std::string::npos && erase < end) {
        i = erase + 3;
        continue;
      }
    }
    kept += screen[i++];
  }
  return kept;
}

// True for "Runtime error NNN at SSSS:OOOO." and CR LF, the fatal report of error `number`.
bool is_fatal_report(const std::string& text, int number) {
  char expected_start[32];
  std::snprintf(expected_start, sizeof expected_start, "Runtime error %03d at ", number);
  const std::string start(expected_start);
  if (text.size() != start.size() + 12 || text.compare(0, start.size(), start) != 0) return false;
  const std::string where = text.substr(start.size());
  for (std::size_t i = 0; i < 9; ++i) {
    const char c = where[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (i == 4 ? c != ':' : !hex) return false;
  }
  return where.substr(9) == ".\r\n";
}

// Like files_concatenate_to, but reads a chunk at a time, for files too big to hold in memory.
::testing::AssertionResult streamed_parts_equal(const std::vector<fs::path>& parts,
                                                const fs::path& whole) {
  constexpr std::size_t chunk = 1 << 20;
  std::ifstream expected(whole, std::ios::binary);
  if (!expected) return ::testing::AssertionFailure() << "cannot read " << whole;
  std::vector<char> want(chunk), got(chunk);
  std::uint64_t offset = 0;
  for (const fs::path& part : parts) {
    std::ifstream in(part, std::ios::binary);
    if (!in) return ::testing::AssertionFailure() << "cannot read " << part;
    std::uint64_t part_offset = 0;
    for (;;) {
      in.read(got.data(), chunk);
      const auto n = static_cast<std::size_t>(in.gcount());
      if (n == 0) break;
      expected.read(want.data(), static_cast<std::streamsize>(n));
      const auto m = static_cast<std::size_t>(expected.gcount());
      const auto [g, w] =
          std::mismatch(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(m), want.begin());
      if (g != got.begin() + static_cast<std::ptrdiff_t>(m)) {
        const auto at = static_cast<std::uint64_t>(g - got.begin());
        return ::testing::AssertionFailure()
               << part << " differs from " << whole << " at its byte " << part_offset + at
               << " (byte " << offset + at << " of the whole)";
      }
      if (m < n) return ::testing::AssertionFailure() << part << " runs past the end of " << whole;
      offset += n;
      part_offset += n;
    }
  }
  if (expected.peek() != std::char_traits<char>::eof())
    return ::testing::AssertionFailure()
           << "the parts hold " << offset << " bytes but " << whole << " is longer";
  return ::testing::AssertionSuccess();
}

TEST(Spanning, ASourceOverThreeDisksShowsEverySectionAndJoinsBack) {
  REQUIRE_VOLUMES();
  Scratch scratch;
  Disk disks[] = {make_tmpfs_disk(scratch, 16384), make_tmpfs_disk(scratch, 16384),
                  make_tmpfs_disk(scratch, 16384)};
  Drive drive = make_drive(scratch, 'A');
  make_pattern_file(scratch.path("big.bin"), 40000);
  insert(drive, disks[0]);

  Pty_Session s;
  ASSERT_TRUE(start(s, vorn_options(scratch.root, {"big.bin", "A:"}, {&drive})));
  ASSERT_TRUE(wait_for(s, disk_full_prompt()));
  eject(drive);
  insert(drive, disks[1]);
  ASSERT_TRUE(answer(s, "", key_enter));
  ASSERT_TRUE(wait_for(s, disk_full_prompt()));
  eject(drive);
  insert(drive, disks[2]);
  ASSERT_TRUE(answer(s, "", key_enter));
  Exit_Status status = wait_exit(s);
  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_EQ(screen(s), banner() + section_lines(1, 40000, 16384) + disk_full_prompt() +
                           section_lines(2, 23616, 16384) + disk_full_prompt() +
                           section_lines(3, 7232, 7232) + completion_line());
  EXPECT_EQ(stdout_text(s), "");
  EXPECT_TRUE(files_concatenate_to(
      {disks[0].store / "VORN1.SUB", disks[1].store / "VORN2.SUB", disks[2].store / "VORN3.SUB"},
      scratch.path("big.bin")));
}

TEST(Spanning, EachSectionFillsItsDiskAndTheLastHoldsTheRest) {
  REQUIRE_VOLUMES();
  struct Case {
    const char* what;
    std::uint64_t source_bytes;
    std::vector<std::uint64_t> disk_bytes;  // one disk per section
    std::vector<std::int64_t> sections;     // the lengths the transcript shows
  } const cases[] = {
      {"an empty source", 0, {16384}, {0}},
      {"a source shorter than the disk", 10000, {16384}, {10000}},
      {"a source of exactly the disk's free space", 16384, {16384}, {16384}},
      {"one byte more than the disk holds", 16385, {16384, 16384}, {16384, 1}},
      {"whole blocks, fewer than the disk holds", 8192, {16384}, {8192}},
      {"a last section of one whole block", 20480, {16384, 16384}, {16384, 4096}},
      {"disks of different sizes", 30000, {8192, 16384, 12288}, {8192, 16384, 5424}},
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
    EXPECT_EQ(screen(s), finished_split(static_cast<std::int64_t>(c.source_bytes), c.sections));
    EXPECT_EQ(stdout_text(s), "");
    std::vector<fs::path> parts;
    for (std::size_t i = 0; i < disks.size(); ++i) {
      // Each disk holds its own section file and nothing else.
      EXPECT_EQ(files_in(disks[i].store), std::vector<std::string>{section_name(i + 1)});
      parts.push_back(disks[i].store / section_name(i + 1));
      EXPECT_EQ(fs::file_size(parts.back()), static_cast<std::uintmax_t>(c.sections[i]));
    }
    EXPECT_TRUE(files_concatenate_to(parts, scratch.path("big.bin")));
  }
}

TEST(Spanning, QuittingAtTheFirstDiskPromptLeavesOneCompleteSection) {
  REQUIRE_VOLUMES();
  Scratch scratch;
  Disk disk = make_tmpfs_disk(scratch, 16384);
  Drive drive = make_drive(scratch, 'A');
  make_pattern_file(scratch.path("big.bin"), 40000);
  insert(drive, disk);

  Pty_Session s;
  ASSERT_TRUE(start(s, vorn_options(scratch.root, {"big.bin", "A:"}, {&drive})));
  ASSERT_TRUE(answer(s, disk_full_prompt(), "Q"));
  Exit_Status status = wait_exit(s);
  EXPECT_EQ(status.code, 1) << describe(status);
  EXPECT_EQ(screen(s), banner() + section_lines(1, 40000, 16384) + disk_full_prompt() +
                           stopped_line(40000 - 16384));
  EXPECT_EQ(stdout_text(s), "");
  EXPECT_EQ(files_in(disk.store), std::vector<std::string>{"VORN1.SUB"});
  EXPECT_EQ(read_file(disk.store / "VORN1.SUB"), pattern_bytes(40000).substr(0, 16384));
}

TEST(Spanning, AFirstDiskWithoutAFreeByteGetsAnEmptyFirstSection) {
  REQUIRE_VOLUMES();
  Scratch scratch;
  std::vector<Disk> disks = {make_tmpfs_disk(scratch, 16384), make_tmpfs_disk(scratch, 16384),
                             make_tmpfs_disk(scratch, 16384)};
  make_pattern_file(disks[0].store / "other.bin", 16384, 7);
  ASSERT_EQ(free_bytes(disks[0].store), 0u);
  Drive drive = make_drive(scratch, 'A');
  make_pattern_file(scratch.path("big.bin"), 20000);

  Pty_Session s;
  Exit_Status status =
      split_over_disks(s, drive, disks, vorn_options(scratch.root, {"big.bin", "A:"}, {&drive}));
  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_EQ(screen(s), finished_split(20000, {0, 16384, 3616}));
  EXPECT_EQ(stdout_text(s), "");
  // Section 1 was created before the disk was measured, so it stays, empty, beside the other file.
  EXPECT_EQ(files_in(disks[0].store), (std::vector<std::string>{"VORN1.SUB", "other.bin"}));
  EXPECT_EQ(read_file(disks[0].store / "other.bin"), pattern_bytes(16384, 7));
  EXPECT_TRUE(files_concatenate_to(
      {disks[0].store / "VORN1.SUB", disks[1].store / "VORN2.SUB", disks[2].store / "VORN3.SUB"},
      scratch.path("big.bin")));
}

TEST(Spanning, ADiskThatTakesFewerBytesThanItReportedEndsTheSectionWhereItFilled) {
  REQUIRE_EXT2_DISKS();
  Scratch scratch;
  std::vector<Disk> disks = {make_ext2_disk(scratch, 1 << 20), make_tmpfs_disk(scratch, 2 << 20)};
  // ext2 spends blocks of its own on a big file's block maps, so it fills before its free count.
  const std::uint64_t reported = free_bytes(disks[0].store);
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
  EXPECT_EQ(screen(s), banner() +
                           section_lines(1, static_cast<std::int64_t>(source_bytes),
                                         static_cast<std::int64_t>(reported)) +
                           disk_full_prompt() + section_lines(2, rest, rest) + completion_line());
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
    Scratch scratch;
    Disk disks[] = {make_tmpfs_disk(scratch, 16384), make_tmpfs_disk(scratch, 16384)};
    Drive drive = make_drive(scratch, 'A');
    make_pattern_file(scratch.path("big.bin"), 40000);
    insert(drive, disks[0]);

    Pty_Session s;
    ASSERT_TRUE(start(s, vorn_options(scratch.root, {"big.bin", "A:"}, {&drive})));
    ASSERT_TRUE(wait_for(s, disk_full_prompt()));
    fs::resize_file(scratch.path("big.bin"), c.shrunk_to);
    eject(drive);
    insert(drive, disks[1]);
    ASSERT_TRUE(answer(s, "", key_enter));
    Exit_Status status = wait_exit(s);
    EXPECT_EQ(status.code, 100) << describe(status);
    EXPECT_TRUE(is_fatal_report(stdout_text(s), 100)) << visible(stdout_text(s));
    EXPECT_EQ(screen(s), banner() + section_lines(1, 40000, 16384) + disk_full_prompt() +
                             section_lines(2, 23616, 16384));
    // Nothing of the short block reached the disk.
    const fs::path second = disks[1].store / "VORN2.SUB";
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
  std::vector<Disk> disks = {make_tmpfs_disk(scratch, 2 * GiB), make_tmpfs_disk(scratch, 2 * GiB),
                             make_tmpfs_disk(scratch, 2 * GiB)};
  Drive drive = make_drive(scratch, 'A');
  {
    // Mostly a hole; markers where 32-bit arithmetic would go wrong, and at the very end.
    const fs::path source = scratch.path("big.bin");
    const int fd = open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, source_bytes), 0);
    for (const std::int64_t at :
         {std::int64_t{0}, 2 * GiB - 1, 2 * GiB, 4 * GiB - 1, 4 * GiB, source_bytes - 1}) {
      const char marker = static_cast<char>('A' + at % 23);
      ASSERT_EQ(pwrite(fd, &marker, 1, at), 1);
    }
    ASSERT_EQ(close(fd), 0);
  }

  Pty_Session s;
  Exit_Status status =
      split_over_disks(s, drive, disks, vorn_options(scratch.root, {"big.bin", "A:"}, {&drive}),
                       std::chrono::seconds(120));
  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_EQ(without_status_lines(screen(s)),
            finished_split(source_bytes, {2 * GiB, 2 * GiB, 12345}));
  EXPECT_EQ(stdout_text(s), "");
  EXPECT_TRUE(streamed_parts_equal(
      {disks[0].store / "VORN1.SUB", disks[1].store / "VORN2.SUB", disks[2].store / "VORN3.SUB"},
      scratch.path("big.bin")));
}

TEST(Spanning, AHostFolderThatIsAMountPointIsMeasuredNotTheCurrentFolder) {
  REQUIRE_VOLUMES();
  Scratch scratch;
  // The current folder is a volume of its own, with more room than the disks.
  Disk work = make_tmpfs_disk(scratch, 65536);
  make_pattern_file(work.store / "big.bin", 20000);
  std::vector<Disk> disks = {make_tmpfs_disk(scratch, 16384), make_tmpfs_disk(scratch, 16384)};
  // A plain folder where disks are mounted, named by its path: no drive letter is bound.
  Drive folder = make_drive(scratch, 'A');

  Pty_Session s;
  Exit_Status status = split_over_disks(s, folder, disks,
                                        vorn_options(work.store, {"big.bin", folder.dir.string()}));
  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_EQ(screen(s), finished_split(20000, {16384, 3616}));
  EXPECT_EQ(stdout_text(s), "");
  EXPECT_EQ(files_in(work.store), std::vector<std::string>{"big.bin"});
  EXPECT_TRUE(files_concatenate_to({disks[0].store / "VORN1.SUB", disks[1].store / "VORN2.SUB"},
                                   work.store / "big.bin"));
}

}  // namespace
