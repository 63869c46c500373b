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
#include "tests/harness/vorn_runs.h"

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
// i + 1; the first disk must already be in the drive. The sections' check files tell the join
// where the file ends, so it ends by itself after the last one with the SHA-256 of `source`.
// Checks the screen holds nothing but those prompts between the banner and that end, with the line
// of the file being rebuilt once a check file names it, and before each prompt the section that
// comes next of about as many as the last check file read tells.
void join_from(Scratch& scratch, Drive& drive, const std::vector<Disk>& disks,
               const std::string& target, const fs::path& source) {
  Pty_Session s;
  ASSERT_TRUE(start(s, vorn_options(scratch.root, {"D", drive_a_root, target}, {&drive})));
  std::string expected = banner();
  const auto source_bytes = static_cast<std::int64_t>(fs::file_size(source));
  const int count = static_cast<int>(disks.size());
  std::int64_t offset = 0;
  std::int64_t about = 0;
  bool named = false;
  for (int number = 1; number <= count; ++number) {
    const Disk& disk = disks[static_cast<std::size_t>(number - 1)];
    if (number > 1) {
      ASSERT_TRUE(swap_disk_and_answer(s, missing_section_prompt(number), drive, disk, key_enter));
      expected += missing_section_prompt(number, about);
    }
    const auto length = static_cast<std::int64_t>(fs::file_size(disk.store / section_name(number)));
    if (fs::exists(disk.store / check_name(number))) {
      if (!named) expected += rebuild_line(source.filename().string(), source_bytes, target);
      named = true;
      about = sections_about(number - 1, source_bytes - offset, length);
    }
    offset += length;
  }
  expected += whole_sha_line(source.filename().string(), source) + completion_line();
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
    // Each disk takes a section of its bytes beside its check file, but a full first disk.
    for (const std::uint64_t bytes : c.disk_bytes)
      disks.push_back(disks.empty() && c.first_disk_used > 0 ? make_tmpfs_disk(scratch, bytes)
                                                             : make_section_disk(scratch, bytes));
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
    join_from(scratch, drive, disks, "rebuilt.bin", scratch.path("big.bin"));
    if (HasFatalFailure()) return;
    EXPECT_TRUE(files_concatenate_to({scratch.path("rebuilt.bin")}, scratch.path("big.bin")));
  }
}

// A split says at its start how big the source is and about how many disks like the one in the
// drive it takes, and before each prompt which section of about how many comes next, counting
// again from the disk just filled; the join says which file it rebuilds once a check file names
// it, and at each prompt which section of about how many, as the last check file read tells.
TEST(Despanning, ASplitAndItsJoinSayThePlanAndWhichSectionComesNext) {
  REQUIRE_VOLUMES();
  Scratch scratch;
  const std::vector<Disk> disks = {make_section_disk(scratch, 16384),
                                   make_section_disk(scratch, 8192),
                                   make_section_disk(scratch, 16384)};
  Drive drive = make_drive(scratch, 'A');
  make_pattern_file(scratch.path("big.bin"), 40000);

  Pty_Session split;
  ASSERT_EQ(
      split_over_disks(split, drive, disks, vorn_options(scratch.root, {"big.bin", "A:"}, {&drive}))
          .code,
      0);
  EXPECT_EQ(screen(split),
            banner() + line("big.bin is 40000 Bytes: about 3 disks like the one in the drive.") +
                section_lines(1, 40000, 16384) + line("Section 2 of about 3 comes next.") +
                disk_full_prompt() + section_lines(2, 23616, 8192) +
                line("Section 3 of about 4 comes next.") + disk_full_prompt() +
                section_lines(3, 15424, 15424) + split_completion(40000));

  change_disk(drive, disks[0]);
  Pty_Session join;
  ASSERT_TRUE(start(join, vorn_options(scratch.root, {"D", "A:", "joined.bin"}, {&drive})));
  ASSERT_TRUE(swap_disk_and_answer(join, missing_section_prompt(2), drive, disks[1], key_enter));
  ASSERT_TRUE(swap_disk_and_answer(join, missing_section_prompt(3), drive, disks[2], key_enter));
  const Exit_Status joined = wait_exit(join);
  EXPECT_EQ(joined.code, 0) << describe(joined);
  EXPECT_EQ(screen(join), banner() + line("Rebuilding big.bin (40000 Bytes) as joined.bin.") +
                              line("Section 2 of about 3 comes next.") + missing_section_prompt(2) +
                              line("Section 3 of about 4 comes next.") + missing_section_prompt(3) +
                              split_completion(40000));
  EXPECT_TRUE(files_concatenate_to({scratch.path("joined.bin")}, scratch.path("big.bin")));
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
                                   make_section_disk(scratch, std::uint64_t{256} * 1024),
                                   make_section_disk(scratch, 1 << 20)};
  Drive drive = make_drive(scratch, 'A');
  const std::uint64_t source_bytes = std::uint64_t{1536} * 1024;
  make_pattern_file(scratch.path("big.bin"), source_bytes);

  Pty_Session split;
  const Exit_Status split_status = split_over_disks(
      split, drive, disks, vorn_options(scratch.root, {"big.bin", "A:"}, {&drive}));
  ASSERT_EQ(split_status.code, 0) << describe(split_status) << "\n" << visible(screen(split));

  const std::uint64_t first = fs::file_size(disks[0].store / section_name(1));
  ASSERT_LT(static_cast<std::int64_t>(first), shown_transferring(screen(split), 1))
      << "the ext2 disk took every byte it reported, so the early end was not exercised";
  EXPECT_NE(screen(split).find(section_lines(2, static_cast<std::int64_t>(source_bytes - first),
                                             std::int64_t{256} * 1024)),
            std::string::npos)
      << visible(screen(split));
  EXPECT_TRUE(files_concatenate_to(section_files(disks), scratch.path("big.bin")));

  change_disk(drive, disks[0]);
  join_from(scratch, drive, disks, "rebuilt.bin", scratch.path("big.bin"));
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
    EXPECT_EQ(visible(screen(s)),
              visible(banner() + invalid_name_line(c.target) + belongs_line(c.target)));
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

// The wrong sticks a user may put in at a join of a set with check files: each is told in one
// line, turned down where it is not the section wanted (a damaged one cut off the target again)
// and asked for once more, so that the right stick then goes on; a section whose check file is
// gone is joined unchecked, but then the whole file must match its digest for the join to be
// complete: where it does not, the join says so and ends with 1. A Q or the end of input before
// the whole file is joined is no completion either.
TEST(Despanning, AJoinOfASetWithCheckFilesTellsEveryWrongStickAndEndsOnlyWithTheWholeFile) {
  REQUIRE_VOLUMES();
  enum class Wrong {
    other_set,
    same_name_other_set,
    renamed_section_3,
    flipped_byte,
    flipped_in_older_record,
    cut_short,
    appended,
    no_check_file,
    malformed_check_file,
    flipped_without_check_file,
    flipped_with_malformed_check_file,
    none
  };
  enum class Then { right_stick, quit, end_of_input };
  const std::string mismatch_line =
      line("Joining stopped: the joined file does not match the SHA-256 of big.bin.");
  const std::string stopped_at_2 = join_stopped_line(16384, 40000, "big.bin", 2);
  struct Case {
    const char* what;
    int at;  // the section whose prompt the wrong stick answers
    Wrong wrong;
    std::string told;  // the line it gets
    Then then;         // at the prompt after it, if one comes
    int exit_code;
    std::string last = {};  // the line the join ends with, when it ends with 1
  } const cases[] = {
      {"section 2 of another split", 2, Wrong::other_set,
       line("The disk holds section 2 of other.bin from another split."), Then::right_stick, 0},
      {"section 2 of another split of a source of the same name and size", 2,
       Wrong::same_name_other_set, line("The disk holds section 2 of big.bin from another split."),
       Then::right_stick, 0},
      {"section 3 of this split named VORN2.SUB", 2, Wrong::renamed_section_3,
       line("The disk holds section 3 of big.bin, not section 2."), Then::right_stick, 0},
      {"a flipped byte in section 2", 2, Wrong::flipped_byte,
       line("VORN2.SUB is damaged: its bytes are not those its check file names."),
       Then::right_stick, 0},
      {"a flipped byte in section 2, its check file as older splits wrote it", 2,
       Wrong::flipped_in_older_record,
       line("VORN2.SUB is damaged: its bytes are not those its check file names."),
       Then::right_stick, 0},
      {"a flipped byte in the last section", 3, Wrong::flipped_byte,
       line("VORN3.SUB is damaged: its bytes are not those its check file names."),
       Then::right_stick, 0},
      {"section 2 cut short", 2, Wrong::cut_short,
       line("VORN2.SUB is damaged: it is not as long as its check file says."), Then::right_stick,
       0},
      {"bytes appended to section 2", 2, Wrong::appended,
       line("VORN2.SUB is damaged: it is not as long as its check file says."), Then::right_stick,
       0},
      {"section 2 without its check file", 2, Wrong::no_check_file,
       line("VORN2.SUB could not be checked: its check file is missing."), Then::right_stick, 0},
      {"section 2 with a malformed check file", 2, Wrong::malformed_check_file,
       line("VORN2.SUB could not be checked: its check file is unreadable."), Then::right_stick, 0},
      {"the last section without its check file", 3, Wrong::no_check_file,
       line("VORN3.SUB could not be checked: its check file is missing."), Then::right_stick, 1,
       unchecked_whole_line("big.bin")},
      {"a flipped byte in section 2 without its check file", 2, Wrong::flipped_without_check_file,
       line("VORN2.SUB could not be checked: its check file is missing."), Then::right_stick, 1,
       mismatch_line},
      {"a flipped byte in section 2 with a garbled check file", 2,
       Wrong::flipped_with_malformed_check_file,
       line("VORN2.SUB could not be checked: its check file is unreadable."), Then::right_stick, 1,
       mismatch_line},
      {"Q before the whole file is joined", 2, Wrong::none, "", Then::quit, 1, stopped_at_2},
      {"the end of input before the whole file is joined", 2, Wrong::none, "", Then::end_of_input,
       1, stopped_at_2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    std::vector<Disk> ours, theirs;
    for (int i = 0; i < 3; ++i) {
      ours.push_back(make_section_disk(scratch, 16384));
      theirs.push_back(make_section_disk(scratch, 16384));
    }
    Drive drive = make_drive(scratch, 'A');
    make_pattern_file(scratch.path("big.bin"), 40000);
    make_pattern_file(scratch.path("other.bin"), 40000, 5);
    split_over(scratch, drive, ours, "big.bin");
    split_over(scratch, drive, theirs, "other.bin");
    if (HasFatalFailure()) return;
    // The wrong stick: a copy of the right one, changed.
    const Disk wrong = make_tmpfs_disk(scratch, 65536);
    const fs::path sub = wrong.store / section_name(c.at), sum = wrong.store / check_name(c.at);
    const Disk& right = ours[static_cast<std::size_t>(c.at - 1)];
    write_file(sub, read_file(right.store / section_name(c.at)));
    write_file(sum, read_file(right.store / check_name(c.at)));
    auto flip_byte_1000 = [&] {
      write_at(sub, 1000, std::string(1, static_cast<char>(read_file(sub)[1000] ^ 1)));
    };
    switch (c.wrong) {
      case Wrong::other_set:
        write_file(sub, read_file(theirs[1].store / section_name(2)));
        write_file(sum, read_file(theirs[1].store / check_name(2)));
        break;
      case Wrong::same_name_other_set: {
        // Its check file names the same source, size and section: only the split's own
        // identity tells it apart.
        fs::create_directory(scratch.path("again"));
        make_pattern_file(scratch.path("again/big.bin"), 40000, 9);
        std::vector<Disk> again;
        for (int i = 0; i < 3; ++i) again.push_back(make_section_disk(scratch, 16384));
        split_over(scratch, drive, again, "again/big.bin");
        if (HasFatalFailure()) return;
        write_file(sub, read_file(again[1].store / section_name(2)));
        write_file(sum, read_file(again[1].store / check_name(2)));
        break;
      }
      case Wrong::renamed_section_3:
        write_file(sub, read_file(ours[2].store / section_name(3)));
        write_file(sum, read_file(ours[2].store / check_name(3)));
        break;
      case Wrong::flipped_byte:
        flip_byte_1000();
        break;
      case Wrong::flipped_in_older_record: {
        // Without the source's digest up to the section's end, only the section's own tells.
        flip_byte_1000();
        std::string record = read_file(sum);
        const std::size_t from = record.find("# so far sha256 ");
        ASSERT_NE(from, std::string::npos);
        const std::size_t gone = record.find('\n', from) + 1 - from;
        record.erase(from, gone);
        // The record keeps its size: its padding line, the one before the last, takes the rest.
        const std::size_t padding = record.rfind("\n#", record.rfind('\n', record.size() - 2));
        record.insert(padding + 2, std::string(gone, ' '));
        write_file(sum, record);
        break;
      }
      case Wrong::cut_short:
        fs::resize_file(sub, 10000);
        break;
      case Wrong::appended:
        write_at(sub, fs::file_size(sub), "more");
        break;
      case Wrong::no_check_file:
        fs::remove(sum);
        break;
      case Wrong::malformed_check_file:
        write_file(sum, "# VORN check file 1\nnot a record\n");
        break;
      case Wrong::flipped_without_check_file:
        flip_byte_1000();
        fs::remove(sum);
        break;
      case Wrong::flipped_with_malformed_check_file:
        flip_byte_1000();
        write_file(sum, "# VORN check file 1\nnot a record\n");
        break;
      case Wrong::none:
        break;
    }
    change_disk(drive, ours[0]);
    Start_Options options = vorn_options(scratch.root, {"D", "A:", "joined.bin"}, {&drive});
    if (c.then == Then::end_of_input) options.console = Console::no_terminal;

    Pty_Session s;
    ASSERT_TRUE(start(s, options));
    // The set's first check file names it, and each tells of about three sections.
    std::string expected = banner() + rebuild_line("big.bin", 40000, "joined.bin");
    auto asked = [](int number) { return missing_section_prompt(number, 3); };
    int next = 2;
    if (c.then == Then::end_of_input) {
      expected += asked(2);
    } else if (c.then == Then::quit) {
      ASSERT_TRUE(answer(s, missing_section_prompt(2), "Q"));
      expected += asked(2);
    } else {
      for (; next < c.at; ++next) {
        ASSERT_TRUE(swap_disk_and_answer(s, missing_section_prompt(next), drive,
                                         ours[static_cast<std::size_t>(next - 1)], key_enter));
        expected += asked(next);
      }
      ASSERT_TRUE(swap_disk_and_answer(s, missing_section_prompt(c.at), drive, wrong, key_enter));
      expected += asked(c.at) + c.told;
      const bool turned_down = c.wrong != Wrong::no_check_file &&
                               c.wrong != Wrong::malformed_check_file &&
                               c.wrong != Wrong::flipped_without_check_file &&
                               c.wrong != Wrong::flipped_with_malformed_check_file;
      for (next = turned_down ? c.at : c.at + 1; next <= 3; ++next) {
        ASSERT_TRUE(swap_disk_and_answer(s, missing_section_prompt(next), drive,
                                         ours[static_cast<std::size_t>(next - 1)], key_enter));
        expected += asked(next);
      }
    }
    const Exit_Status status = wait_exit(s);
    EXPECT_EQ(status.code, c.exit_code) << describe(status);
    if (c.exit_code == 0) {
      expected += whole_sha_line("big.bin", scratch.path("big.bin")) + completion_line();
      EXPECT_TRUE(files_concatenate_to({scratch.path("joined.bin")}, scratch.path("big.bin")));
    } else {
      expected += c.last;
    }
    EXPECT_EQ(visible(screen(s)), visible(expected));
    EXPECT_EQ(screen(s).find(completion_line()) == std::string::npos, c.exit_code != 0);
  }
}

// A first section whose check file is there but cannot be read (malformed here; a worn stick or
// a permission does the same) still belongs to a set with check files: a join that stops before
// another check file tells it what it joined is no completion, with a Q and with the end of input.
// Given the next stick, the join learns the set from its check file and ends whole by itself.
TEST(Despanning, AFirstCheckFileThatCannotBeReadMakesNoShortJoinComplete) {
  REQUIRE_VOLUMES();
  enum class Then { quit, end_of_input, right_sticks };
  for (const Then then : {Then::quit, Then::end_of_input, Then::right_sticks}) {
    SCOPED_TRACE(then == Then::quit ? "Q" : then == Then::end_of_input ? "end of input" : "on");
    Scratch scratch;
    std::vector<Disk> disks;
    for (int i = 0; i < 3; ++i) disks.push_back(make_section_disk(scratch, 16384));
    Drive drive = make_drive(scratch, 'A');
    make_pattern_file(scratch.path("big.bin"), 40000);
    split_over(scratch, drive, disks, "big.bin");
    if (HasFatalFailure()) return;
    write_file(disks[0].store / check_name(1), "# VORN check file 1\nnot a record\n");
    change_disk(drive, disks[0]);
    Start_Options options = vorn_options(scratch.root, {"D", "A:", "joined.bin"}, {&drive});
    if (then == Then::end_of_input) options.console = Console::no_terminal;

    Pty_Session s;
    ASSERT_TRUE(start(s, options));
    std::string expected = banner() + unchecked_line(1, false) + missing_section_prompt(2);
    if (then == Then::quit) {
      ASSERT_TRUE(answer(s, missing_section_prompt(2), "Q"));
    }
    if (then == Then::right_sticks) {
      ASSERT_TRUE(swap_disk_and_answer(s, missing_section_prompt(2), drive, disks[1], key_enter));
      ASSERT_TRUE(swap_disk_and_answer(s, missing_section_prompt(3), drive, disks[2], key_enter));
      // Section 2's check file names the set.
      expected += rebuild_line("big.bin", 40000, "joined.bin") + missing_section_prompt(3, 3) +
                  whole_sha_line("big.bin", scratch.path("big.bin")) + completion_line();
    } else {
      expected += unchecked_source_line();
    }
    const Exit_Status status = wait_exit(s);
    EXPECT_EQ(status.code, then == Then::right_sticks ? 0 : 1) << describe(status);
    EXPECT_EQ(visible(screen(s)), visible(expected));
    if (then == Then::right_sticks) {
      EXPECT_TRUE(files_concatenate_to({scratch.path("joined.bin")}, scratch.path("big.bin")));
    }
  }
}

}  // namespace

// Sticks whose reads are not what they hold. The join takes each section's digest of the very bytes
// it wrote, so a section that read once with a flipped bit is told damaged, cut off again and asked
// for once more, and the next read joins it right: the join never ends 0 with another file.
TEST(Despanning, ASectionWhoseFirstReadFlipsABitIsAskedForAgainAndThenJoinsRight) {
  REQUIRE_LOSSY_DISKS();
  constexpr std::uint64_t section_bytes = 2 << 20, source_bytes = 3000000, flipped_at = 1500000;
  for (const int lying : {1, 2}) {
    SCOPED_TRACE("section " + std::to_string(lying) + " on the stick whose first read lies");
    Scratch scratch;
    const std::vector<Disk> disks = {make_section_disk(scratch, section_bytes),
                                     make_section_disk(scratch, section_bytes)};
    Drive drive = make_drive(scratch, 'A');
    make_pattern_file(scratch.path("big.bin"), source_bytes);
    split_over(scratch, drive, disks, "big.bin");
    if (HasFatalFailure()) return;
    // The lie must fall inside the section.
    const std::uint64_t at = lying == 1 ? flipped_at : flipped_at - section_bytes / 2;
    std::vector<Disk> sticks = disks;
    sticks[static_cast<std::size_t>(lying - 1)] =
        make_lying_disk(scratch, 4 << 20, Lie::flip_first_read, at);
    const Disk& stick = sticks[static_cast<std::size_t>(lying - 1)];
    const Disk& right = disks[static_cast<std::size_t>(lying - 1)];
    for (const std::string& name : {section_name(lying), check_name(lying)})
      write_file(stick.store / name, read_file(right.store / name));
    change_disk(drive, sticks[0]);

    Pty_Session s;
    ASSERT_TRUE(start(s, vorn_options(scratch.root, {"D", "A:", "joined.bin"}, {&drive})));
    std::string expected = banner() + rebuild_line("big.bin", source_bytes, "joined.bin");
    if (lying == 2) {
      ASSERT_TRUE(swap_disk_and_answer(s, missing_section_prompt(2), drive, sticks[1], key_enter));
      expected += missing_section_prompt(2, 2);
    }
    const std::string damaged =
        line(section_name(lying) + " is damaged: its bytes are not those its check file names.");
    // Not joined as it read first: no next prompt, no end, before the line.
    ASSERT_EQ(wait_for_any(s, {damaged, missing_section_prompt(lying + 1)}), 0)
        << "the section was joined as it first read:\n"
        << visible(screen(s));
    // The same stick again: its next read is right.
    ASSERT_TRUE(answer(s, missing_section_prompt(lying), key_enter));
    expected += damaged + missing_section_prompt(lying, 2);
    if (lying == 1) {
      ASSERT_TRUE(swap_disk_and_answer(s, missing_section_prompt(2), drive, sticks[1], key_enter));
      expected += missing_section_prompt(2, 2);
    }
    const Exit_Status status = wait_exit(s);
    EXPECT_EQ(status.code, 0) << describe(status);
    EXPECT_EQ(
        visible(screen(s)),
        visible(expected + whole_sha_line("big.bin", scratch.path("big.bin")) + completion_line()));
    EXPECT_TRUE(files_concatenate_to({scratch.path("joined.bin")}, scratch.path("big.bin")));
  }
}

// A join onto a stick that keeps only the first megabyte of each file: the rebuilt file reads
// back as zeros past it. With check files, the joined file, read back from the stick, does not
// match the source's digest up to the first section's end, while the section went out as read;
// without them, the first section whose place in the target reads back otherwise ends the join.
// Either way it ends with 1, the stick named, and no completion. The join runs unattended, as from
// a script: the end of its input would answer Q at a prompt after the last section.
TEST(Despanning, AJoinOntoAStickThatKeepsOnlyItsFirstMegabyteEndsWith1AndNoCompletion) {
  REQUIRE_LOSSY_DISKS();
  constexpr std::uint64_t section_bytes = 1 << 20, source_bytes = 3000000, kept = 1000000;
  for (const bool check_files : {true, false}) {
    SCOPED_TRACE(check_files ? "with check files" : "without check files");
    Scratch scratch;
    const std::vector<Disk> disks = {make_section_disk(scratch, section_bytes),
                                     make_section_disk(scratch, section_bytes),
                                     make_section_disk(scratch, section_bytes)};
    Drive drive = make_drive(scratch, 'A');
    make_pattern_file(scratch.path("big.bin"), source_bytes);
    split_over(scratch, drive, disks, "big.bin");
    if (HasFatalFailure()) return;
    fs::create_directory(scratch.path("parts"));
    for (int number = 1; number <= 3; ++number) {
      const Disk& disk = disks[static_cast<std::size_t>(number - 1)];
      fs::copy_file(disk.store / section_name(number),
                    scratch.path("parts") / section_name(number));
      if (check_files)
        fs::copy_file(disk.store / check_name(number), scratch.path("parts") / check_name(number));
    }
    const Disk stick = make_lying_disk(scratch, 8 << 20, Lie::keep_first, kept);
    const std::string target = (stick.store / "joined.bin").string();

    Start_Options options = vorn_options(scratch.root, {"D", "parts/", target});
    options.console = Console::no_terminal;

    Pty_Session s;
    ASSERT_TRUE(start(s, options));
    const Exit_Status status = wait_exit(s);
    EXPECT_EQ(status.code, 1) << describe(status);
    std::string expected = banner() +
                           (check_files ? rebuild_line("big.bin", source_bytes, target) : "") +
                           lost_data_line(target);
    if (check_files)
      expected += line("Joining stopped: the joined file does not match the SHA-256 of big.bin.");
    EXPECT_EQ(visible(screen(s)), visible(expected));
    EXPECT_EQ(stdout_text(s), "");
  }
}
