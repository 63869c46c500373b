// Files and volumes, called in-process on real tmpfs disks: free space, the error numbers of
// names that cannot be used, the refusal to empty a file being read, and short reads and writes.
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/error_numbers.h"
#include "tests/harness/pty_session.h"
#include "tests/harness/volumes.h"
#include "tests/harness/vorn_steps.h"

namespace {

using namespace harness;
namespace fs = std::filesystem;

// Binds (or unbinds) a drive letter for this process while it lives, then puts back what the
// environment held before.
class Drive_Binding {
 public:
  Drive_Binding(char letter, const std::optional<fs::path>& dir)
      : name_(std::string("VORN_DRIVE_") + letter) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (dir) {
      setenv(name_.c_str(), dir->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ~Drive_Binding() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  Drive_Binding(const Drive_Binding&) = delete;
  Drive_Binding& operator=(const Drive_Binding&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A Span_File that is closed when the test is done with it, even after a failed assertion, so
// no file stays counted as being read by a later test.
struct Held_File {
  Span_File f;
  Held_File() = default;
  Held_File(const Held_File&) = delete;
  Held_File& operator=(const Held_File&) = delete;
  ~Held_File() { Close_Keeping_Error(f); }
};

std::string file_size_of(const fs::path& path) {
  return std::to_string(fs::file_size(path));
}

// Every test: a scratch folder and drive A bound to an empty drive of its own; drive B unbound.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_VOLUMES();
    scratch_.emplace();
    drive_ = make_drive(*scratch_, 'A');
    bind_a_.emplace('A', drive_.dir);
    unbind_b_.emplace('B', std::nullopt);
    InOutRes = 0;
  }
  void TearDown() override { InOutRes = 0; }

  // A fresh tmpfs disk of `bytes`, put in drive A.
  Disk insert_new_disk(std::uint64_t bytes) {
    Disk disk = make_tmpfs_disk(*scratch_, bytes);
    insert(drive_, disk);
    return disk;
  }

  std::optional<Scratch> scratch_;
  Drive drive_;
  std::optional<Drive_Binding> bind_a_, unbind_b_;
};

TEST_F(Files, DiskFreeIsTheSpaceLeftOnTheDiskInTheDrive) {
  insert_new_disk(65536);
  Held_File section;
  ASSERT_EQ(CreateFile(section.f, "A:\\VORN1.SUB"), 0);
  EXPECT_EQ(DiskFree(1, section.f), 65536);

  const std::string data = pattern_bytes(53248);
  EXPECT_EQ(WriteExact(section.f, data.data(), data.size()), data.size());
  EXPECT_EQ(InOutRes, 0);
  EXPECT_EQ(DiskFree(1, section.f), 12288);

  CloseFile(section.f);
  EXPECT_EQ(InOutRes, 0);
  EXPECT_EQ(DiskFree(1, section.f), -1) << "a closed file lies on no volume";
}

TEST_F(Files, DiskFreeOfAVolumeAbove4GiBIsNotCapped) {
  // Nothing is written, so the large disk costs no memory.
  constexpr std::int64_t Size = std::int64_t{5} << 30;
  insert_new_disk(Size);
  Held_File section;
  ASSERT_EQ(CreateFile(section.f, "A:\\VORN1.SUB"), 0);
  EXPECT_EQ(DiskFree(1, section.f), Size);
}

TEST_F(Files, DiskFreeOfAFatVolumeIsAtMostItsLargestFile) {
  REQUIRE_FAT_DISKS();
  Scratch fat_scratch;
  const Disk disk = make_fat_disk(fat_scratch, std::uint64_t{6} << 30);
  Drive fat_drive = make_drive(fat_scratch, 'F');
  insert(fat_drive, disk);
  ASSERT_EQ(setenv("VORN_DRIVE_F", fat_drive.dir.c_str(), 1), 0);
  Held_File section;
  ASSERT_EQ(CreateFile(section.f, "F:\\VORN1.SUB"), 0);
  EXPECT_GT(free_bytes(disk.store), std::uint64_t{5} << 30);
  EXPECT_EQ(DiskFree(6, section.f), (std::int64_t{1} << 32) - 1);
  CloseFile(section.f);
  unsetenv("VORN_DRIVE_F");
}

// The open file decides the volume; the drive only vouches that it is there.
TEST_F(Files, DiskFreeIsMinusOneWithoutAReadyDrive) {
  Held_File file;
  ASSERT_EQ(CreateFile(file.f, scratch_->path("host.bin").string()), 0);
  EXPECT_GT(DiskFree(0, file.f), 0) << "the host's own tree is always there";
  EXPECT_EQ(DiskFree(2, file.f), -1) << "drive B is bound to nothing";
  EXPECT_EQ(DiskFree(1, file.f), -1) << "drive A holds no disk";
  EXPECT_EQ(DiskFree(27, file.f), -1) << "there is no drive 27";
}

TEST_F(Files, NamesThatCannotBeUsedGiveTheirErrorNumbers) {
  enum class Op { open, create };
  enum class Disk_State { none, in, write_protected };
  struct Case {
    const char* what;
    Op op;
    Disk_State disk;
    std::string name;
    std::set<uint16_t> errors;  // any of these is right
  };
  const fs::path host = scratch_->root;
  fs::create_directory(host / "folder");
  write_file(host / "plain.txt", "x");
  const Case cases[] = {
      {"create on an unbound drive", Op::create, Disk_State::in, "B:\\X", {15}},
      {"open on an unbound drive", Op::open, Disk_State::in, "b:\\X", {15}},
      {"create on an empty drive", Op::create, Disk_State::none, "A:\\X", {152}},
      {"open on an empty drive", Op::open, Disk_State::none, "A:\\X", {152}},
      {"create on a write-protected disk", Op::create, Disk_State::write_protected, "A:\\X", {150}},
      {"create in a missing folder of a disk", Op::create, Disk_State::in, "A:\\NOPE\\X", {2, 3}},
      {"create in a missing host folder",
       Op::create,
       Disk_State::in,
       (host / "nope/x").string(),
       {2, 3}},
      {"create under a plain file",
       Op::create,
       Disk_State::in,
       (host / "plain.txt/x").string(),
       {3}},
      {"create over a folder", Op::create, Disk_State::in, (host / "folder").string(), {5}},
      {"open a missing file", Op::open, Disk_State::in, "A:\\MISSING.SUB", {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.disk != Disk_State::none) insert_new_disk(16384);
    if (c.disk == Disk_State::write_protected) write_protect(drive_, true);

    Held_File file;
    const uint16_t got = c.op == Op::open ? OpenFile(file.f, c.name) : CreateFile(file.f, c.name);
    EXPECT_TRUE(c.errors.contains(got)) << c.name << " gave " << got;
    EXPECT_EQ(file.f.Fd, -1);
    EXPECT_EQ(InOutRes, 0) << "the error is returned, not left pending";

    if (drive_.loaded) eject(drive_);
  }
}

TEST_F(Files, AFileOnAWriteProtectedDiskOpensAndReads) {
  const Disk disk = insert_new_disk(16384);
  const std::string data = pattern_bytes(10000);
  write_file(disk.store / "VORN1.SUB", data);
  write_protect(drive_, true);

  Held_File section;
  ASSERT_EQ(OpenFile(section.f, "A:\\VORN1.SUB"), 0);
  EXPECT_EQ(FileSizeOf(section.f), 10000);
  std::string got(data.size(), '\0');
  ReadExact(section.f, got.data(), got.size());
  EXPECT_EQ(InOutRes, 0);
  EXPECT_TRUE(got == data);
  CloseFile(section.f);
  EXPECT_EQ(InOutRes, 0);
}

TEST_F(Files, AFileBeingReadIsNeverEmptiedWhateverItsName) {
  const Disk disk = insert_new_disk(65536);
  const std::string data = pattern_bytes(5000);
  write_file(disk.store / "BIG.BIN", data);
  fs::create_hard_link(disk.store / "BIG.BIN", disk.store / "HARD.BIN");
  fs::create_symlink("BIG.BIN", disk.store / "SOFT.BIN");

  Held_File source;
  ASSERT_EQ(OpenFile(source.f, "A:\\BIG.BIN"), 0);
  for (const std::string& name :
       {std::string("A:\\BIG.BIN"), std::string("a:/BIG.BIN"), std::string("A:\\HARD.BIN"),
        std::string("A:\\SOFT.BIN"), (drive_.dir / "BIG.BIN").string()}) {
    SCOPED_TRACE(name);
    Held_File target;
    EXPECT_EQ(CreateFile(target.f, name), 5);
    EXPECT_EQ(target.f.Fd, -1);
    EXPECT_EQ(InOutRes, 0);
    EXPECT_EQ(file_size_of(disk.store / "BIG.BIN"), "5000");
  }
  EXPECT_TRUE(read_file(disk.store / "BIG.BIN") == data);

  // Once it is closed it is an ordinary file again.
  CloseFile(source.f);
  Held_File target;
  EXPECT_EQ(CreateFile(target.f, "A:\\HARD.BIN"), 0);
  EXPECT_EQ(file_size_of(disk.store / "BIG.BIN"), "0");
}

TEST_F(Files, AFolderOrAFifoIsRefusedForReadingAndWritingWithoutWaiting) {
  const fs::path folder = scratch_->path("folder");
  const fs::path fifo = scratch_->path("fifo");
  fs::create_directory(folder);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  for (const fs::path& name : {folder, fifo}) {
    SCOPED_TRACE(name);
    Held_File file;
    std::future<uint16_t> opened =
        std::async(std::launch::async, [&] { return OpenFile(file.f, name.string()); });
    if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "OpenFile waits for a writer";
      // A writer lets the blocked open return, so the test can end.
      const int writer = open(name.c_str(), O_WRONLY | O_NONBLOCK);
      opened.wait();
      if (writer >= 0) close(writer);
      continue;
    }
    EXPECT_EQ(opened.get(), 5);
    EXPECT_EQ(file.f.Fd, -1);
    EXPECT_EQ(InOutRes, 0);
    // A FIFO with no reader must not pass for a drive that is not ready.
    EXPECT_EQ(CreateFile(file.f, name.string()), 5);
    EXPECT_EQ(file.f.Fd, -1);
  }
}

TEST_F(Files, AWriteOntoAFullDiskKeepsWhatFittedAndLeaves101) {
  const Disk disk = insert_new_disk(16384);
  const std::string data = pattern_bytes(20000);
  Held_File section;
  ASSERT_EQ(CreateFile(section.f, "A:\\VORN1.SUB"), 0);
  EXPECT_EQ(WriteExact(section.f, data.data(), data.size()), 16384U);
  EXPECT_EQ(InOutRes, 101);
  InOutRes = 0;
  EXPECT_EQ(FilePos(section.f), 16384);
  CloseFile(section.f);
  EXPECT_EQ(InOutRes, 0);
  EXPECT_TRUE(read_file(disk.store / "VORN1.SUB") == data.substr(0, 16384));
}

TEST_F(Files, AReadPastTheEndLeaves100) {
  const Disk disk = insert_new_disk(16384);
  const std::string data = pattern_bytes(100);
  write_file(disk.store / "VORN1.SUB", data);
  Held_File section;
  ASSERT_EQ(OpenFile(section.f, "A:\\VORN1.SUB"), 0);

  std::string got(60, '\0');
  ReadExact(section.f, got.data(), got.size());
  EXPECT_EQ(InOutRes, 0);
  EXPECT_TRUE(got == data.substr(0, 60));
  ReadExact(section.f, got.data(), got.size());
  EXPECT_EQ(InOutRes, 100) << "only 40 of the 60 bytes were there";
}

// Names on a drive stay on the disk in it, by openat2 or by the walk a kernel without it gets:
// ".." stops at the disk's root, a link on the disk never leads off it, and no step enters another
// volume mounted inside the drive.
TEST_F(Files, NamesOnADriveStayOnItsDisk) {
  const Disk disk = insert_new_disk(65536);
  fs::create_directory(disk.store / "sub");
  write_file(disk.store / "sub" / "x.bin", "on the disk");
  const fs::path outside = scratch_->path("outside");
  fs::create_directory(outside);
  write_file(outside / "x.bin", "off the disk");
  fs::create_directory_symlink(outside, disk.store / "out");
  fs::create_directory(drive_.dir / "inner");
  Drive inner{'I', drive_.dir / "inner", false};
  insert(inner, make_tmpfs_disk(*scratch_, 16384));
  for (const bool walking : {false, true}) {
    SCOPED_TRACE(walking ? "walking" : "openat2");
    Resolve_By_Walking(walking);
    Held_File file;
    EXPECT_EQ(OpenFile(file.f, "A:..\\..\\sub\\x.bin"), 0);
    std::string got(11, '\0');
    ReadExact(file.f, got.data(), got.size());
    EXPECT_EQ(got, "on the disk");
    EXPECT_NE(OpenFile(file.f, "A:\\out\\x.bin"), 0) << "a link led off the disk";
    EXPECT_NE(CreateFile(file.f, "A:\\out\\new.bin"), 0) << "a link led off the disk";
    EXPECT_NE(CreateFile(file.f, "A:\\inner\\new.bin"), 0) << "a step entered another volume";
    EXPECT_EQ(InOutRes, 0);
  }
  Resolve_By_Walking(false);
  EXPECT_EQ(names_in(outside), std::vector<std::string>{"x.bin"});
  EXPECT_EQ(names_in(inner.dir), std::vector<std::string>{});
}

// The run's own files never become standard input, output or error: a closed one of them is
// opened on /dev/null first, so a closed input is an end of input and a closed output swallows
// what would have gone there.
TEST(FilesStart, TheRunsFilesNeverTakeTheStandardDescriptors) {
  REQUIRE_VOLUMES();
  struct Case {
    const char* what;
    std::vector<int> closed;
    bool join_onto_a_full_disk;  // else a split of 20000 bytes onto a 16 KiB disk
  } const cases[] = {
      {"standard input closed: its end is the Q", {0}, false},
      {"standard error closed: the lines go nowhere", {2}, false},
      {"standard input and output closed: the fatal report goes nowhere", {0, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    const Disk disk = make_tmpfs_disk(scratch, 16384);
    Drive drive = make_drive(scratch, 'A');
    insert(drive, disk);
    make_pattern_file(scratch.path("big.bin"), 20000);
    fs::create_directory(scratch.path("parts"));
    make_pattern_file(scratch.path("parts/VORN1.SUB"), 20000);
    Start_Options options = vorn_options(
        scratch.root,
        c.join_onto_a_full_disk ? std::vector<std::string>{"D", "parts/", "A:\\big.bin"}
                                : std::vector<std::string>{"big.bin", "A:"},
        {&drive});
    options.console = Console::no_terminal;
    options.closed_fds = c.closed;

    Pty_Session s;
    ASSERT_TRUE(start(s, options));
    const Exit_Status status = wait_exit(s);
    EXPECT_EQ(stdout_text(s), "");
    EXPECT_EQ(read_file(scratch.path("big.bin")), pattern_bytes(20000)) << "the source";
    if (c.join_onto_a_full_disk) {
      EXPECT_EQ(status.code, 101) << describe(status);
      EXPECT_EQ(read_file(disk.store / "big.bin"), pattern_bytes(20000).substr(0, 16384));
    } else {
      EXPECT_EQ(status.code, 1) << describe(status);
      EXPECT_EQ(read_file(disk.store / "VORN1.SUB"), pattern_bytes(20000).substr(0, 16384));
      if (c.closed != std::vector<int>{2}) {
        EXPECT_EQ(screen(s), banner() + section_lines(1, 20000, 16384) + disk_full_prompt() +
                                 stopped_line(20000 - 16384));
      }
    }
  }
}

// A section whose folder cannot be opened for its flush (no read permission on it) has its whole
// volume flushed instead; a flush that fails is a failed write.
TEST(FilesFlush, AFolderThatCannotBeOpenedHasItsVolumeFlushedInstead) {
  REQUIRE_VOLUMES();
  const std::string strace = "/usr/bin/strace";
  if (access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  for (const bool flush_fails : {false, true}) {
    SCOPED_TRACE(flush_fails ? "the volume's flush fails" : "the volume's flush works");
    Scratch scratch;
    const Disk disk = make_tmpfs_disk(scratch, 65536);
    const fs::path folder = disk.store / "out";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_write | fs::perms::owner_exec);
    make_pattern_file(scratch.path("big.bin"), 20000);
    Start_Options options = vorn_options(scratch.root, {});
    options.binary = strace;
    options.args = {"-f", "-o", "/dev/null", "-e", "trace=syncfs"};
    if (flush_fails) options.args.insert(options.args.end(), {"-e", "inject=syncfs:error=EIO"});
    options.args.insert(options.args.end(), {vorn_binary(), "big.bin", folder.string()});
    options.without_dac_override = true;
    options.env.emplace_back("ASAN_OPTIONS", "detect_leaks=0");  // leak checks cannot run traced

    Pty_Session s;
    ASSERT_TRUE(start(s, options));
    const Exit_Status status = wait_exit(s);
    if (flush_fails) {
      EXPECT_EQ(status.code, 160) << describe(status);
      EXPECT_TRUE(is_fatal_report(stdout_text(s), 160));
      EXPECT_EQ(screen(s).find(completion_line()), std::string::npos) << visible(screen(s));
    } else {
      EXPECT_EQ(status.code, 0) << describe(status);
      EXPECT_EQ(screen(s), banner() + section_lines(1, 20000, 20000) + completion_line());
    }
    EXPECT_EQ(read_file(folder / "VORN1.SUB"), pattern_bytes(20000));
  }
}

}  // namespace
