// From one section file to the next: the disk prompts of a split and a join, answered through
// the terminal while disks are swapped in drive A.
#include "sections/span_sequence.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/harness/volumes.h"
#include "tests/harness/vorn_runs.h"

namespace {

namespace fs = std::filesystem;
using namespace harness;

constexpr std::uint64_t disk_size = 16384;
constexpr std::string_view key_page_down = "\x1b[6~";  // its second half reads as 'Q' (scan 81)

using Names = std::vector<std::string>;

// Q or q quits, with a fresh disk in or the full one; any other key goes on, extended keys
// included, and what is left of a key never answers the next prompt.
TEST(SpanSequence, OnlyQOrLowerCaseQQuitsAtTheDiskFullPrompt) {
  REQUIRE_VOLUMES();
  struct Case {
    const char* what;
    std::string_view key;
    bool quits;
    bool fresh_disk = true;  // a new disk is put in before the key
  } const cases[] = {
      {"Q", "Q", true},
      {"q", "q", true},
      {"Q with the full disk still in", "Q", true, false},
      {"Enter", key_enter, false},
      {"a space", " ", false},
      {"another letter", "x", false},
      {"a lone Escape", key_escape, false},
      {"an arrow key", key_up, false},
      {"Page Down, whose second half reads as Q", key_page_down, false},
      {"F2, whose sequence ends in Q", "\x1bOQ", false},
      // Keys, not the terminal's flow control: nothing may freeze the next line.
      {"Ctrl-S", "\x13", false},
      {"Ctrl-Q", "\x11", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Split_Setup split(40000, 3, disk_size);

    Pty_Session s;
    ASSERT_TRUE(start(s, split.options()));
    if (c.fresh_disk) {
      ASSERT_TRUE(swap_disk_and_answer(s, disk_full_prompt(), split.drive, split.disks[1], c.key));
    } else {
      ASSERT_TRUE(answer(s, disk_full_prompt(), c.key));
    }
    if (!c.quits) {
      ASSERT_TRUE(
          swap_disk_and_answer(s, disk_full_prompt(), split.drive, split.disks[2], key_enter));
    }
    const Exit_Status status = wait_exit(s);

    EXPECT_EQ(stdout_text(s), "");
    if (c.quits) {
      EXPECT_EQ(status.code, 1) << describe(status);
      EXPECT_EQ(screen(s),
                split_opening(40000, 16384) + disk_full_prompt(2, 3) + stopped_line(40000 - 16384));
      EXPECT_EQ(names_in(split.disks[0].store), (Names{"VORN1.SUB", "VORN1.SUM"}));
      EXPECT_EQ(read_file(split.disks[0].store / "VORN1.SUB"),
                read_file(split.source()).substr(0, 16384));
      EXPECT_EQ(names_in(split.disks[1].store), Names{}) << "nothing may be written after Q";
    } else {
      EXPECT_EQ(status.code, 0) << describe(status);
      EXPECT_EQ(screen(s), finished_split(split.source(), {16384, 16384, 7232}));
      EXPECT_EQ(names_in(split.disks[1].store), (Names{"VORN2.SUB", "VORN2.SUM"}));
      EXPECT_TRUE(files_concatenate_to(section_files(split.disks), split.source()));
    }
  }
}

// Keys typed before a prompt's lines are out, or in the same burst as its answer, are dropped.
TEST(SpanSequence, KeysTypedAheadNeverAnswerThePromptThatFollows) {
  REQUIRE_VOLUMES();
  constexpr int leave = -1, take_out = -2;
  // Where the drive is empty at a disk error, a line says so: drive A's folder is known only once
  // the case runs.
  const std::string no_stick = "{no stick}";
  struct Step {
    std::string prompt;
    int disk;  // the disk then put in the drive, or leave, or take_out
    std::string keys;
  };
  struct Case {
    const char* what;
    bool join;
    std::vector<std::uint64_t> bytes;  // split: the source; join: the section on each disk
    std::size_t disk_count;
    std::string typed_before_start;  // on a terminal that does not echo
    std::vector<Step> steps;
    std::string after_banner;
  } const cases[] = {
      {"a key typed before the program started",
       false,
       {20000},
       2,
       "q",
       {{disk_full_prompt(), 1, std::string(key_enter)}},
       split_plan("big.bin", 20000, 16384) + section_lines(1, 20000, 16384) +
           disk_full_prompt(2, 2) + section_lines(2, 3616, 3616) + split_completion(20000)},
      {"a Q typed right after an arrow that answers the prompt",
       false,
       {40000},
       3,
       "",
       {{disk_full_prompt(), 1, std::string(key_up) + "Q"},
        {disk_full_prompt(), 2, std::string(key_escape)}},
       split_plan("big.bin", 40000, 16384) + section_lines(1, 40000, 16384) +
           disk_full_prompt(2, 3) + section_lines(2, 23616, 16384) + disk_full_prompt(3, 3) +
           section_lines(3, 7232, 7232) + split_completion(40000)},
      {"a q typed with the Enter that answers the disk error",
       false,
       {40000},
       3,
       "",
       {{disk_full_prompt(), take_out, std::string(key_enter)},
        {disk_error_prompt(), 1, "\rq"},
        {disk_full_prompt(), 2, std::string(key_enter)}},
       split_plan("big.bin", 40000, 16384) + section_lines(1, 40000, 16384) +
           disk_full_prompt(2, 3) + next_section_line(2, 3) + no_stick + disk_error_prompt() +
           section_lines(2, 23616, 16384) + disk_full_prompt(3, 3) + section_lines(3, 7232, 7232) +
           split_completion(40000)},
      {"a q typed with the Enter that answers a join's prompt",
       true,
       {9000, 4000},
       2,
       "",
       {{missing_section_prompt(2), 1, "\rq"}, {missing_section_prompt(3), leave, "Q"}},
       missing_section_prompt(2) + missing_section_prompt(3) + completion_line()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    std::vector<Disk> disks;
    for (std::size_t i = 0; i < c.disk_count; ++i)
      disks.push_back(c.join ? make_tmpfs_disk(scratch, disk_size)
                             : make_section_disk(scratch, disk_size));
    Drive drive = make_drive(scratch, 'A');
    std::vector<fs::path> sections;
    if (c.join) {
      for (std::size_t i = 0; i < disks.size(); ++i) {
        sections.push_back(disks[i].store / section_name(static_cast<int>(i) + 1));
        make_pattern_file(sections.back(), c.bytes[i], static_cast<std::uint32_t>(i) + 1);
      }
    } else {
      make_pattern_file(scratch.path("big.bin"), c.bytes[0]);
      sections = section_files(disks);
    }
    insert(drive, disks[0]);
    Start_Options options = vorn_options(scratch.root,
                                         c.join ? std::vector<std::string>{"D", "A:\\", "big.bin"}
                                                : std::vector<std::string>{"big.bin", "A:"},
                                         {&drive});
    options.settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    options.typed_before_start = c.typed_before_start;

    Pty_Session s;
    ASSERT_TRUE(start(s, options));
    for (const Step& step : c.steps) {
      ASSERT_TRUE(wait_for(s, step.prompt));
      // The disk is changed only once the program waits for the key: the program must see the disk
      // it prompted for.
      ASSERT_TRUE(wait_until_reading_key(s));
      if (step.disk == take_out) eject(drive);
      if (step.disk >= 0) change_disk(drive, disks[static_cast<std::size_t>(step.disk)]);
      ASSERT_TRUE(press(s, step.keys));
    }
    const Exit_Status status = wait_exit(s);

    EXPECT_EQ(status.code, 0) << describe(status);
    std::string after_banner = c.after_banner;
    if (size_t at = after_banner.find(no_stick); at != std::string::npos)
      after_banner.replace(at, no_stick.size(), no_stick_line(drive.dir));
    EXPECT_EQ(screen(s), banner() + after_banner);
    EXPECT_EQ(stdout_text(s), "");
    EXPECT_TRUE(same_settings(options.settings, terminal_settings(s)));
    EXPECT_TRUE(files_concatenate_to(sections, scratch.path("big.bin")));
  }
}

TEST(SpanSequence, ADiskWithNoFreeByteIsRefusedAndTheSameSectionGoesOnTheNextDisk) {
  REQUIRE_VOLUMES();
  Split_Setup split(20000, 3, disk_size);
  const Disk& first = split.disks[0];
  const Disk& full = split.disks[1];
  const Disk& empty = split.disks[2];
  make_pattern_file(full.store / "FILLER.DAT", disk_size + check_file_space, 7);
  ASSERT_EQ(free_bytes(full.store), 0u);

  Pty_Session s;
  ASSERT_TRUE(start(s, split.options()));
  ASSERT_TRUE(swap_disk_and_answer(s, disk_full_prompt(), split.drive, full, key_enter));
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
  EXPECT_EQ(screen(s), split_opening(20000, 16384) + disk_full_prompt(2, 2) +
                           no_free_space_prompt(2, 2) + no_free_space_prompt(2, 2) +
                           section_lines(2, 3616, 3616) + split_completion(20000));
  EXPECT_EQ(stdout_text(s), "");
  EXPECT_EQ(names_in(empty.store), (Names{"VORN2.SUB", "VORN2.SUM"}));
  EXPECT_EQ(read_file(full.store / "FILLER.DAT"), pattern_bytes(disk_size + check_file_space, 7));
  EXPECT_TRUE(
      files_concatenate_to({first.store / "VORN1.SUB", empty.store / "VORN2.SUB"}, split.source()));
}

// A disk with room for a section but not for its check file has no free space: the check file
// is made before the disk is measured, so it never is the file that finds the disk full.
TEST(SpanSequence, ADiskWithRoomForASectionButNotItsCheckFileHasNoFreeSpace) {
  REQUIRE_VOLUMES();
  Split_Setup split(20000, 3, disk_size);
  const Disk& one_page = split.disks[1];
  make_pattern_file(one_page.store / "FILLER.DAT", disk_size, 7);
  ASSERT_EQ(free_bytes(one_page.store), check_file_space);

  Pty_Session s;
  ASSERT_TRUE(start(s, split.options()));
  ASSERT_TRUE(swap_disk_and_answer(s, disk_full_prompt(), split.drive, one_page, key_enter));
  ASSERT_TRUE(
      swap_disk_and_answer(s, no_free_space_prompt(), split.drive, split.disks[2], key_enter));
  const Exit_Status status = wait_exit(s);
  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_EQ(screen(s), split_opening(20000, 16384) + disk_full_prompt(2, 2) +
                           no_free_space_prompt(2, 2) + section_lines(2, 3616, 3616) +
                           split_completion(20000));
  EXPECT_EQ(names_in(one_page.store), Names{"FILLER.DAT"});
  EXPECT_TRUE(files_concatenate_to(
      {split.disks[0].store / "VORN1.SUB", split.disks[2].store / "VORN2.SUB"}, split.source()));
}

// The first disk too must take section 1's check file: one that cannot (a folder stands where
// the check file goes) is turned down with the disk error before the section is written, and
// section 1 goes whole, with its check file, on the disk put in then. Written without its check
// file, it would make a set that a join could not check.
TEST(SpanSequence, AFirstDiskThatCannotTakeTheCheckFileGetsTheDiskErrorBeforeSection1) {
  REQUIRE_VOLUMES();
  Split_Setup split(20000, 3, disk_size);
  const Disk& refusing = split.disks[0];
  fs::create_directory(refusing.store / check_name(1));

  Pty_Session s;
  ASSERT_TRUE(start(s, split.options()));
  ASSERT_TRUE(swap_disk_and_answer(s, disk_error_prompt(), split.drive, split.disks[1], key_enter));
  ASSERT_TRUE(swap_disk_and_answer(s, disk_full_prompt(), split.drive, split.disks[2], key_enter));
  const Exit_Status status = wait_exit(s);
  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_EQ(screen(s), banner() + disk_error_prompt() + split_plan("big.bin", 20000, 16384) +
                           section_lines(1, 20000, 16384) + disk_full_prompt(2, 2) +
                           section_lines(2, 3616, 3616) + split_completion(20000));
  EXPECT_EQ(names_in(refusing.store), Names{check_name(1)});
  EXPECT_EQ(sha256sum_check(split.disks[1].store, check_name(1)), 0);
  EXPECT_EQ(sha256sum_check(split.disks[2].store, check_name(2)), 0);
  EXPECT_TRUE(files_concatenate_to(
      {split.disks[1].store / "VORN1.SUB", split.disks[2].store / "VORN2.SUB"}, split.source()));
}

// A medium that fails the write of a check file's place is a disk that cannot be accessed, not
// one without free space: the disk error, for section 1 as for any other.
TEST(SpanSequence, AFailedWriteOfTheCheckFileIsTheDiskErrorNotAFullDisk) {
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
  split({"-y", "-e", "trace=write"});
  int rank = 0, check_write = 0;
  std::istringstream log(read_file(scratch.path("strace.log")));
  for (std::string entry; std::getline(log, entry);) {
    if (entry.find(" write(") == std::string::npos) continue;
    ++rank;
    if (entry.find("/" + check_name(1) + ">") == std::string::npos) continue;
    check_write = rank;
    break;
  }
  ASSERT_GT(check_write, 0) << "the log shows no write of the check file";
  fs::remove_all(scratch.path("out"));
  fs::create_directory(scratch.path("out"));

  const auto [status, shown] = split(
      {"-e", "trace=write", "-e", "inject=write:error=EIO:when=" + std::to_string(check_write)});
  // Without a terminal, the end of input at the prompt ends the run as Ctrl-Break does.
  EXPECT_EQ(status.code, 255) << describe(status);
  EXPECT_EQ(shown, banner() + disk_error_prompt() + "^C\r\n");
  EXPECT_EQ(names_in(scratch.path("out")), Names{});
}

// A drive whose disk cannot take the section file asks for any key and tries again; Q is no way
// out there.
TEST(SpanSequence, ADiskThatCannotBeWrittenAsksAgainUntilAWritableDiskIsIn) {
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
    ASSERT_TRUE(press(s, key_enter));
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
    // An empty drive says so before its disk error; a write-protected disk is in the drive.
    const std::string why = c.protect ? "" : no_stick_line(drive.dir);
    const std::string refused = next_section_line(2, 2) + why + disk_error_prompt();
    EXPECT_EQ(screen(s), split_opening(20000, 16384) + disk_full_prompt(2, 2) + refused + refused +
                             section_lines(2, 3616, 3616) + split_completion(20000));
    EXPECT_EQ(stdout_text(s), "");
    EXPECT_TRUE(same_settings(cooked_settings(), terminal_settings(s)));
    EXPECT_TRUE(files_concatenate_to(section_files(split.disks), split.source()));
  }
}

// The line that says why the drive is the trouble comes before the prompt it explains: while the
// program waits for the key, the prompt is the last line on the screen, at the split's disk error
// and at the join's prompt for a section alike.
TEST(SpanSequence, TheLineOfTheDrivesTroubleComesBeforeThePromptItExplains) {
  REQUIRE_VOLUMES();
  for (const bool joining : {false, true}) {
    SCOPED_TRACE(joining ? "joining" : "splitting");
    Split_Setup split(20000, 2, disk_size);
    Drive& drive = split.drive;
    Start_Options options = split.options();
    Pty_Session s;
    if (joining) {
      eject(drive);
      options.args = {"D", "A:", "joined.bin"};
      ASSERT_TRUE(start(s, options));
      ASSERT_TRUE(wait_for(s, missing_section_prompt(1)));
      ASSERT_TRUE(wait_until_reading_key(s));
      EXPECT_TRUE(screen(s).ends_with(no_stick_line(drive.dir) + missing_section_prompt(1)))
          << visible(screen(s));
      ASSERT_TRUE(send(s, "Q"));
      EXPECT_EQ(wait_exit(s).code, 1);
      continue;
    }
    ASSERT_TRUE(start(s, options));
    ASSERT_TRUE(wait_for(s, disk_full_prompt()));
    ASSERT_TRUE(wait_until_reading_key(s));
    eject(drive);
    ASSERT_TRUE(send(s, key_enter));
    ASSERT_TRUE(wait_for(s, disk_error_prompt()));
    ASSERT_TRUE(wait_until_reading_key(s));
    EXPECT_TRUE(screen(s).ends_with(next_section_line(2, 2) + no_stick_line(drive.dir) +
                                    disk_error_prompt()))
        << visible(screen(s));
    insert(drive, split.disks[1]);
    ASSERT_TRUE(send(s, key_enter));
    EXPECT_EQ(wait_exit(s).code, 0);
  }
}

TEST(SpanSequence, JoinAsksAgainForAMissingSectionAndQuitEndsItWithWhatWasRead) {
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

// The source is VORN2.SUB of the second disk, named by its own folder: section file 2 on that
// disk would be the source itself. Creating it is refused like any file that cannot be created,
// the source is never emptied, and another disk goes on.
TEST(SpanSequence, ASectionFileThatIsTheSourceShowsTheDiskErrorAndAnotherDiskGoesOn) {
  REQUIRE_VOLUMES();
  Scratch scratch;
  const Disk first = make_section_disk(scratch, 8192);
  const Disk holding_source = make_section_disk(scratch, 16384);
  const Disk third = make_section_disk(scratch, 16384);
  Drive drive = make_drive(scratch, 'A');
  const fs::path source_file = holding_source.store / "VORN2.SUB";
  make_pattern_file(source_file, 12288);
  const std::string source = read_file(source_file);
  insert(drive, first);

  Pty_Session s;
  ASSERT_TRUE(start(s, vorn_options(scratch.root, {source_file.string(), "A:"}, {&drive})));
  ASSERT_TRUE(swap_disk_and_answer(s, disk_full_prompt(), drive, holding_source, key_enter));
  ASSERT_TRUE(answer(s, disk_error_prompt(), "x"));
  ASSERT_TRUE(wait_for(s, disk_error_prompt()));
  ASSERT_TRUE(wait_until_reading_key(s));
  EXPECT_EQ(read_file(source_file), source);
  change_disk(drive, third);
  ASSERT_TRUE(send(s, key_enter));
  const Exit_Status status = wait_exit(s);

  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_EQ(screen(s),
            banner() + split_plan("VORN2.SUB", 12288, 8192) + section_lines(1, 12288, 8192) +
                disk_full_prompt(2, 2) + disk_error_prompt(2, 2) + disk_error_prompt(2, 2) +
                section_lines(2, 4096, 4096) +
                line("SHA-256 of VORN2.SUB: " + sha256_hex_of(source)) + completion_line());
  EXPECT_EQ(read_file(source_file), source);
  EXPECT_EQ(read_file(first.store / "VORN1.SUB"), source.substr(0, 8192));
  EXPECT_EQ(read_file(third.store / "VORN2.SUB"), source.substr(8192));
}

// A section file never goes through a symbolic link: the link is replaced by the section and the
// file it named stays as it was.
TEST(SpanSequence, ALinkWhereASectionGoesIsReplacedAndWhatItNamedIsKept) {
  REQUIRE_VOLUMES();
  enum class Target { host_file, earlier_section, nothing };
  struct Case {
    const char* what;
    int section;  // the section whose place on its disk holds the link
    Target target;
  } const cases[] = {
      {"section 1 in place of a link to a host file", 1, Target::host_file},
      {"section 2 in place of a link to a host file", 2, Target::host_file},
      {"section 3 in place of a link to VORN1.SUB on its disk", 3, Target::earlier_section},
      {"section 2 in place of a dangling link", 2, Target::nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Split_Setup split(40000, 3, disk_size);
    const fs::path victim = split.scratch.path("victim.txt");
    make_pattern_file(victim, 3000, 9);
    const Disk& disk = split.disks[static_cast<std::size_t>(c.section - 1)];
    const fs::path place = disk.store / section_name(c.section);
    const fs::path earlier = disk.store / section_name(1);
    if (c.target == Target::host_file) fs::create_symlink(victim, place);
    if (c.target == Target::earlier_section) {
      make_pattern_file(earlier, 4096, 8);
      fs::create_symlink(section_name(1), place);
    }
    if (c.target == Target::nothing) fs::create_symlink(split.scratch.path("no/such/file"), place);

    Pty_Session s;
    const Exit_Status status = split_over_disks(s, split.drive, split.disks, split.options());

    EXPECT_EQ(status.code, 0) << describe(status);
    EXPECT_EQ(screen(s), finished_split(split.source(), {16384, 16384, 7232}));
    EXPECT_FALSE(fs::is_symlink(place));
    EXPECT_TRUE(files_concatenate_to(section_files(split.disks), split.source()));
    EXPECT_EQ(read_file(victim), pattern_bytes(3000, 9));
    if (c.target == Target::earlier_section) {
      EXPECT_EQ(read_file(earlier), pattern_bytes(4096, 8));
    }
  }
}

// A host file mounted over VORN2.SUB on a disk is not the disk's own: neither a split writes
// section 2 into it nor a join reads it, by openat2 or by the walk a kernel without openat2 gets.
// Both show the disk error, and a disk of its own put in then goes on.
TEST(SpanSequence, AFileMountedOverASectionIsNeitherWrittenNorRead) {
  REQUIRE_VOLUMES();
  for (const bool walking : {false, true}) {
    for (const bool joining : {false, true}) {
      SCOPED_TRACE(std::string(joining ? "joining" : "splitting") +
                   (walking ? ", by the walk" : ", by openat2"));
      if (walking) {
        REQUIRE_STRACE();
      }
      Scratch scratch;
      const std::vector<Disk> disks = {make_section_disk(scratch, disk_size),
                                       make_section_disk(scratch, disk_size),
                                       make_section_disk(scratch, disk_size)};
      Drive drive = make_drive(scratch, 'A');
      const fs::path host = scratch.path("host.bin");
      make_pattern_file(host, 3000, 9);
      make_pattern_file(scratch.path("big.bin"), 20000);
      write_file(disks[1].store / "VORN2.SUB", "");
      Start_Options options = vorn_options(scratch.root, {"big.bin", "A:"}, {&drive});
      std::string expected = split_opening(20000, disk_size) + disk_full_prompt(2, 2);
      if (joining) {
        const std::string source = pattern_bytes(20000);
        write_file(disks[0].store / "VORN1.SUB", source.substr(0, disk_size));
        write_file(disks[2].store / "VORN2.SUB", source.substr(disk_size));
        options.args = {"D", "A:", "joined.bin"};
        expected = banner() + missing_section_prompt(2);
      }
      if (walking)
        options = traced(options, {"-e", "trace=openat2", "-e", "inject=openat2:error=ENOSYS"});
      insert(drive, disks[0]);

      Pty_Session s;
      ASSERT_TRUE(start(s, options));
      ASSERT_TRUE(wait_for(s, joining ? missing_section_prompt(2) : disk_full_prompt()));
      ASSERT_TRUE(wait_until_reading_key(s));
      change_disk(drive, disks[1]);
      ASSERT_EQ(mount(host.c_str(), (drive.dir / "VORN2.SUB").c_str(), nullptr, MS_BIND, nullptr),
                0);
      ASSERT_TRUE(press(s, key_enter));
      ASSERT_TRUE(swap_disk_and_answer(s, disk_error_prompt(), drive, disks[2], key_enter));
      if (joining) {
        ASSERT_TRUE(answer(s, missing_section_prompt(3), "Q"));
      }
      const Exit_Status status = wait_exit(s);
      EXPECT_EQ(status.code, 0) << describe(status);
      expected += joining ? disk_error_prompt() : disk_error_prompt(2, 2);
      expected += joining ? missing_section_prompt(3) + completion_line()
                          : section_lines(2, 20000 - disk_size, 20000 - disk_size) +
                                split_completion(20000);
      EXPECT_EQ(screen(s), expected);
      EXPECT_EQ(read_file(host), pattern_bytes(3000, 9)) << "the mounted file was written";
      const fs::path result = joining ? scratch.path("joined.bin") : scratch.path("big.bin");
      EXPECT_TRUE(files_concatenate_to({disks[0].store / "VORN1.SUB", disks[2].store / "VORN2.SUB"},
                                       result));
    }
  }
}

// VORN2.SUB is there but no section can be read from it: the disk error, where any key (Q too)
// looks again. Without a terminal the end of the answers ends the run as Ctrl-C does.
TEST(SpanSequence, ASectionThatIsThereButCannotBeReadShowsTheDiskError) {
  enum class Bad { folder, fifo, unreadable_file, link_to_a_host_file, link_to_section_1 };
  struct Case {
    const char* what;
    Bad bad;
  } const cases[] = {
      {"a folder", Bad::folder},
      {"a FIFO", Bad::fifo},
      {"a file without read permission", Bad::unreadable_file},
      {"a symbolic link to a host file", Bad::link_to_a_host_file},
      {"a symbolic link to section 1", Bad::link_to_section_1},
  };
  for (const Case& c : cases) {
    for (const bool terminal : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (terminal ? ", on a terminal" : ", without a terminal"));
      Scratch scratch;
      const fs::path parts = scratch.path("parts");
      fs::create_directory(parts);
      const std::vector<fs::path> sections = {parts / "VORN1.SUB", parts / "VORN2.SUB",
                                              parts / "VORN3.SUB"};
      make_pattern_file(sections[0], 5000, 1);
      make_pattern_file(sections[2], 3000, 3);
      make_pattern_file(scratch.path("host.bin"), 2000, 4);
      switch (c.bad) {
        case Bad::folder:
          fs::create_directory(sections[1]);
          break;
        case Bad::fifo:
          ASSERT_EQ(mkfifo(sections[1].c_str(), 0644), 0);
          break;
        case Bad::unreadable_file:
          make_pattern_file(sections[1], 4000, 2);
          fs::permissions(sections[1], fs::perms::none);
          break;
        case Bad::link_to_a_host_file:
          fs::create_symlink(scratch.path("host.bin"), sections[1]);
          break;
        case Bad::link_to_section_1:
          fs::create_symlink("VORN1.SUB", sections[1]);
          break;
      }
      Start_Options options = vorn_options(scratch.root, {"D", "parts/", "whole.bin"});
      options.without_dac_override = true;
      if (!terminal) options.console = Console::no_terminal;

      Pty_Session s;
      ASSERT_TRUE(start(s, options));
      if (!terminal) {
        const Exit_Status status = wait_exit(s);
        EXPECT_EQ(status.code, 255) << describe(status);
        EXPECT_EQ(screen(s), banner() + disk_error_prompt() + "^C\r\n");
        EXPECT_EQ(read_file(scratch.path("whole.bin")), read_file(sections[0]));
        continue;
      }
      ASSERT_TRUE(answer(s, disk_error_prompt(), "Q"));
      ASSERT_TRUE(wait_for(s, disk_error_prompt()));
      // The user puts the real section in its place and looks again.
      fs::remove(sections[1]);
      make_pattern_file(sections[1], 4000, 2);
      ASSERT_TRUE(press(s, key_enter));
      ASSERT_TRUE(answer(s, missing_section_prompt(4), "Q"));
      const Exit_Status status = wait_exit(s);
      EXPECT_EQ(status.code, 0) << describe(status);
      EXPECT_EQ(screen(s), banner() + disk_error_prompt() + disk_error_prompt() +
                               missing_section_prompt(4) + completion_line());
      EXPECT_TRUE(files_concatenate_to(sections, scratch.path("whole.bin")));
      EXPECT_EQ(read_file(scratch.path("host.bin")), pattern_bytes(2000, 4));
    }
  }
}

// Numbers are never reused: after section 65535 a split stops as on Q, without asking for a
// disk, and a join ends as on Q, without looking for a section 0.
TEST(SpanSequence, NoSectionComesAfterTheHighestNumber) {
  const uint16_t saved = Span_No;
  Span_File file, check;
  bool stop = false;
  Span_No = Last_Span_No;
  New_Span_File(file, check, 0, stop);
  EXPECT_TRUE(stop);
  EXPECT_EQ(Span_No, Last_Span_No);
  EXPECT_EQ(file.Fd, -1);

  stop = false;
  Span_No = 0;  // what follows the join's opening of section 65535
  Get_Next_Span_File(file, stop);
  EXPECT_TRUE(stop);
  EXPECT_EQ(file.Fd, -1);
  Span_No = saved;
}

}  // namespace
