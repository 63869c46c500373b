// The names of a run, through the real program: which names are refused (and that a refused run
// leaves every file as it was), and where the names that are taken lead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/harness/volumes.h"
#include "tests/harness/vorn_runs.h"

namespace {

namespace fs = std::filesystem;
using namespace harness;

constexpr std::uint64_t disk_size = 16384;
constexpr std::uint64_t source_size = 5000;

// Every file and folder under `root` (mounted disks included), with the files' contents.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    files[name] = entry.is_directory() ? "<folder>" : read_file(entry.path());
  }
  return files;
}

// What is in drive A while the program runs.
enum class In_Drive { writable_disk, write_protected_disk, nothing };

struct Refused_Case {
  const char* label;
  std::vector<std::string> args;
  std::string reported;  // the name in the error line
  bool uses_drive = false;
  In_Drive in_drive = In_Drive::writable_disk;
  const char* folder = "";  // where it runs, under the scratch folder
  // Makes what the case needs beyond the common files; drive_dir is drive A's folder.
  void (*prepare)(Scratch& scratch, const fs::path& drive_dir) = nullptr;
  // The line that follows the report, where the user can mend what made it.
  enum class Reason { none, no_stick, unbound_b, belongs } reason = Reason::none;
};

// Preparations for the cases: links to section 2 from outside its folder, a link on the disk that
// leads off it, a volume mounted inside the drive.
void symlink_to_section_2(Scratch& scratch, const fs::path&) {
  fs::create_symlink("dir/VORN2.SUB", scratch.path("link.bin"));
}
void hard_link_to_section_2(Scratch& scratch, const fs::path&) {
  fs::create_hard_link(scratch.path("dir/VORN2.SUB"), scratch.path("link.bin"));
}
void link_off_the_disk(Scratch& scratch, const fs::path& drive_dir) {
  fs::create_directory(scratch.path("outside"));
  fs::create_directory_symlink(scratch.path("outside"), drive_dir / "out");
}
void volume_inside_the_drive(Scratch& scratch, const fs::path& drive_dir) {
  Drive inner{'I', drive_dir / "inner", false};
  fs::create_directory(inner.dir);
  insert(inner, make_tmpfs_disk(scratch, disk_size));
}

void check_file_of_section_2(Scratch& scratch, const fs::path&) {
  write_file(scratch.path("dir/VORN2.SUM"), "# a check file\n");
}

void PrintTo(const Refused_Case& c, std::ostream* out) {
  *out << c.label;
}

class RefusedName : public ::testing::TestWithParam<Refused_Case> {};

// The scratch folder holds big.bin, dir/VORN1.SUB and dir/VORN2.SUB; drive A holds an empty
// disk (or none).
TEST_P(RefusedName, IsReportedAndTheRunChangesNoFile) {
  const Refused_Case& c = GetParam();
  if (c.uses_drive) REQUIRE_VOLUMES();
  Scratch scratch;
  make_pattern_file(scratch.path("big.bin"), source_size, 1);
  fs::create_directory(scratch.path("dir"));
  make_pattern_file(scratch.path("dir/VORN1.SUB"), source_size, 2);
  make_pattern_file(scratch.path("dir/VORN2.SUB"), source_size, 3);
  std::vector<const Drive*> drives;
  Drive drive;
  if (c.uses_drive) {
    drive = make_drive(scratch, 'A');
    drives.push_back(&drive);
    if (c.in_drive != In_Drive::nothing) insert(drive, make_tmpfs_disk(scratch, disk_size));
    if (c.in_drive == In_Drive::write_protected_disk) write_protect(drive, true);
  }
  if (c.prepare) c.prepare(scratch, drive.dir);
  const auto before = snapshot(scratch.root);

  Pty_Session s;
  ASSERT_TRUE(start(s, vorn_options(scratch.root / c.folder, c.args, drives)));
  Exit_Status status = wait_exit(s);

  EXPECT_EQ(status.code, 1) << describe(status);
  using Reason = Refused_Case::Reason;
  const std::string reason = c.reason == Reason::no_stick    ? no_stick_line(drive.dir)
                             : c.reason == Reason::unbound_b ? unbound_line('B')
                             : c.reason == Reason::belongs   ? belongs_line(c.reported)
                                                             : "";
  EXPECT_EQ(screen(s), banner() + invalid_name_line(c.reported) + reason);
  EXPECT_EQ(stdout_text(s), "");
  EXPECT_EQ(snapshot(scratch.root), before);
}

INSTANTIATE_TEST_SUITE_P(
    OpenNames, RefusedName,
    ::testing::Values(
        Refused_Case{"SplitSourceThatDoesNotExist", {"nosuch.bin", "A:"}, "nosuch.bin", true},
        // A name never drives the terminal: its control characters are shown, not sent.
        Refused_Case{"SplitSourceNamedWithEscapeSequences",
                     {"x\x1b]0;owned\a\x1b[2J", "dir"},
                     "x^[]0;owned^G^[[2J"},
        Refused_Case{"SplitSourceNamedWithCOneCodes",
                     {"a\xc2\x9b"
                      "2Jb\x9b"
                      "2J\xc3\xa9",
                      "dir"},
                     "a\\302\\2332Jb\\2332J\xc3\xa9"},
        Refused_Case{"SplitToAWriteProtectedDisk",
                     {"big.bin", "A:"},
                     "A:\\VORN1.SUB",
                     true,
                     In_Drive::write_protected_disk},
        Refused_Case{"SplitToAnEmptyDrive",
                     {"big.bin", "A:"},
                     "A:\\VORN1.SUB",
                     true,
                     In_Drive::nothing,
                     "",
                     nullptr,
                     Refused_Case::Reason::no_stick},
        Refused_Case{"SplitToAnUnboundDriveLetter",
                     {"big.bin", "B:"},
                     "B:\\VORN1.SUB",
                     true,
                     In_Drive::writable_disk,
                     "",
                     nullptr,
                     Refused_Case::Reason::unbound_b},
        Refused_Case{"SplitToAMissingFolder", {"big.bin", "nosuchdir"}, "nosuchdir\\VORN1.SUB"},
        // Only a backslash closes a destination: a slash gets one too.
        Refused_Case{"SplitToAMissingFolderClosedByABackslash",
                     {"big.bin", "nosuchdir\\"},
                     "nosuchdir\\VORN1.SUB"},
        Refused_Case{"SplitToAMissingFolderClosedByASlash",
                     {"big.bin", "nosuchdir/"},
                     "nosuchdir/\\VORN1.SUB"},
        Refused_Case{"SplitOfASectionFileIntoItsOwnFolder",
                     {"VORN1.SUB", "."},
                     ".\\VORN1.SUB",
                     false,
                     In_Drive::nothing,
                     "dir"},
        // The source is a section file of its destination by identity, whatever its name.
        Refused_Case{
            "SplitOfALaterSectionIntoItsOwnFolder", {"dir/VORN2.SUB", "dir"}, "dir\\VORN2.SUB"},
        Refused_Case{"SplitOfASymbolicLinkToALaterSectionIntoItsFolder",
                     {"link.bin", "dir"},
                     "dir\\VORN2.SUB",
                     false,
                     In_Drive::nothing,
                     "",
                     symlink_to_section_2},
        Refused_Case{"SplitOfAHardLinkToALaterSectionIntoItsFolder",
                     {"link.bin", "dir"},
                     "dir\\VORN2.SUB",
                     false,
                     In_Drive::nothing,
                     "",
                     hard_link_to_section_2},
        // A check file is no source of its own folder either, and no join's target.
        Refused_Case{"SplitOfACheckFileIntoItsOwnFolder",
                     {"dir/VORN2.SUM", "dir"},
                     "dir\\VORN2.SUB",
                     false,
                     In_Drive::nothing,
                     "",
                     check_file_of_section_2},
        Refused_Case{"JoinTargetThatIsACheckFileOfTheSet",
                     {"D", "dir/", "dir/VORN2.SUM"},
                     "dir/VORN2.SUM",
                     false,
                     In_Drive::nothing,
                     "",
                     check_file_of_section_2,
                     Refused_Case::Reason::belongs},
        Refused_Case{"JoinTargetWhereACheckFileOfTheSetGoes",
                     {"D", "dir/", "dir/VORN3.SUM"},
                     "dir/VORN3.SUM",
                     false,
                     In_Drive::nothing,
                     "",
                     nullptr,
                     Refused_Case::Reason::belongs},
        // Files of /proc report no size, yet have bytes.
        Refused_Case{"SplitOfASourceWhoseSizeIsUnknown", {"/proc/cpuinfo", "dir"}, "/proc/cpuinfo"},
        // A name on a drive stays on the disk in it.
        Refused_Case{"SplitThroughALinkOnTheDiskThatLeadsOffIt",
                     {"big.bin", "A:\\out"},
                     "A:\\out\\VORN1.SUB",
                     true,
                     In_Drive::writable_disk,
                     "",
                     link_off_the_disk},
        Refused_Case{"SplitIntoAVolumeMountedInsideTheDrive",
                     {"big.bin", "A:\\inner"},
                     "A:\\inner\\VORN1.SUB",
                     true,
                     In_Drive::writable_disk,
                     "",
                     volume_inside_the_drive},
        Refused_Case{
            "JoinIntoAMissingFolder", {"D", "dir/", "nosuchdir/big.iso"}, "nosuchdir/big.iso"},
        Refused_Case{"JoinIntoASymbolicLinkToALaterSection",
                     {"D", "dir/", "link.bin"},
                     "link.bin",
                     false,
                     In_Drive::nothing,
                     "",
                     symlink_to_section_2,
                     Refused_Case::Reason::belongs},
        Refused_Case{"JoinIntoAHardLinkToALaterSection",
                     {"D", "dir/", "link.bin"},
                     "link.bin",
                     false,
                     In_Drive::nothing,
                     "",
                     hard_link_to_section_2,
                     Refused_Case::Reason::belongs},
        Refused_Case{"JoinIntoSectionFileOneItself",
                     {"D", "dir/", "dir/VORN1.SUB"},
                     "dir/VORN1.SUB",
                     false,
                     In_Drive::nothing,
                     "",
                     nullptr,
                     Refused_Case::Reason::belongs},
        // Creating a later section as the target would empty it before it is read.
        Refused_Case{"JoinIntoALaterSectionOfItsOwn",
                     {"D", "dir/", "dir/VORN2.SUB"},
                     "dir/VORN2.SUB",
                     false,
                     In_Drive::nothing,
                     "",
                     nullptr,
                     Refused_Case::Reason::belongs},
        Refused_Case{"JoinIntoASectionNotYetThere",
                     {"D", "dir/", "./dir//VORN3.SUB"},
                     "./dir//VORN3.SUB",
                     false,
                     In_Drive::nothing,
                     "",
                     nullptr,
                     Refused_Case::Reason::belongs}),
    [](const ::testing::TestParamInfo<Refused_Case>& param_info) {
      return std::string(param_info.param.label);
    });

TEST(OpenNames, QuitAtTheDiskPromptForSectionOneRefusesThePrefixAndKeepsTheTarget) {
  REQUIRE_VOLUMES();
  for (const char* key : {"Q", "q"}) {
    SCOPED_TRACE(std::string("key ") + key);
    Scratch scratch;
    Disk disk = make_tmpfs_disk(scratch, disk_size);
    Drive drive = make_drive(scratch, 'A');
    insert(drive, disk);
    make_pattern_file(scratch.path("big.iso"), source_size, 3);
    const auto before = snapshot(scratch.root);

    Pty_Session s;
    ASSERT_TRUE(start(s, vorn_options(scratch.root, {"D", "A:\\", "big.iso"}, {&drive})));
    ASSERT_TRUE(answer(s, missing_section_prompt(1), key));
    Exit_Status status = wait_exit(s);

    EXPECT_EQ(status.code, 1) << describe(status);
    EXPECT_EQ(screen(s), banner() + missing_section_prompt(1) + invalid_name_line("A:\\"));
    EXPECT_EQ(stdout_text(s), "");
    EXPECT_EQ(snapshot(scratch.root), before);
  }
}

struct Taken_Case {
  const char* label;
  std::string destination;
  const char* made_folder;   // made beforehand, on the disk or in the working folder ("" for none)
  std::string section_file;  // where section file 1 must land, on the disk or in the folder
  bool on_disk;
};

void PrintTo(const Taken_Case& c, std::ostream* out) {
  *out << c.label;
}

class SplitDestination : public ::testing::TestWithParam<Taken_Case> {};

TEST_P(SplitDestination, PutsSectionFileOneWhereTheNameLeads) {
  const Taken_Case& c = GetParam();
  if (c.on_disk) REQUIRE_VOLUMES();
  Scratch scratch;
  make_pattern_file(scratch.path("big.bin"), source_size);
  std::vector<const Drive*> drives;
  Drive drive;
  fs::path base = scratch.root;
  if (c.on_disk) {
    Disk disk = make_tmpfs_disk(scratch, disk_size);
    drive = make_drive(scratch, 'A');
    insert(drive, disk);
    drives.push_back(&drive);
    base = disk.store;
  }
  if (*c.made_folder != '\0') fs::create_directory(base / c.made_folder);

  Pty_Session s;
  ASSERT_TRUE(start(s, vorn_options(scratch.root, {"big.bin", c.destination}, drives)));
  Exit_Status status = wait_exit(s);

  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_EQ(screen(s), split_opening(source_size, source_size) + split_completion(source_size));
  EXPECT_EQ(stdout_text(s), "");
  EXPECT_TRUE(files_concatenate_to({base / c.section_file}, scratch.path("big.bin")));
}

INSTANTIATE_TEST_SUITE_P(
    OpenNames, SplitDestination,
    ::testing::Values(
        Taken_Case{"DriveAlone", "A:", "", "VORN1.SUB", true},
        Taken_Case{"FolderOnALowerCaseDrive", "a:\\BACKUP", "BACKUP", "BACKUP/VORN1.SUB", true},
        // ".." at a drive's root stays at the root.
        Taken_Case{"ParentOfTheDriveIsItsRoot", "A:..", "", "VORN1.SUB", true},
        Taken_Case{"ParentsOfAFolderOnTheDrive", "A:\\BACKUP\\..\\..\\..", "BACKUP", "VORN1.SUB",
                   true},
        Taken_Case{"HostFolder", "out", "out", "out/VORN1.SUB", false},
        Taken_Case{"HostFolderClosedByABackslash", "out\\", "out", "out/VORN1.SUB", false},
        Taken_Case{"HostFolderClosedByASlash", "out/", "out", "out/VORN1.SUB", false}),
    [](const ::testing::TestParamInfo<Taken_Case>& param_info) {
      return std::string(param_info.param.label);
    });

// The current folder of a drive is its root, so A: alone leads there too.
TEST(OpenNames, JoinPrefixOnADriveOpensTheDisksSectionFiles) {
  REQUIRE_VOLUMES();
  for (const char* prefix : {"A:\\", "a:"}) {
    SCOPED_TRACE(std::string("prefix ") + prefix);
    Scratch scratch;
    Disk disk = make_tmpfs_disk(scratch, disk_size);
    make_pattern_file(disk.store / "VORN1.SUB", source_size);
    Drive drive = make_drive(scratch, 'A');
    insert(drive, disk);

    Pty_Session s;
    ASSERT_TRUE(start(s, vorn_options(scratch.root, {"D", prefix, "big.bin"}, {&drive})));
    ASSERT_TRUE(answer(s, missing_section_prompt(2), "Q"));
    Exit_Status status = wait_exit(s);

    EXPECT_EQ(status.code, 0) << describe(status);
    EXPECT_EQ(screen(s), banner() + missing_section_prompt(2) + completion_line());
    EXPECT_TRUE(files_concatenate_to({disk.store / "VORN1.SUB"}, scratch.path("big.bin")));
  }
}

// A join's prefix typed as its split's destination was: a folder without its closing separator is
// that folder, unless the name is itself the start of section file names that are there.
TEST(OpenNames, AJoinPrefixTypedLikeItsSplitsDestinationLeadsToTheFolder) {
  REQUIRE_VOLUMES();
  struct Case {
    const char* what;
    std::string prefix;
    std::vector<std::string> sections;  // relative to the scratch folder (or the disk, for A:)
  } const cases[] = {
      {"a folder without its separator", "dir", {"dir/VORN1.SUB", "dir/VORN2.SUB"}},
      {"a folder with its separator", "dir/", {"dir/VORN1.SUB", "dir/VORN2.SUB"}},
      {"a folder on a drive without its separator", "A:\\dir", {"dir/VORN1.SUB", "dir/VORN2.SUB"}},
      {"a drive", "A:", {"VORN1.SUB", "VORN2.SUB"}},
      {"a prefix of its own next to the folder", "dir", {"dirVORN1.SUB", "dirVORN2.SUB"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    const Disk disk = make_tmpfs_disk(scratch, 65536);
    Drive drive = make_drive(scratch, 'A');
    insert(drive, disk);
    const fs::path base = c.prefix.starts_with("A:") ? disk.store : scratch.root;
    fs::create_directory(base / "dir");
    std::vector<fs::path> sections;
    for (const std::string& name : c.sections) {
      sections.push_back(base / name);
      make_pattern_file(sections.back(), 3000, static_cast<std::uint32_t>(sections.size()));
    }

    Pty_Session s;
    ASSERT_TRUE(start(s, vorn_options(scratch.root, {"D", c.prefix, "out.bin"}, {&drive})));
    ASSERT_TRUE(answer(s, missing_section_prompt(3), "Q"));
    const Exit_Status status = wait_exit(s);
    EXPECT_EQ(status.code, 0) << describe(status);
    EXPECT_EQ(screen(s), banner() + missing_section_prompt(3) + completion_line());
    EXPECT_TRUE(files_concatenate_to(sections, scratch.path("out.bin")));
  }
}

// A folder so deep that section 10's name would pass the host's longest path, though the names of
// sections 1 to 9 fit: a split into it or a join of the 11 sections there is refused at the start,
// not ended after section 9 as if section 10 were missing.
TEST(OpenNames, APrefixWhoseLastSectionNameIsTooLongForTheHostIsRefused) {
  // "d/" and folders of up to 253 letters: 4086 characters with the closing slash, so that
  // VORN9.SUB ends at 4095, the longest path the host takes.
  std::string prefix = "d/";
  while (prefix.size() < 4086)
    prefix += std::string(std::min<std::size_t>(253, 4085 - prefix.size()), 'x') + "/";
  ASSERT_EQ(prefix.size(), 4086u);
  const std::string folder = prefix.substr(0, prefix.size() - 1);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string reported;
  } const cases[] = {
      {"a join of its 11 sections", {"D", prefix, "out.bin"}, prefix},
      {"a join of its 11 sections, the folder typed without its slash",
       {"D", folder, "out.bin"},
       folder},
      {"a split into it", {"big.bin", folder}, folder + "\\VORN1.SUB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    make_pattern_file(scratch.path("big.bin"), 2000);
    // The folders and files are made one step at a time: their whole path is too long to name.
    int dir = open(scratch.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    for (std::size_t start = 0; start < prefix.size();) {
      const std::size_t slash = prefix.find('/', start);
      const std::string step = prefix.substr(start, slash - start);
      ASSERT_EQ(mkdirat(dir, step.c_str(), 0755), 0) << std::strerror(errno);
      const int next = openat(dir, step.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      close(dir);
      dir = next;
      ASSERT_GE(dir, 0);
      start = slash + 1;
    }
    for (int number = 1; number <= 11; ++number) {
      const int fd =
          openat(dir, section_name(number).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, "section", 7), 7);
      close(fd);
    }

    Pty_Session s;
    ASSERT_TRUE(start(s, vorn_options(scratch.root, c.args)));
    const Exit_Status status = wait_exit(s);
    EXPECT_EQ(status.code, 1) << describe(status);
    EXPECT_EQ(screen(s), banner() + invalid_name_line(c.reported));
    EXPECT_FALSE(fs::exists(scratch.path("out.bin")));
    struct stat first {};
    ASSERT_EQ(fstatat(dir, "VORN1.SUB", &first, 0), 0);
    EXPECT_EQ(first.st_size, 7) << "section 1 was emptied";
    close(dir);
  }
}

// On a volume that folds letter case (exFAT, whose driver also gives each spelling of a name an
// identity of its own), a split's source and a join's target are compared with the sections by
// name without case: a source that is a section under another spelling is refused, as is a target
// that spells a section. On a case-sensitive volume the names are compared exactly, and a file
// whose name differs from a section's only in case is a file of its own.
TEST(OpenNames, NamesAreComparedWithoutCaseWhereTheVolumeFoldsIt) {
  REQUIRE_EXFAT_DISKS();
  REQUIRE_EXT4_DISKS();
  struct Case {
    const char* what;
    bool exfat;
    const char* stored;                 // a file of its own on the disk, 5000 pattern bytes
    std::vector<std::string> sections;  // section files on the disk, 3000 bytes each
    std::vector<std::string> args;      // {disk} stands for the disk's folder
    std::string refused;                // the name reported; empty: the run completes
  } const cases[] = {
      {"exFAT: the source typed in other case, split into its folder",
       true,
       "vorn2.sub",
       {},
       {"{disk}/Vorn2.sub", "{disk}"},
       "{disk}\\VORN2.SUB"},
      {"exFAT: the source typed as the section's name",
       true,
       "vorn2.sub",
       {},
       {"{disk}/VORN2.SUB", "{disk}"},
       "{disk}\\VORN2.SUB"},
      {"exFAT: a join target that spells section 2",
       true,
       "",
       {"VORN1.SUB", "VORN2.SUB"},
       {"D", "{disk}/", "{disk}/vorn2.sub"},
       "{disk}/vorn2.sub"},
      {"ext4: a source named like section 3 but for its case, split into its folder",
       false,
       "vorn3.sub",
       {},
       {"{disk}/vorn3.sub", "{disk}"},
       ""},
      {"ext4: a join target named like section 2 but for its case",
       false,
       "",
       {"VORN1.SUB", "VORN2.SUB"},
       {"D", "{disk}/", "{disk}/vorn2.sub"},
       ""},
  };
  auto on = [](std::string text, const fs::path& disk) {
    for (std::size_t at; (at = text.find("{disk}")) != std::string::npos;)
      text.replace(at, 6, disk.string());
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    const Disk disk =
        c.exfat ? make_exfat_disk(scratch, 32 << 20) : make_ext4_disk(scratch, 32 << 20);
    if (*c.stored) make_pattern_file(disk.store / c.stored, 5000, 7);
    for (std::size_t i = 0; i < c.sections.size(); ++i)
      make_pattern_file(disk.store / c.sections[i], 3000, static_cast<std::uint32_t>(i) + 1);
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(on(arg, disk.store));

    Pty_Session s;
    ASSERT_TRUE(start(s, vorn_options(scratch.root, args)));
    if (c.refused.empty() && !c.sections.empty()) {
      ASSERT_TRUE(answer(s, missing_section_prompt(3), "Q"));
    }
    const Exit_Status status = wait_exit(s);
    if (!c.refused.empty()) {
      EXPECT_EQ(status.code, 1) << describe(status);
      const std::string refused = on(c.refused, disk.store);
      EXPECT_EQ(screen(s), banner() + invalid_name_line(refused) +
                               (c.args.front() == "D" ? belongs_line(refused) : ""));
    } else {
      EXPECT_EQ(status.code, 0) << describe(status) << visible(screen(s));
    }
    if (*c.stored) {
      EXPECT_EQ(read_file(disk.store / c.stored), pattern_bytes(5000, 7)) << "the source";
    }
    for (std::size_t i = 0; i < c.sections.size(); ++i)
      EXPECT_EQ(read_file(disk.store / c.sections[i]),
                pattern_bytes(3000, static_cast<std::uint32_t>(i) + 1))
          << c.sections[i];
    if (c.refused.empty() && !c.sections.empty()) {
      EXPECT_TRUE(files_concatenate_to({disk.store / "VORN1.SUB", disk.store / "VORN2.SUB"},
                                       disk.store / "vorn2.sub"));
    }
  }
}

// A join's prefix typed as a folder without its separator (A:\\dir) is decided at every look for
// section 1: a disk put in at the first prompt counts as if it had been in at the start.
TEST(OpenNames, AJoinPrefixIsDecidedAgainWhenTheDiskComesAtThePrompt) {
  REQUIRE_VOLUMES();
  Scratch scratch;
  const Disk disk = make_tmpfs_disk(scratch, 65536);
  fs::create_directory(disk.store / "dir");
  make_pattern_file(disk.store / "dir/VORN1.SUB", 3000, 1);
  make_pattern_file(disk.store / "dir/VORN2.SUB", 2000, 2);
  Drive drive = make_drive(scratch, 'A');

  Pty_Session s;
  ASSERT_TRUE(start(s, vorn_options(scratch.root, {"D", "A:\\dir", "out.bin"}, {&drive})));
  ASSERT_TRUE(swap_disk_and_answer(s, missing_section_prompt(1), drive, disk, key_enter));
  ASSERT_TRUE(answer(s, missing_section_prompt(3), "Q"));
  const Exit_Status status = wait_exit(s);
  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_EQ(screen(s), banner() + no_stick_line(drive.dir) + missing_section_prompt(1) +
                           missing_section_prompt(3) + completion_line());
  EXPECT_TRUE(files_concatenate_to({disk.store / "dir/VORN1.SUB", disk.store / "dir/VORN2.SUB"},
                                   scratch.path("out.bin")));
}

}  // namespace
