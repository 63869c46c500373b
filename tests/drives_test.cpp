// Drive letters: which names begin with one, and a drive that is a folder where a desktop mounts
// each stick under its own label.
#include "platform/drives.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/harness/volumes.h"
#include "tests/harness/vorn_runs.h"

namespace {

TEST(Drives, OnlyALeadingLetterAndColonNameADrive) {
  struct Case {
    std::string Name;
    int Drive;
  } const Cases[] = {
      {"C:\\X.DAT", 3}, {"c:\\X.DAT", 3},   {"\\X.DAT", 0}, {"X:Y", 24}, {"A:", 1}, {"z:", 26},
      {"\\A:B", 0},     {"/media/a:b/", 0}, {"1:X", 0},     {"ab:", 0},  {"A", 0},  {"", 0},
  };
  for (const Case& C : Cases) EXPECT_EQ(Drive_Of_Name(C.Name), C.Drive) << C.Name;
}

using namespace harness;
namespace fs = std::filesystem;

// The sticks come and go as the file manager mounts them, each under its label.
TEST(Drives, AFolderOfAutomountedSticksIsADriveForASplitAndItsJoin) {
  REQUIRE_VOLUMES();
  Scratch scratch;
  const std::vector<Disk> disks = {make_section_disk(scratch, 16384),
                                   make_section_disk(scratch, 16384),
                                   make_section_disk(scratch, 16384)};
  const std::vector<std::string> labels = {"STICK1", "STICK 2", "third stick"};
  const Media_Folder media = make_media_folder(scratch, 'A');
  make_pattern_file(scratch.path("big.bin"), 40000);
  auto options = [&](std::vector<std::string> args) {
    Start_Options o = vorn_options(scratch.root, std::move(args));
    o.env.push_back(drive_env(media));
    return o;
  };

  fs::path in = plug(media, disks[0], labels[0]);
  Pty_Session split;
  ASSERT_TRUE(start(split, options({"big.bin", "A:"})));
  for (std::size_t next = 1; next < disks.size(); ++next) {
    ASSERT_TRUE(wait_for(split, disk_full_prompt()));
    ASSERT_TRUE(wait_until_reading_key(split));
    unplug(in);
    in = plug(media, disks[next], labels[next]);
    ASSERT_TRUE(press(split, key_enter));
  }
  Exit_Status status = wait_exit(split);
  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_EQ(screen(split), finished_split(scratch.path("big.bin"), {16384, 16384, 7232}));
  EXPECT_TRUE(files_concatenate_to(section_files(disks), scratch.path("big.bin")));

  unplug(in);
  in = plug(media, disks[0], labels[0]);
  Pty_Session join;
  ASSERT_TRUE(start(join, options({"D", "A:", "rebuilt.bin"})));
  for (std::size_t next = 1; next < disks.size(); ++next) {
    ASSERT_TRUE(wait_for(join, missing_section_prompt(static_cast<int>(next) + 1)));
    ASSERT_TRUE(wait_until_reading_key(join));
    unplug(in);
    in = plug(media, disks[next], labels[next]);
    ASSERT_TRUE(press(join, key_enter));
  }
  // The check files tell the join where the file ends: no prompt comes after section 3.
  status = wait_exit(join);
  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_TRUE(screen(join).ends_with(missing_section_prompt(3) +
                                     whole_sha_line("big.bin", scratch.path("big.bin")) +
                                     completion_line()))
      << visible(screen(join));
  EXPECT_TRUE(files_concatenate_to({scratch.path("rebuilt.bin")}, scratch.path("big.bin")));
}

// Two sticks in the folder: the drive cannot tell which is meant, so it is not ready (the disk
// error) and nothing is written to either, until one of them goes.
TEST(Drives, TwoSticksInTheFolderAreADriveThatIsNotReady) {
  REQUIRE_VOLUMES();
  Scratch scratch;
  const Disk first = make_section_disk(scratch, 16384), second = make_section_disk(scratch, 16384);
  const Media_Folder media = make_media_folder(scratch, 'A');
  make_pattern_file(scratch.path("big.bin"), 20000);
  Start_Options options = vorn_options(scratch.root, {"big.bin", "A:"});
  options.env.push_back(drive_env(media));
  const fs::path first_in = plug(media, first, "FIRST");

  Pty_Session s;
  ASSERT_TRUE(start(s, options));
  ASSERT_TRUE(wait_for(s, disk_full_prompt()));
  ASSERT_TRUE(wait_until_reading_key(s));
  plug(media, second, "SECOND");
  ASSERT_TRUE(press(s, key_enter));
  ASSERT_TRUE(wait_for(s, disk_error_prompt()));
  ASSERT_TRUE(wait_until_reading_key(s));
  EXPECT_EQ(names_in(first.store), (std::vector<std::string>{"VORN1.SUB", "VORN1.SUM"}));
  EXPECT_EQ(names_in(second.store), std::vector<std::string>{});
  unplug(first_in);
  ASSERT_TRUE(send(s, key_enter));
  const Exit_Status status = wait_exit(s);

  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_EQ(screen(s), split_opening(20000, 16384) + disk_full_prompt(2, 2) +
                           next_section_line(2, 2) + sticks_line(media.dir, {"FIRST", "SECOND"}) +
                           disk_error_prompt() + section_lines(2, 3616, 3616) +
                           split_completion(20000));
  EXPECT_TRUE(files_concatenate_to({first.store / "VORN1.SUB", second.store / "VORN2.SUB"},
                                   scratch.path("big.bin")));
}

// The stick that holds the source is in the folder too: it does not count, so a copy from one
// stick to others goes on with both in.
TEST(Drives, TheStickHoldingTheSourceDoesNotCount) {
  REQUIRE_VOLUMES();
  Scratch scratch;
  const Disk source_stick = make_tmpfs_disk(scratch, 65536);
  const std::vector<Disk> disks = {make_section_disk(scratch, 16384),
                                   make_section_disk(scratch, 16384)};
  const Media_Folder media = make_media_folder(scratch, 'A');
  const fs::path source = plug(media, source_stick, "PHOTOS") / "big.bin";
  make_pattern_file(source, 20000);
  Start_Options options = vorn_options(scratch.root, {source.string(), "A:"});
  options.env.push_back(drive_env(media));
  fs::path in = plug(media, disks[0], "EMPTY");

  Pty_Session s;
  ASSERT_TRUE(start(s, options));
  ASSERT_TRUE(wait_for(s, disk_full_prompt()));
  ASSERT_TRUE(wait_until_reading_key(s));
  unplug(in);
  in = plug(media, disks[1], "EMPTY TOO");
  ASSERT_TRUE(press(s, key_enter));
  const Exit_Status status = wait_exit(s);

  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_EQ(screen(s), finished_split(source, {16384, 3616}));
  EXPECT_EQ(names_in(source_stick.store), std::vector<std::string>{"big.bin"});
  EXPECT_TRUE(files_concatenate_to(section_files(disks), source));
}

// The stick that holds the source never counts, not even alone in the folder: the drive then has
// no disk, with a line that says why, and nothing is written to that stick, which would have to
// go with a section in it. At the start that is a name that cannot be used; at a prompt, the disk
// error, until another stick is plugged in beside it.
TEST(Drives, TheStickHoldingTheSourceAloneIsNoDiskForTheSections) {
  REQUIRE_VOLUMES();
  for (const bool at_start : {true, false}) {
    SCOPED_TRACE(at_start ? "alone at the start" : "alone at a prompt");
    Scratch scratch;
    const Disk source_stick = make_tmpfs_disk(scratch, 131072);
    const std::vector<Disk> disks = {make_section_disk(scratch, 16384),
                                     make_section_disk(scratch, 16384)};
    const Media_Folder media = make_media_folder(scratch, 'A');
    const fs::path source = plug(media, source_stick, "PHOTOS") / "big.bin";
    make_pattern_file(source, 20000);
    Start_Options options = vorn_options(scratch.root, {source.string(), "A:"});
    options.env.push_back(drive_env(media));

    Pty_Session s;
    if (at_start) {
      ASSERT_TRUE(start(s, options));
      const Exit_Status status = wait_exit(s);
      EXPECT_EQ(status.code, 1) << describe(status);
      EXPECT_EQ(screen(s),
                banner() + invalid_name_line("A:\\VORN1.SUB") + source_stick_line(media.dir));
      EXPECT_EQ(names_in(source_stick.store), std::vector<std::string>{"big.bin"});
      continue;
    }
    const fs::path first = plug(media, disks[0], "EMPTY");
    ASSERT_TRUE(start(s, options));
    ASSERT_TRUE(wait_for(s, disk_full_prompt()));
    ASSERT_TRUE(wait_until_reading_key(s));
    unplug(first);
    ASSERT_TRUE(send(s, key_enter));
    ASSERT_TRUE(wait_for(s, source_stick_line(media.dir) + disk_error_prompt()));
    ASSERT_TRUE(wait_until_reading_key(s));
    EXPECT_EQ(names_in(source_stick.store), std::vector<std::string>{"big.bin"});
    plug(media, disks[1], "EMPTY TOO");
    ASSERT_TRUE(send(s, key_enter));
    const Exit_Status status = wait_exit(s);
    EXPECT_EQ(status.code, 0) << describe(status);
    EXPECT_EQ(screen(s), split_opening(20000, 16384) + disk_full_prompt(2, 2) +
                             next_section_line(2, 2) + source_stick_line(media.dir) +
                             disk_error_prompt() + section_lines(2, 3616, 3616) +
                             split_completion(20000));
    EXPECT_EQ(names_in(source_stick.store), std::vector<std::string>{"big.bin"});
    EXPECT_TRUE(files_concatenate_to(section_files(disks), source));
  }
}

// A join whose target is on a stick in the folder: the stick with the sections is the drive
// whether the target is on that very stick (the folder's only volume) or on a second stick beside
// it (which does not count, as it holds the file being rebuilt).
TEST(Drives, AJoinFindsItsSectionsWhereverItsTargetIs) {
  REQUIRE_VOLUMES();
  for (const bool own_stick : {true, false}) {
    SCOPED_TRACE(own_stick ? "the target on the stick with the sections"
                           : "the target on another stick");
    Scratch scratch;
    const Disk with_sections = make_tmpfs_disk(scratch, 131072);
    const Disk other = make_tmpfs_disk(scratch, 65536);
    const std::string source = pattern_bytes(30000);
    write_file(with_sections.store / "VORN1.SUB", source.substr(0, 10000));
    write_file(with_sections.store / "VORN2.SUB", source.substr(10000, 10000));
    write_file(with_sections.store / "VORN3.SUB", source.substr(20000));
    const Media_Folder media = make_media_folder(scratch, 'A');
    const fs::path sections = plug(media, with_sections, "SECTIONS");
    const fs::path target = (own_stick ? sections : plug(media, other, "EMPTY")) / "out.bin";
    Start_Options options = vorn_options(scratch.root, {"D", "A:", target.string()});
    options.env.push_back(drive_env(media));

    Pty_Session s;
    ASSERT_TRUE(start(s, options));
    ASSERT_TRUE(answer(s, missing_section_prompt(4), "Q"));
    const Exit_Status status = wait_exit(s);
    EXPECT_EQ(status.code, 0) << describe(status);
    EXPECT_EQ(screen(s), banner() + missing_section_prompt(4) + completion_line());
    EXPECT_EQ(read_file(target), source);
  }
}

// Without VORN_DRIVE_A, A: is the desktop's media folder of the user who runs the program (under
// sudo, of the user who ran sudo): /media/USER, else /run/media/USER. An empty variable unbinds it.
TEST(Drives, AIsTheDesktopMediaFolderUnlessTheVariableSaysOtherwise) {
  REQUIRE_VOLUMES();
  const std::string me = user_name();
  ASSERT_FALSE(me.empty());
  struct Case {
    const char* name;
    bool under_run;                  // the media folders are under /run/media
    std::vector<std::string> users;  // whose media folders there are
    std::string plugged_for;         // whose folder gets the stick ("" for none)
    std::vector<std::pair<std::string, std::string>> env;
    bool works;  // else refused: A: is not bound
  } const cases[] = {
      // $USER names another folder: the real user id decides.
      {"/media/USER", false, {me, "nobody"}, me, {{"USER", "nobody"}}, true},
      {"/run/media/USER", true, {me}, me, {}, true},
      {"sudo's user, not root", false, {"nobody", me}, "nobody", {{"SUDO_USER", "nobody"}}, true},
      {"an unknown sudo user is not trusted",
       false,
       {"no-such-user", me},
       me,
       {{"SUDO_USER", "no-such-user"}},
       true},
      {"an empty variable", false, {me}, me, {{"VORN_DRIVE_A", ""}}, false},
      {"no media folder", false, {}, "", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.env.empty() && c.env[0].first == "SUDO_USER" && getuid() != 0) continue;
    Scratch scratch;
    const Disk disk = make_section_disk(scratch, 65536);
    make_pattern_file(scratch.path("big.bin"), 20000);
    const Desktop_Media desktop(c.under_run, c.users);
    if (!c.plugged_for.empty()) plug(desktop.folder(c.plugged_for), disk, "STICK");
    Start_Options options = vorn_options(scratch.root, {"big.bin", "A:"});
    for (const auto& pair : c.env) options.env.push_back(pair);

    Pty_Session s;
    ASSERT_TRUE(start(s, options));
    const Exit_Status status = wait_exit(s);
    if (c.works) {
      EXPECT_EQ(status.code, 0) << describe(status);
      EXPECT_EQ(screen(s), finished_split(scratch.path("big.bin"), {20000}));
      EXPECT_TRUE(files_concatenate_to(section_files({disk}), scratch.path("big.bin")));
    } else {
      EXPECT_EQ(status.code, 1) << describe(status);
      EXPECT_EQ(screen(s), banner() + invalid_name_line("A:\\VORN1.SUB") + unbound_line('A'));
    }
  }
}

}  // namespace
