// Files, called in-process on real tmpfs disks: the error numbers of names that cannot be used,
// the refusal to empty a file being read, short reads and writes, the standard descriptors, and
// the flush of a section whose folder cannot be opened.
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
#include "tests/files_fixture.h"
#include "tests/harness/pty_session.h"
#include "tests/harness/volumes.h"
#include "tests/harness/vorn_runs.h"

namespace {

using namespace harness;
namespace fs = std::filesystem;
using Files = files_fixture::Files_On_Drive_A;
using files_fixture::Held_File;

// Follows symbolic links and throws when nothing is there, so a vanished file fails the calling
// test instead of passing for an empty one.
std::string file_size_of(const fs::path& path) {
  return std::to_string(fs::file_size(path));
}

// Each row gets drive A in the state it names, makes one call that must be refused, and gives the
// drive back empty. The expected number therefore depends on that row alone, not on what an
// earlier row left behind.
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
  // These two entries serve the rows with host paths: one needs a real folder as its target,
  // another a plain file standing where a folder should be.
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
    // The fixture starts with drive A empty, so rows marked `none` simply skip this. The rows for
    // drive B do load A, so their 15 cannot come from a missing disk.
    if (c.disk != Disk_State::none) insert_new_disk(16384);
    if (c.disk == Disk_State::write_protected) write_protect(drive_, true);

    Held_File file;
    const uint16_t got = c.op == Op::open ? OpenFile(file.f, c.name) : CreateFile(file.f, c.name);
    EXPECT_TRUE(c.errors.contains(got)) << c.name << " gave " << got;
    // A refused call must leave no descriptor behind, and the next check demands that the number
    // comes back only as the return value.
    EXPECT_EQ(file.f.Fd, -1);
    EXPECT_EQ(InOutRes, 0) << "the error is returned, not left pending";

    // Rows without a disk have nothing to eject. In the others every call is expected to fail, so
    // no descriptor is open on the disk when it leaves.
    if (drive_.loaded) eject(drive_);
  }
}

TEST_F(Files, AFileOnAWriteProtectedDiskOpensAndReads) {
  const Disk disk = insert_new_disk(16384);
  const std::string data = pattern_bytes(10000);
  // The bytes go in through the disk's own folder, and before the protection is switched on, since
  // afterwards the disk is meant to refuse writes.
  write_file(disk.store / "VORN1.SUB", data);
  write_protect(drive_, true);

  Held_File section;
  ASSERT_EQ(OpenFile(section.f, "A:\\VORN1.SUB"), 0);
  EXPECT_EQ(FileSizeOf(section.f), 10000);
  std::string got(data.size(), '\0');
  // The outcome of the read shows in InOutRes, so that is checked before the bytes are.
  ReadExact(section.f, got.data(), got.size());
  EXPECT_EQ(InOutRes, 0);
  EXPECT_TRUE(got == data);
  CloseFile(section.f);
  EXPECT_EQ(InOutRes, 0);
}

// The five names below all reach one file: its plain name, another case and slash, a hard link, a
// symbolic link and its host path. A comparison of names would miss some of them; the refusal has
// to recognise the file itself.
TEST_F(Files, AFileBeingReadIsNeverEmptiedWhateverItsName) {
  const Disk disk = insert_new_disk(65536);
  const std::string data = pattern_bytes(5000);
  write_file(disk.store / "BIG.BIN", data);
  fs::create_hard_link(disk.store / "BIG.BIN", disk.store / "HARD.BIN");
  // The target is relative, so the link resolves beside itself whichever path the disk is reached
  // by.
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
    // Returning 5 is not enough: an open that truncates first and checks afterwards would give the
    // same number but leave 0 bytes here instead of 5000.
    EXPECT_EQ(file_size_of(disk.store / "BIG.BIN"), "5000");
  }
  EXPECT_TRUE(read_file(disk.store / "BIG.BIN") == data);

  // Once it is closed it is an ordinary file again.
  CloseFile(source.f);
  Held_File target;
  EXPECT_EQ(CreateFile(target.f, "A:\\HARD.BIN"), 0);
  // The hard link shares its data with BIG.BIN, so emptying one name shows as size 0 under the
  // other.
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
    // A plain open of a FIFO for reading blocks until a writer comes, so the call runs on its own
    // thread with a deadline. The future is declared after `file` and so destroyed first; its
    // destructor waits for the thread, which keeps the captured reference valid.
    std::future<uint16_t> opened =
        std::async(std::launch::async, [&] { return OpenFile(file.f, name.string()); });
    if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "OpenFile waits for a writer";
      // A writer lets the blocked open return, so the test can end.
      const int writer = open(name.c_str(), O_WRONLY | O_NONBLOCK);
      // The writer stays open until the reader has returned. The descriptor may be -1, because a
      // non-blocking open for writing fails at once when the FIFO has no reader.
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
  // Of the 20000 bytes, 16384 fit and 3616 do not; the return value counts the part that was kept.
  EXPECT_EQ(WriteExact(section.f, data.data(), data.size()), 16384U);
  EXPECT_EQ(InOutRes, 101);
  // Cleared here so that the check after CloseFile speaks for the close alone.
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
  // The first read took bytes 0 to 59 of 100, so this one starts at 60 and runs out 20 bytes
  // short.
  ReadExact(section.f, got.data(), got.size());
  EXPECT_EQ(InOutRes, 100) << "only 40 of the 60 bytes were there";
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
    // A split takes a section of 16384 bytes beside its check file; a join fills the disk.
    const Disk disk = c.join_onto_a_full_disk ? make_tmpfs_disk(scratch, 16384)
                                              : make_section_disk(scratch, 16384);
    Drive drive = make_drive(scratch, 'A');
    insert(drive, disk);
    // Both sources are made for every row. In a join the output goes to the disk under the same
    // name, big.bin, so this copy must stay unchanged there too.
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
      // The report has nowhere to go, but the exit status still carries the 101 of the full disk.
      EXPECT_EQ(status.code, 101) << describe(status);
      EXPECT_EQ(read_file(disk.store / "big.bin"), pattern_bytes(20000).substr(0, 16384));
    } else {
      EXPECT_EQ(status.code, 1) << describe(status);
      EXPECT_EQ(read_file(disk.store / "VORN1.SUB"), pattern_bytes(20000).substr(0, 16384));
      // With standard error closed there are no lines to compare. With only the input closed, the
      // run asks for the second disk, meets the end of input and stops with 20000 - 16384 = 3616
      // bytes left.
      if (c.closed != std::vector<int>{2}) {
        EXPECT_EQ(screen(s), split_opening(20000, 16384) + disk_full_prompt(2, 2) +
                                 stopped_line(20000 - 16384));
      }
    }
  }
}

// A section whose folder cannot be opened for its flush (no read permission on it) has its whole
// volume flushed instead; a flush that fails is a failed write.
TEST(FilesFlush, AFolderThatCannotBeOpenedHasItsVolumeFlushedInstead) {
  REQUIRE_VOLUMES();
  REQUIRE_STRACE();
  for (const bool flush_fails : {false, true}) {
    SCOPED_TRACE(flush_fails ? "the volume's flush fails" : "the volume's flush works");
    Scratch scratch;
    const Disk disk = make_tmpfs_disk(scratch, 65536);
    const fs::path folder = disk.store / "out";
    fs::create_directory(folder);
    // Write and search permission let the section be created inside, while opening the folder
    // itself for reading is denied.
    fs::permissions(folder, fs::perms::owner_write | fs::perms::owner_exec);
    make_pattern_file(scratch.path("big.bin"), 20000);
    std::vector<std::string> strace_args = {"-e", "trace=syncfs"};
    // The injected EIO can reach the exit status only if syncfs is really called, so this pass
    // also shows that the fallback is taken.
    if (flush_fails) strace_args.insert(strace_args.end(), {"-e", "inject=syncfs:error=EIO"});
    Start_Options options =
        traced(vorn_options(scratch.root, {"big.bin", folder.string()}), strace_args);
    // A process holding that capability ignores permission bits, and the folder would open after
    // all.
    options.without_dac_override = true;

    Pty_Session s;
    ASSERT_TRUE(start(s, options));
    const Exit_Status status = wait_exit(s);
    if (flush_fails) {
      EXPECT_EQ(status.code, 160) << describe(status);
      EXPECT_TRUE(is_fatal_report(stdout_text(s), 160));
      // A failed flush must not be followed by a claim that the split was completed.
      EXPECT_EQ(screen(s).find(completion_line()), std::string::npos) << visible(screen(s));
    } else {
      EXPECT_EQ(status.code, 0) << describe(status);
      EXPECT_EQ(screen(s), split_opening(20000, 20000) + split_completion(20000));
    }
    // Holds in both passes: the section was written before the flush was tried. Reading it by name
    // needs only search permission on the folder.
    EXPECT_EQ(read_file(folder / "VORN1.SUB"), pattern_bytes(20000));
  }
}

}  // namespace
