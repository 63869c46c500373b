// From one section file to the next: the disk prompts of a split and a join, answered through
// the terminal while disks are swapped in drive A.
#include <gtest/gtest.h>
#include <termios.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/harness/volumes.h"
#include "tests/harness/vorn_steps.h"

namespace {

namespace fs = std::filesystem;
using namespace harness;

constexpr std::uint64_t disk_size = 16384;
constexpr std::string_view key_page_down = "\x1b[6~";  // its second half reads as 'Q' (scan 81)

using Names = std::vector<std::string>;

TEST(Span_Sequence, QuitAtTheDiskFullPromptStopsTheSplitAfterTheFirstSection) {
  REQUIRE_VOLUMES();
  for (const std::string_view key : {"q", "Q"}) {
    SCOPED_TRACE("key " + std::string(key));
    Split_Setup split(40000, 2, disk_size);
    const Disk& first = split.disks[0];
    const Disk& second = split.disks[1];

    Pty_Session s;
    ASSERT_TRUE(start(s, split.options()));
    ASSERT_TRUE(wait_for(s, disk_full_prompt()));
    change_disk(split.drive, second);  // a fresh disk is in, yet nothing may be written to it
    ASSERT_TRUE(answer(s, "", key));
    Exit_Status status = wait_exit(s);

    EXPECT_EQ(status.code, 1) << describe(status);
    EXPECT_EQ(screen(s), banner() + section_lines(1, 40000, 16384) + disk_full_prompt() +
                             stopped_line(40000 - 16384));
    EXPECT_EQ(stdout_text(s), "");
    EXPECT_EQ(names_in(first.store), Names{"VORN1.SUB"});
    EXPECT_EQ(read_file(first.store / "VORN1.SUB"), read_file(split.source()).substr(0, 16384));
    EXPECT_EQ(names_in(second.store), Names{});
  }
}

// Any key but Q goes on, extended keys included, and what is left of a key never answers the
// next prompt.
TEST(Span_Sequence, AnyOtherKeyAtTheDiskFullPromptPutsTheNextSectionOnTheNewDisk) {
  REQUIRE_VOLUMES();
  for (const std::string_view key :
       {key_enter, std::string_view(" "), std::string_view("x"), key_escape, key_page_down}) {
    SCOPED_TRACE("key " + visible(key));
    Split_Setup split(40000, 3, disk_size);

    Pty_Session s;
    ASSERT_TRUE(start(s, split.options()));
    ASSERT_TRUE(wait_for(s, disk_full_prompt()));
    change_disk(split.drive, split.disks[1]);
    ASSERT_TRUE(answer(s, "", key));
    ASSERT_TRUE(wait_for(s, disk_full_prompt()));
    ASSERT_TRUE(wait_until_reading_key(s));
    change_disk(split.drive, split.disks[2]);
    ASSERT_TRUE(send(s, key_enter));
    Exit_Status status = wait_exit(s);

    EXPECT_EQ(status.code, 0) << describe(status);
    EXPECT_EQ(screen(s), finished_split(40000, {16384, 16384, 7232}));
    EXPECT_EQ(names_in(split.disks[1].store), Names{"VORN2.SUB"});
    EXPECT_TRUE(files_concatenate_to(section_files(split.disks), split.source()));
  }
}

TEST(Span_Sequence, ADiskWithNoFreeByteIsRefusedAndTheSameSectionGoesOnTheNextDisk) {
  REQUIRE_VOLUMES();
  Split_Setup split(20000, 3, disk_size);
  const Disk& first = split.disks[0];
  const Disk& full = split.disks[1];
  const Disk& empty = split.disks[2];
  make_pattern_file(full.store / "FILLER.DAT", disk_size, 7);
  ASSERT_EQ(free_bytes(full.store), 0u);

  Pty_Session s;
  ASSERT_TRUE(start(s, split.options()));
  ASSERT_TRUE(wait_for(s, disk_full_prompt()));
  change_disk(split.drive, full);
  ASSERT_TRUE(answer(s, "", key_enter));
  ASSERT_TRUE(wait_for(s, no_free_space_prompt()));
  ASSERT_TRUE(wait_until_reading_key(s));
  // The empty section file would make a later join take this disk for section 2.
  EXPECT_EQ(names_in(full.store), Names{"FILLER.DAT"});
  // Any key retries, Q included: the full disk is still in, so it is refused again.
  ASSERT_TRUE(send(s, "Q"));
  ASSERT_TRUE(wait_for(s, no_free_space_prompt()));
  ASSERT_TRUE(wait_until_reading_key(s));
  EXPECT_EQ(names_in(full.store), Names{"FILLER.DAT"});
  change_disk(split.drive, empty);
  ASSERT_TRUE(send(s, "x"));
  Exit_Status status = wait_exit(s);

  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_EQ(screen(s), banner() + section_lines(1, 20000, 16384) + disk_full_prompt() +
                           no_free_space_prompt() + no_free_space_prompt() +
                           section_lines(2, 3616, 3616) + completion_line());
  EXPECT_EQ(stdout_text(s), "");
  EXPECT_EQ(names_in(empty.store), Names{"VORN2.SUB"});
  EXPECT_EQ(read_file(full.store / "FILLER.DAT"), pattern_bytes(disk_size, 7));
  EXPECT_TRUE(
      files_concatenate_to({first.store / "VORN1.SUB", empty.store / "VORN2.SUB"}, split.source()));
}

// A drive whose disk cannot take the section file asks for any key and tries again; Q is no way
// out there.
TEST(Span_Sequence, ADiskThatCannotBeWrittenAsksAgainUntilAWritableDiskIsIn) {
  REQUIRE_VOLUMES();
  struct Case {
    const char* what;
    bool protect;  // true: a write-protected disk is in; false: the drive is empty
  };
  for (const Case& c : {Case{"write-protected disk", true}, Case{"empty drive", false}}) {
    SCOPED_TRACE(c.what);
    Split_Setup split(20000, 2, disk_size);
    Drive& drive = split.drive;
    const Disk& second = split.disks[1];

    Pty_Session s;
    ASSERT_TRUE(start(s, split.options()));
    ASSERT_TRUE(wait_for(s, disk_full_prompt()));
    eject(drive);
    if (c.protect) {
      insert(drive, second);
      write_protect(drive, true);
    }
    ASSERT_TRUE(answer(s, "", key_enter));
    ASSERT_TRUE(answer(s, disk_error_prompt(), "Q"));
    ASSERT_TRUE(wait_for(s, disk_error_prompt()));
    ASSERT_TRUE(wait_until_reading_key(s));
    EXPECT_EQ(names_in(second.store), Names{});
    if (c.protect)
      write_protect(drive, false);
    else
      insert(drive, second);
    ASSERT_TRUE(send(s, "q"));
    Exit_Status status = wait_exit(s);

    EXPECT_EQ(status.code, 0) << describe(status);
    EXPECT_EQ(screen(s), banner() + section_lines(1, 20000, 16384) + disk_full_prompt() +
                             disk_error_prompt() + disk_error_prompt() +
                             section_lines(2, 3616, 3616) + completion_line());
    EXPECT_EQ(stdout_text(s), "");
    EXPECT_TRUE(same_settings(cooked_settings(), terminal_settings(s)));
    EXPECT_TRUE(files_concatenate_to(section_files(split.disks), split.source()));
  }
}

TEST(Span_Sequence, JoinAsksAgainForAMissingSectionAndQuitEndsItWithWhatWasRead) {
  Scratch scratch;
  fs::create_directory(scratch.path("dir"));
  make_pattern_file(scratch.path("dir/VORN1.SUB"), 5000, 1);
  make_pattern_file(scratch.path("dir/VORN2.SUB"), 3000, 2);

  Pty_Session s;
  ASSERT_TRUE(start(s, vorn_options(scratch.root, {"D", "dir/", "big.bin"})));
  ASSERT_TRUE(answer(s, missing_section_prompt(3), "x"));
  ASSERT_TRUE(answer(s, missing_section_prompt(3), "Q"));
  Exit_Status status = wait_exit(s);

  EXPECT_EQ(status.code, 0) << describe(status);
  // No prompt for section 4: Q ends the join right there.
  EXPECT_EQ(screen(s),
            banner() + missing_section_prompt(3) + missing_section_prompt(3) + completion_line());
  EXPECT_EQ(stdout_text(s), "");
  EXPECT_TRUE(files_concatenate_to({scratch.path("dir/VORN1.SUB"), scratch.path("dir/VORN2.SUB")},
                                   scratch.path("big.bin")));
}

// '\r' and 'q' typed together: the Enter answers the prompt, the q must not answer the next.
TEST(Span_Sequence, JoinReadsTheSectionOnTheDiskInsertedAtItsPromptAndDropsKeysTypedAhead) {
  REQUIRE_VOLUMES();
  Scratch scratch;
  Disk first = make_tmpfs_disk(scratch, disk_size);
  Disk second = make_tmpfs_disk(scratch, disk_size);
  make_pattern_file(first.store / "VORN1.SUB", 9000, 1);
  make_pattern_file(second.store / "VORN2.SUB", 4000, 2);
  Drive drive = make_drive(scratch, 'A');
  insert(drive, first);

  Pty_Session s;
  ASSERT_TRUE(start(s, vorn_options(scratch.root, {"D", "A:\\", "big.bin"}, {&drive})));
  ASSERT_TRUE(wait_for(s, missing_section_prompt(2)));
  ASSERT_TRUE(wait_until_reading_key(s));
  change_disk(drive, second);
  ASSERT_TRUE(send(s, "\rq"));
  ASSERT_TRUE(wait_for(s, missing_section_prompt(3)));
  ASSERT_TRUE(wait_until_reading_key(s));
  ASSERT_TRUE(send(s, "Q"));
  Exit_Status status = wait_exit(s);

  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_EQ(screen(s),
            banner() + missing_section_prompt(2) + missing_section_prompt(3) + completion_line());
  EXPECT_TRUE(files_concatenate_to({first.store / "VORN1.SUB", second.store / "VORN2.SUB"},
                                   scratch.path("big.bin")));
}

// The q is typed before the program has even started (on a terminal that does not echo, so the
// screen stays the program's own); the copy of the first section follows, then the prompt.
TEST(Span_Sequence, AKeyTypedBeforeTheDiskFullPromptDoesNotAnswerIt) {
  REQUIRE_VOLUMES();
  Split_Setup split(20000, 2, disk_size);

  Start_Options options = split.options();
  options.settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  Pty_Session s;
  ASSERT_TRUE(start(s, options));
  ASSERT_TRUE(send(s, "q"));
  ASSERT_TRUE(wait_for(s, disk_full_prompt()));
  ASSERT_TRUE(wait_until_reading_key(s));
  change_disk(split.drive, split.disks[1]);
  ASSERT_TRUE(send(s, key_enter));
  Exit_Status status = wait_exit(s);

  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_EQ(screen(s), banner() + section_lines(1, 20000, 16384) + disk_full_prompt() +
                           section_lines(2, 3616, 3616) + completion_line());
  EXPECT_TRUE(same_settings(options.settings, terminal_settings(s)));
  EXPECT_TRUE(files_concatenate_to(section_files(split.disks), split.source()));
}

TEST(Span_Sequence, AKeyTypedAheadAtTheDiskErrorDoesNotAnswerTheNextDiskFullPrompt) {
  REQUIRE_VOLUMES();
  Split_Setup split(40000, 3, disk_size);

  Pty_Session s;
  ASSERT_TRUE(start(s, split.options()));
  ASSERT_TRUE(wait_for(s, disk_full_prompt()));
  eject(split.drive);
  ASSERT_TRUE(answer(s, "", key_enter));
  ASSERT_TRUE(wait_for(s, disk_error_prompt()));
  ASSERT_TRUE(wait_until_reading_key(s));
  insert(split.drive, split.disks[1]);
  ASSERT_TRUE(send(s, "\rq"));
  ASSERT_TRUE(wait_for(s, disk_full_prompt()));
  ASSERT_TRUE(wait_until_reading_key(s));
  change_disk(split.drive, split.disks[2]);
  ASSERT_TRUE(send(s, key_enter));
  Exit_Status status = wait_exit(s);

  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_EQ(screen(s), banner() + section_lines(1, 40000, 16384) + disk_full_prompt() +
                           disk_error_prompt() + section_lines(2, 23616, 16384) +
                           disk_full_prompt() + section_lines(3, 7232, 7232) + completion_line());
  EXPECT_TRUE(files_concatenate_to(section_files(split.disks), split.source()));
}

// Splitting VORN2.SUB of a disk onto that disk: section file 2 would be the
// source itself. Creating it is refused like any file that cannot be
// created, the source is never emptied, and another disk goes on.
TEST(Span_Sequence, ASectionFileThatIsTheSourceShowsTheDiskErrorAndAnotherDiskGoesOn) {
  REQUIRE_VOLUMES();
  Scratch scratch;
  const Disk first = make_tmpfs_disk(scratch, 16384);
  const Disk second = make_tmpfs_disk(scratch, 16384);
  Drive drive = make_drive(scratch, 'A');
  make_pattern_file(first.store / "VORN2.SUB", 12288);
  const std::string source = read_file(first.store / "VORN2.SUB");
  insert(drive, first);

  Pty_Session s;
  ASSERT_TRUE(start(s, vorn_options(scratch.root, {"A:\\VORN2.SUB", "A:"}, {&drive})));
  ASSERT_TRUE(answer(s, disk_full_prompt(), key_enter));  // the same disk is still in
  ASSERT_TRUE(answer(s, disk_error_prompt(), "x"));
  ASSERT_TRUE(wait_for(s, disk_error_prompt()));
  EXPECT_EQ(read_file(first.store / "VORN2.SUB"), source);
  change_disk(drive, second);
  ASSERT_TRUE(answer(s, "", key_enter));
  const Exit_Status status = wait_exit(s);

  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_EQ(screen(s), banner() + section_lines(1, 12288, 4096) + disk_full_prompt() +
                           disk_error_prompt() + disk_error_prompt() +
                           section_lines(2, 8192, 8192) + completion_line());
  EXPECT_EQ(read_file(first.store / "VORN2.SUB"), source);
  EXPECT_EQ(read_file(first.store / "VORN1.SUB"), source.substr(0, 4096));
  EXPECT_EQ(read_file(second.store / "VORN2.SUB"), source.substr(4096));
}

}  // namespace
