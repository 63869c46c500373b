// The test harness itself: real volumes and a driven terminal behave as the program tests assume.
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/harness/pty_session.h"
#include "tests/harness/volumes.h"

namespace fs = std::filesystem;
using namespace harness;
using namespace std::chrono_literals;

namespace {

// This test binary doubles as a program that asks for keys (see test_main.cpp).
Start_Options ask_keys(int count) {
  Start_Options options;
  // The link is resolved here, in the test process, because a child that opened /proc/self/exe
  // itself would find its own binary there.
  options.binary = fs::read_symlink("/proc/self/exe").string();
  options.args = {"--harness-ask-keys", std::to_string(count)};
  return options;
}

Start_Options shell(const std::string& script) {
  Start_Options options;
  options.binary = "/bin/sh";
  options.args = {"-c", script};
  return options;
}

// Gives 0 when the file could be opened for writing, else the errno of the failed open. Success
// has a side effect that a later check relies on: an empty file stays at `path`, and one already
// there is cut to nothing.
int create_errno(const fs::path& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

// Looks for `image` as a part of each backing file's path, so a scratch root matches an image
// anywhere below it, and a suffix such as " (deleted)" after the path does no harm. Block devices
// that are not loop devices have no loop/backing_file; their stream does not open and getline
// simply fails.
bool loop_device_uses(const fs::path& image) {
  for (const auto& dev : fs::directory_iterator("/sys/block")) {
    std::ifstream backing(dev.path() / "loop" / "backing_file");
    std::string file;
    if (std::getline(backing, file) && file.find(image.string()) != std::string::npos) return true;
  }
  return false;
}

// The file system type /proc/self/mountinfo gives for the mount at `point`.
std::string mount_type(const fs::path& point) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, devno, root, at, field;
    // A line reads "36 35 7:0 / /mnt/a rw,noatime shared:1 - ext4 /dev/loop0 rw": the fifth field
    // is the mount point. The number of optional fields after the mount options varies, so the
    // type cannot be taken by position; it is the field right after the lone "-".
    fields >> id >> parent >> devno >> root >> at;
    if (at != point.string()) continue;
    while (fields >> field && field != "-") {
    }
    fields >> field;
    return field;
  }
  // No mount at `point` gives an empty type, which then fails a comparison with a real one.
  return {};
}

// The 64-bit type makes products such as 64 * MiB 64-bit as well, the type the disk makers and
// free_bytes are compared in.
constexpr std::uint64_t MiB = 1 << 20;

// A read-only descriptor is enough for fsync and is the one way to open a folder, so this serves
// files and folders alike. The ASSERT ends just this function: a caller goes on after a failed
// open, with the test marked as failed.
void fsync_path(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(fsync(fd), 0) << path;
  close(fd);
}

// Writes the file and makes it and its entry reach the medium, as the program does.
void write_synced(const fs::path& path, std::string_view data) {
  // The order matters: the file's bytes are flushed first, then the folder that holds its name.
  // Without the second flush a new file's entry could still be missing from the medium.
  write_file(path, data);
  fsync_path(path);
  fsync_path(path.parent_path());
}

// Whether a process runs as `pid` whose command line names `word` (a folder of a daemon's).
bool process_mentions(int pid, const std::string& word) {
  // The arguments in cmdline are separated by NUL bytes, not newlines, so the whole file is read
  // at once. A pid that no longer exists gives an empty string and so false, and a pid the kernel
  // has given to another process does not match either, as `word` is a folder of this run.
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  const std::string line{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return line.find(word) != std::string::npos;
}

}  // namespace

TEST(HarnessVolumes, TmpfsDiskHoldsExactlyItsSize) {
  REQUIRE_VOLUMES();
  Scratch scratch;
  // Sizes of whole 4096-byte pages (1, 4 and 256), since tmpfs hands out its space by the page.
  for (const std::uint64_t size : {4096ULL, 16384ULL, 1048576ULL}) {
    SCOPED_TRACE(size);
    const Disk disk = make_tmpfs_disk(scratch, size);
    EXPECT_EQ(free_bytes(disk.store), size);
    write_file(disk.store / "full", pattern_bytes(size));
    EXPECT_EQ(free_bytes(disk.store), 0U);
    // Creating the empty file may succeed on a full disk because it needs no data page. The byte
    // sits in the stream's buffer until close() flushes it, so the stream is checked after close()
    // and not right after the write.
    std::ofstream more(disk.store / "more", std::ios::binary);
    more << 'x';
    more.close();
    EXPECT_FALSE(more.good()) << "one byte past the size still fitted";
  }
}

TEST(HarnessVolumes, DisksKeepTheirFilesWhileSwappedInADrive) {
  REQUIRE_VOLUMES();
  Scratch scratch;
  const Disk first = make_tmpfs_disk(scratch, 16384);
  const Disk second = make_tmpfs_disk(scratch, 16384);
  Drive drive = make_drive(scratch, 'A');
  EXPECT_EQ(drive_env(drive), std::make_pair(std::string("VORN_DRIVE_A"), drive.dir.string()));

  // The disk is reachable at two places while it is in: its own `store` and the drive's folder.
  // What is written through the drive is later read through the store, which proves that it landed
  // on the disk and not in the bare folder under the mount.
  insert(drive, first);
  EXPECT_TRUE(is_mount_point(drive.dir));
  write_file(drive.dir / "ONE", "first disk");
  eject(drive);
  EXPECT_FALSE(is_mount_point(drive.dir));
  EXPECT_TRUE(fs::is_empty(drive.dir));
  EXPECT_EQ(read_file(first.store / "ONE"), "first disk");

  insert(drive, second);
  EXPECT_FALSE(fs::exists(drive.dir / "ONE"));
  // Protection is switched on and off on a mounted disk. The second create_errno leaves TWO on the
  // second disk, which the last check of the test looks for after the swap back.
  write_protect(drive, true);
  EXPECT_EQ(create_errno(drive.dir / "TWO"), EROFS);
  write_protect(drive, false);
  EXPECT_EQ(create_errno(drive.dir / "TWO"), 0);
  eject(drive);

  insert(drive, first);
  EXPECT_EQ(read_file(drive.dir / "ONE"), "first disk");
  EXPECT_TRUE(fs::exists(second.store / "TWO"));
}

TEST(HarnessVolumes, ScratchLeavesNoMountOrLoopDeviceBehind) {
  REQUIRE_EXT2_DISKS();
  // Kept outside the block, since the Scratch and its `root` are gone when the checks after it
  // run.
  fs::path root;
  {
    Scratch scratch;
    root = scratch.root;
    const Disk disk = make_ext2_disk(scratch, 1 << 20);
    Drive drive = make_drive(scratch, 'B');
    insert(drive, disk);
    // Some space must be free, but less than the device's 1 MiB, because ext2 keeps its own tables
    // on it.
    EXPECT_GT(free_bytes(drive.dir), 0U);
    EXPECT_LT(free_bytes(drive.dir), 1U << 20);
    write_file(drive.dir / "FILE", "on ext2");
    // Shows that the search does find this disk's device while it exists; otherwise the check for
    // its absence after the teardown would prove nothing.
    EXPECT_TRUE(loop_device_uses(root));
    // Left inserted on purpose: teardown must cope with a disk still in a drive.
  }
  EXPECT_FALSE(fs::exists(root));
  // The kernel may finish detaching an autoclear loop device just after the unmount returns.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Polls every 10 ms for at most 5 s and stops as soon as the device is gone. The check after the
  // loop decides, so running out of time counts as a failure.
  while (loop_device_uses(root) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(loop_device_uses(root));
}

TEST(HarnessVolumes, AMediumDiskTakesItsStepOnTheBareDeviceAndKeepsNoImageBehind) {
  REQUIRE_EXT4_DISKS();
  Scratch scratch;
  struct statfs folder {};
  // tmpfs is told by its magic number and skipped, because a loop device over an image there may
  // not be able to do direct I/O.
  ASSERT_EQ(statfs(scratch.root.c_str(), &folder), 0);
  if (folder.f_type == TMPFS_MAGIC) GTEST_SKIP() << "direct I/O needs a folder on a disk";
  const fs::path images = scratch.path("images");
  fs::create_directory(images);
  Medium medium;
  medium.image_folder = images;
  medium.preallocated = true;
  medium.direct_io = true;
  std::string bare;
  // Zeros over the start of the device: a step taken after the file system was made would wipe
  // its superblock, and the mount would fail.
  medium.before_format = [&](const std::string& device) {
    // Recorded for the check after the disk is made: an empty `bare` would mean that the step
    // never ran, another path that it ran on a different device.
    bare = device;
    const int fd = open(device.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string zeros(1 << 20, '\0');
    EXPECT_EQ(write(fd, zeros.data(), zeros.size()), static_cast<ssize_t>(zeros.size()));
    close(fd);
  };
  const Disk disk = make_medium_disk(scratch, "ext4", 32 << 20, medium);
  // Together with the mount type, this shows that the step ran on this very device and that the
  // file system was made afterwards, over the zeros.
  EXPECT_EQ(bare, disk.device);
  EXPECT_EQ(mount_type(disk.store), "ext4");
  // Checked while the disk is still mounted: the image has no name in its folder any more, yet the
  // loop device keeps its contents alive.
  EXPECT_TRUE(fs::is_empty(images)) << "the image goes with its device, however the run ends";
  // For /dev/loop7 this opens /sys/block/loop7/loop/dio, which holds "1" while the loop device
  // uses direct I/O.
  std::ifstream dio("/sys/block/" + fs::path(disk.device).filename().string() + "/loop/dio");
  std::string on;
  EXPECT_TRUE(std::getline(dio, on) && on == "1") << "the device reads its image past the cache";
  write_synced(disk.store / "FILE", "on the medium");
  EXPECT_EQ(read_file(disk.store / "FILE"), "on the medium");
}

TEST(HarnessVolumes, ExfatDiskIsAFuseVolumeKeepingItsFilesAcrossEjectAndInsert) {
  REQUIRE_EXFAT_DISKS();
  Scratch scratch;
  const Disk disk = make_exfat_disk(scratch, 64 * MiB);
  EXPECT_EQ(mount_type(disk.store), "fuseblk");
  // rfind with position 0 can match at the start alone, so this tests for a prefix.
  EXPECT_EQ(disk.device.rfind("/dev/loop", 0), 0U) << disk.device;
  // The free space of the fresh disk is the base for the exact count after the write. The range
  // allows for the file system's own tables, under 4 MiB of the 64.
  const std::uint64_t empty = free_bytes(disk.store);
  EXPECT_GT(empty, 60 * MiB);
  EXPECT_LT(empty, 64 * MiB);

  Drive drive = make_drive(scratch, 'A');
  insert(drive, disk);
  const std::string data = pattern_bytes(MiB, 3);
  write_file(drive.dir / "FILE", data);
  // Exact because 1 MiB fills whole clusters and the new entry fits in the folder's existing
  // space.
  EXPECT_EQ(free_bytes(drive.dir), empty - MiB);
  eject(drive);
  EXPECT_TRUE(fs::is_empty(drive.dir));
  insert(drive, disk);
  EXPECT_EQ(names_in(drive.dir), std::vector<std::string>{"FILE"});
  EXPECT_EQ(read_file(drive.dir / "FILE"), data);
}

TEST(HarnessVolumes, ExfatFindsANameInAnyLetterCase) {
  REQUIRE_EXFAT_DISKS();
  Scratch scratch;
  const Disk disk = make_exfat_disk(scratch, 16 * MiB);
  // One file is made in lower case and then read and replaced through the upper-case name. Listing
  // the names afterwards tells a replaced file, which keeps its first spelling, from a second one
  // beside it.
  write_file(disk.store / "vorn2.sub", "second");
  EXPECT_EQ(read_file(disk.store / "VORN2.SUB"), "second");
  EXPECT_EQ(names_in(disk.store), std::vector<std::string>{"vorn2.sub"});
  write_file(disk.store / "VORN2.SUB", "replaced");
  EXPECT_EQ(names_in(disk.store), std::vector<std::string>{"vorn2.sub"});
  EXPECT_EQ(read_file(disk.store / "vorn2.sub"), "replaced");
}

TEST(HarnessVolumes, LossyDiskReadsBackChangedBytesPastItsGoodOnes) {
  REQUIRE_LOSSY_DISKS();
  Scratch scratch;
  constexpr std::uint64_t good = 10000;
  const Disk disk = make_lossy_disk(scratch, MiB, good);
  EXPECT_EQ(free_bytes(disk.store), MiB);
  Drive drive = make_drive(scratch, 'A');
  insert(drive, disk);

  // Half by write(), half by sendfile(), ending in zeros: no source byte may read back as is.
  const std::string data = pattern_bytes(40000, 5) + std::string(8192, '\0');
  // The data is 48192 bytes long, so each half is 24096 bytes. The good range of 10000 bytes ends
  // within the half that write() brings, and the sendfile() half lies wholly past it.
  const std::size_t half = data.size() / 2;
  write_file(scratch.path("source"), data);
  const int source = open(scratch.path("source").c_str(), O_RDONLY);
  const int fd = open((drive.dir / "VORN1.SUB").c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(source, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, data.data(), half), static_cast<ssize_t>(half));
  // sendfile takes its start in the source from this variable and leaves the descriptor's own
  // position alone. In the target it goes on where write() stopped, at 24096.
  off_t from = static_cast<off_t>(half);
  ASSERT_EQ(sendfile(fd, source, &from, data.size() - half),
            static_cast<ssize_t>(data.size() - half));
  std::string expected = data;
  // XOR with 0xA5 changes every value a byte can have, zeros too (0x00 reads back as 0xA5), so no
  // byte past the first 10000 can match by chance.
  for (std::size_t i = good; i < expected.size(); ++i) expected[i] ^= static_cast<char>(0xA5);
  std::string back(data.size(), '\0');
  // No page cache stands in for the medium, not even before the flush.
  ASSERT_EQ(pread(fd, back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
  EXPECT_TRUE(back == expected) << "read back by the writing descriptor before fsync";
  ASSERT_EQ(fsync(fd), 0);
  ASSERT_EQ(fdatasync(fd), 0);
  // posix_fadvise returns the error number itself instead of setting errno, hence the comparison
  // with 0.
  ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
  // 48192 bytes take twelve 4096-byte blocks, 49152 bytes or 48 KiB; eleven would hold just 45056.
  EXPECT_EQ(free_bytes(drive.dir), MiB - std::uint64_t{48} * 1024);
  back.assign(data.size(), '\0');
  ASSERT_EQ(pread(fd, back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
  EXPECT_TRUE(back == expected) << "read back by the writing descriptor";
  EXPECT_TRUE(read_file(drive.dir / "VORN1.SUB") == expected) << "read back by a fresh open";
  Pty_Session copier;
  ASSERT_TRUE(start(copier, shell("cat " + (drive.dir / "VORN1.SUB").string() + " > " +
                                  scratch.path("copied").string())));
  EXPECT_EQ(wait_exit(copier).code, 0);
  EXPECT_TRUE(read_file(scratch.path("copied")) == expected) << "read back by a later process";

  // The rest works as on any disk.
  ASSERT_EQ(ftruncate(fd, 5000), 0);
  close(fd);
  close(source);
  EXPECT_EQ(read_file(drive.dir / "VORN1.SUB"), data.substr(0, 5000));
  fs::create_directory(drive.dir / "KEPT");
  fs::rename(drive.dir / "VORN1.SUB", drive.dir / "KEPT" / "VORN1.SUB");
  // The program's way of flushing a folder has to work here too: open it read-only, then fsync it.
  const int folder = open((drive.dir / "KEPT").c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_EQ(fsync(folder), 0);
  close(folder);
  EXPECT_EQ(names_in(drive.dir), std::vector<std::string>{"KEPT"});
  EXPECT_EQ(names_in(drive.dir / "KEPT"), std::vector<std::string>{"VORN1.SUB"});
  fs::remove(drive.dir / "KEPT" / "VORN1.SUB");
  EXPECT_TRUE(fs::is_empty(drive.dir / "KEPT"));
  // Back to the full size although the folder KEPT is still there: an empty folder takes no
  // counted space.
  EXPECT_EQ(free_bytes(drive.dir), MiB);
}

// Each way a lying disk lies, as a program meets it through one descriptor: the first read of the
// place, a read after the file's pages were dropped, and a fresh file of its own.
TEST(HarnessVolumes, ALyingDiskLiesAsItsWaySaysAndNoOtherWay) {
  REQUIRE_LOSSY_DISKS();
  constexpr std::uint64_t at = 30000;
  // Whole pages: a page written in part is not kept cached.
  const std::string data = pattern_bytes(std::uint64_t{22} * 4096, 6);
  // Builds the expected text of the last row: the first 30000 bytes unchanged, each later one
  // XORed with 0xA5.
  auto xor_past = [&](std::string bytes) {
    for (std::size_t i = at; i < bytes.size(); ++i) bytes[i] ^= static_cast<char>(0xA5);
    return bytes;
  };
  // `failed` stays empty on purpose: an empty `first` in a row means that the first read must fail
  // with EIO, not that it gives no bytes.
  std::string flipped = data, kept = data, failed;
  // Just the lowest bit of byte 30000 changes, the smallest damage a comparison has to notice.
  flipped[at] ^= 1;
  // Bytes from 30000 on read as zeros, while the file keeps its full length of 90112 bytes.
  std::fill(kept.begin() + at, kept.end(), '\0');
  const struct Row {
    const char* what;
    Lie lie;
    Lie_Cache cache;
    std::string first, again;  // the first read of the whole file, and a read after the drop
  } rows[] = {
      {"a flipped bit, once a file", Lie::flip_first_read, Lie_Cache::direct, flipped, data},
      {"only the first bytes kept", Lie::keep_first, Lie_Cache::direct, kept, kept},
      {"a failed read, once a file", Lie::fail_first_read, Lie_Cache::direct, failed, data},
      {"other bytes once the pages are dropped", Lie::xor_past, Lie_Cache::cached, data,
       xor_past(data)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Scratch scratch;
    const Disk disk = make_lying_disk(scratch, MiB, row.lie, at, row.cache);
    EXPECT_EQ(free_bytes(disk.store), MiB);
    // Two files on the same disk tell "once a file" from "once a disk": the second file must meet
    // the lie afresh.
    for (const char* name : {"VORN1.SUB", "VORN2.SUB"}) {
      SCOPED_TRACE(name);
      const int fd = open((disk.store / name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
      ASSERT_EQ(fsync(fd), 0);
      EXPECT_EQ(fs::file_size(disk.store / name), data.size()) << "the size as written";
      // A read asked for ahead is not the program's own read of the place.
      ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED), 0);
      std::string back(data.size(), '\0');
      // The whole file is asked for in one read, so a failing place inside it makes the entire
      // call fail.
      const ssize_t got = pread(fd, back.data(), back.size(), 0);
      if (row.first.empty()) {
        EXPECT_EQ(got, -1);
        EXPECT_EQ(errno, EIO);
      } else {
        EXPECT_EQ(got, static_cast<ssize_t>(data.size()));
        EXPECT_TRUE(back == row.first) << "the first read";
      }
      // Dropping the pages makes the next read go back to the disk. For the cached way this is the
      // moment the lie shows; for the two that lie once a file, the good bytes come now.
      ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
      back.assign(data.size(), '\0');
      ASSERT_EQ(pread(fd, back.data(), back.size(), 0), static_cast<ssize_t>(data.size()));
      EXPECT_TRUE(back == row.again) << "a read after the drop";
      close(fd);
    }
  }
}

// A kind of disk, for tests that hold for several.
struct Disk_Kind {
  const char* name;
  // Gives the reason why this kind of disk cannot be made here, empty when it can. It is called as
  // a test starts, ahead of `make`.
  std::string (*why_not)();
  // Makes a disk of the given size in bytes that belongs to the given scratch folder.
  std::function<Disk(Scratch&, std::uint64_t)> make;
};

// GoogleTest finds this through the parameter's type, so it has to stay in the namespace of
// Disk_Kind. Without it a failing test would show the struct's raw bytes.
void PrintTo(const Disk_Kind& kind, std::ostream* out) {
  *out << kind.name;
}

// Gives the last part of the test's name, as in HarnessVolumes/LoopDisks.<test>/ext4. GoogleTest
// takes letters, digits and underscores here, and two kinds of one suite must not share a name.
std::string kind_name(const ::testing::TestParamInfo<Disk_Kind>& info) {
  return info.param.name;
}

class FuseDisks : public ::testing::TestWithParam<Disk_Kind> {};

TEST_P(FuseDisks, EndWithTheirScratchFolderLeavingNoDaemonOrLoopDevice) {
  REQUIRE_DISKS_OR_FAIL(GetParam().why_not());
  fs::path root;
  int pid = 0;
  {
    Scratch scratch;
    root = scratch.root;
    const Disk disk = GetParam().make(scratch, 16 * MiB);
    // One disk must have brought exactly one daemon; the next line relies on that when it takes
    // the first entry.
    ASSERT_EQ(scratch.daemons.size(), 1U);
    pid = scratch.daemons[0].pid;
    // Ties the pid to this scratch folder while the daemon lives, which gives the opposite check
    // after the teardown its meaning.
    EXPECT_TRUE(process_mentions(pid, root.string()));
    Drive drive = make_drive(scratch, 'B');
    insert(drive, disk);
    write_file(drive.dir / "FILE", "left in the drive");
    // Left inserted on purpose: teardown must cope with a disk still in a drive.
  }
  EXPECT_FALSE(fs::exists(root));
  int status = 0;
  // -1 means that the process is no longer a child of this one, so it was waited for already. 0
  // would mean that it still runs, and its pid that it ended but nobody had collected it until
  // this call.
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), -1) << "the daemon was not reaped";
  EXPECT_FALSE(process_mentions(pid, root.string()));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (loop_device_uses(root) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(loop_device_uses(root));
}

INSTANTIATE_TEST_SUITE_P(HarnessVolumes, FuseDisks,
                         ::testing::Values(Disk_Kind{"exFAT", exfat_unavailable_reason,
                                                     make_exfat_disk},
                                           Disk_Kind{"Lossy", lossy_unavailable_reason,
                                                     [](Scratch& s, std::uint64_t bytes) {
                                                       // With no good bytes at all, the loss starts at byte
                                                       // 0. The test that uses this kind reads nothing
                                                       // back, so that does not disturb it.
                                                       return make_lossy_disk(s, bytes, 0);
                                                     }}),
                         kind_name);

class LoopDisks : public ::testing::TestWithParam<Disk_Kind> {};

TEST_P(LoopDisks, CountWrittenBytesAsDirtyUntilFsynced) {
  REQUIRE_DISKS_OR_FAIL(GetParam().why_not());
  Scratch scratch;
  // Well above what the kernel's lazy per-CPU counts may be off by.
  const std::uint64_t slack = dirty_count_slack();
  // At least 64 MiB and about four times the slack, rounded down to whole MiB: a slack of 5 MiB
  // gives 64 MiB, one of 20.3 MiB gives 81 MiB.
  const std::uint64_t size = std::max<std::uint64_t>(64 * MiB, 4 * slack) / MiB * MiB;
  // Twice the file and 16 MiB more, 144 MiB for a file of 64, so that the file fits beside the
  // file system's own data.
  const Disk disk = GetParam().make(scratch, 2 * size + 16 * MiB);
  const std::uint64_t before = device_dirty_bytes(disk);
  EXPECT_LE(before, slack + MiB);
  write_file(disk.store / "BIG", pattern_bytes(size));
  // Half the file is enough, because the kernel may begin writing back by itself and its count may
  // be off by the slack.
  EXPECT_GE(device_dirty_bytes(disk), before + size / 2);
  fsync_path(disk.store / "BIG");
  // Measured against the slack and not against `before`, since the flush may also have written
  // what was dirty at the start.
  EXPECT_LE(device_dirty_bytes(disk), slack + MiB);
}

TEST_P(LoopDisks, PulledCopyHoldsWhatWasFsyncedAndNotWhatWasOnlyWritten) {
  REQUIRE_DISKS_OR_FAIL(GetParam().why_not());
  Scratch scratch;
  const Disk disk = GetParam().make(scratch, 32 * MiB);
  // The two texts differ in seed and length, so one file cannot pass for the other.
  const std::string synced = pattern_bytes(3 * MiB, 1), cached = pattern_bytes(2 * MiB, 2);
  write_synced(disk.store / "SYNCED", synced);
  // After the fsync, which on exFAT writes back all the daemon has written so far.
  write_file(disk.store / "CACHED", cached);

  const Disk copy = pulled_copy(scratch, disk);
  EXPECT_EQ(mount_type(copy.store), mount_type(disk.store));
  EXPECT_TRUE(read_file(copy.store / "SYNCED") == synced);
  // The name or a part of the bytes may have reached the medium without an fsync. Just the
  // complete file in the copy would show that the copy was taken from the cache instead of the
  // medium.
  EXPECT_FALSE(fs::exists(copy.store / "CACHED") && read_file(copy.store / "CACHED") == cached);
  // The copy must refuse new files, so that looking at it cannot change it.
  EXPECT_EQ(create_errno(copy.store / "NEW"), EROFS);
  EXPECT_TRUE(read_file(disk.store / "CACHED") == cached) << "the disk itself has it all";
}

INSTANTIATE_TEST_SUITE_P(
    HarnessVolumes, LoopDisks,
    ::testing::Values(Disk_Kind{"ext4", ext4_unavailable_reason, make_ext4_disk},
                      Disk_Kind{"ext2", ext2_unavailable_reason, make_ext2_disk},
                      Disk_Kind{"exFAT", exfat_unavailable_reason, make_exfat_disk}),
    kind_name);

TEST(HarnessVolumes, PartsLaidEndToEndAreComparedByteForByte) {
  Scratch scratch;
  const std::string whole = pattern_bytes(10000, 7);
  EXPECT_NE(whole, pattern_bytes(10000, 8));
  write_file(scratch.path("whole"), whole);
  write_file(scratch.path("a"), whole.substr(0, 4096));
  write_file(scratch.path("b"), whole.substr(4096));
  EXPECT_TRUE(files_concatenate_to({scratch.path("a"), scratch.path("b")}, scratch.path("whole")));
  // The same parts in the wrong order, and then one part missing, must both be refused: the order
  // and the total length count, not just the contents.
  EXPECT_FALSE(files_concatenate_to({scratch.path("b"), scratch.path("a")}, scratch.path("whole")));
  EXPECT_FALSE(files_concatenate_to({scratch.path("a")}, scratch.path("whole")));
  std::string damaged = whole.substr(4096);
  // Offset 100 of the second part is byte 4096 + 100 = 4196 of the whole, counted from 0, which is
  // the place the message has to name.
  damaged[100] ^= 1;
  write_file(scratch.path("b"), damaged);
  const auto result =
      files_concatenate_to({scratch.path("a"), scratch.path("b")}, scratch.path("whole"));
  EXPECT_FALSE(result);
  EXPECT_NE(std::string(result.message()).find("byte 4196 of the whole"), std::string::npos)
      << result.message();
}

TEST(HarnessPty, TerminalAndStdoutAreCollectedApart) {
  Start_Options options = shell(
      "[ -t 0 ] && [ -t 2 ] && ! [ -t 1 ] && echo on-a-terminal >&2; "
      "echo \"size $(stty size) $TERM $LC_ALL $EXTRA\" >&2; echo to-stdout; exit 3");
  options.env = {{"EXTRA", "given"}};
  Pty_Session session;
  ASSERT_TRUE(start(session, options));
  const Exit_Status status = wait_exit(session);
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 3);
  // The terminal turns each "\n" into "\r\n", while standard output does not pass through it and
  // keeps the plain "\n". stty prints rows before columns, so 25 80 is 25 lines of 80 characters.
  EXPECT_EQ(screen(session), "on-a-terminal\r\nsize 25 80 xterm C given\r\n");
  EXPECT_EQ(stdout_text(session), "to-stdout\n");
}

TEST(HarnessPty, WithoutTerminalStdinIsFedAndStderrIsTheConsole) {
  Start_Options options = shell(
      "read line; echo \"got $line\" >&2; echo out; "
      "if read more; then exit 4; fi; [ -t 0 ] && exit 5; (exec 3</dev/tty) 2>/dev/null && exit 6; "
      "exit 0");
  options.console = Console::no_terminal;
  // One line and then the end: the first read gets it, and the second must find the end of input,
  // or the script exits with 4.
  options.stdin_text = "hello\n";
  Pty_Session session;
  ASSERT_TRUE(start(session, options));
  const Exit_Status status = wait_exit(session);
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0) << "4: no end of input, 5: stdin a tty, 6: has a controlling tty";
  // No "\r" here, because standard error does not go through a terminal in this mode.
  EXPECT_EQ(screen(session), "got hello\n");
  EXPECT_EQ(stdout_text(session), "out\n");
}

TEST(HarnessPty, WithoutTerminalAKeptStdinTakesKeysUntilItIsClosed) {
  Start_Options options = shell("read key; echo \"got $key\" >&2; if read more; then exit 4; fi");
  options.console = Console::no_terminal;
  options.keep_stdin_open = true;
  Pty_Session session;
  ASSERT_TRUE(start(session, options));
  ASSERT_TRUE(wait_until_reading_key(session));
  ASSERT_TRUE(send(session, "x\n"));
  ASSERT_TRUE(wait_for(session, "got x\n"));
  // Closing ends the input the second read of the script waits for. The second call, after the
  // exit, must report that there is nothing left to close.
  EXPECT_TRUE(close_stdin(session));
  const Exit_Status status = wait_exit(session);
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0) << "4: the input did not end";
  EXPECT_FALSE(close_stdin(session));
}

TEST(HarnessPty, WaitForAnyGivesTheTextShownFirstThenMinusOneAtTheEnd) {
  Pty_Session session;
  ASSERT_TRUE(start(session, shell("printf 'b a b' >&2")));
  const std::vector<std::string> texts = {"a", "b"};
  // Each call searches on from the end of the last match: "b" (index 1), "a" (0), "b" again (1),
  // then the end (-1). If a match were not used up, the second call would find the first "b"
  // again.
  for (const int expected : {1, 0, 1, -1}) EXPECT_EQ(wait_for_any(session, texts), expected);
  // The wait that gave -1 has already recorded the exit, without a call of wait_exit.
  EXPECT_TRUE(session.status.has_value());
}

TEST(HarnessPty, EachAnswerArrivesAfterThePromptsDiscard) {
  Pty_Session session;
  ASSERT_TRUE(start(session, ask_keys(3)));
  for (const char* key : {"a", "b", "c"}) ASSERT_TRUE(answer(session, "Key? ", key));
  const Exit_Status status = wait_exit(session);
  EXPECT_EQ(status.code, 0);
  // The keys show up in the "got" texts alone: a key sent before the program had switched the echo
  // off would appear once more after its prompt.
  EXPECT_EQ(screen(session), "Key? got a\r\nKey? got b\r\nKey? got c\r\n");
  // The program must also put the terminal back as it found it.
  EXPECT_TRUE(same_settings(cooked_settings(), terminal_settings(session)));
}

TEST(HarnessPty, TerminalSettingsAfterTheEndAreComparable) {
  Pty_Session untouched;
  ASSERT_TRUE(start(untouched, shell("true")));
  wait_exit(untouched);
  EXPECT_TRUE(same_settings(cooked_settings(), terminal_settings(untouched)));

  Pty_Session changed;
  // Leaves the echo off, a flag in c_lflag, so the comparison has to fail and name that field.
  ASSERT_TRUE(start(changed, shell("stty -echo")));
  wait_exit(changed);
  const auto result = same_settings(cooked_settings(), terminal_settings(changed));
  EXPECT_FALSE(result);
  EXPECT_NE(std::string(result.message()).find("c_lflag"), std::string::npos) << result.message();
}

TEST(HarnessPty, SignalsReachTheProgramWhileItWaitsForAKey) {
  struct Case {
    const char* how;
    int signal;
    // True when the signal comes from a typed key: the terminal itself turns Ctrl-C into SIGINT,
    // which works only if the program leaves signal keys on while it waits. `signal` is then just
    // the expected result.
    bool by_key;
  };
  for (const Case& c : {Case{"Ctrl-C typed", SIGINT, true}, Case{"SIGTERM", SIGTERM, false},
                        Case{"SIGHUP", SIGHUP, false}}) {
    SCOPED_TRACE(c.how);
    Pty_Session session;
    ASSERT_TRUE(start(session, ask_keys(1)));
    ASSERT_TRUE(wait_for(session, "Key? "));
    ASSERT_TRUE(wait_until_reading_key(session));
    ASSERT_TRUE(c.by_key ? send(session, key_ctrl_c) : send_signal(session, c.signal));
    // The program must die of the signal itself; catching it and exiting with a code would not do.
    EXPECT_EQ(wait_exit(session).signal, c.signal);
  }
}

TEST(HarnessPty, ATimeoutFailsShowingTheScreenAndStopsTheProgram) {
  Pty_Session session;
  // exec puts sleep in the shell's place, so the kill hits the sleeping process itself and leaves
  // no child behind.
  ASSERT_TRUE(start(session, shell("echo shown-so-far; exec sleep 30")));
  const auto began = std::chrono::steady_clock::now();
  // The failure the wait reports is caught here and must contain the text shown so far; a wait
  // that reports none fails the test.
  EXPECT_NONFATAL_FAILURE(wait_for(session, "never shown", 500ms), "shown-so-far");
  EXPECT_EQ(wait_exit(session, 2s).signal, SIGKILL);
  // Far below the 30 s of the sleep, so the program was stopped and did not end by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
}

// The program's start as the options set it up, seen by a shell in its place.
TEST(HarnessPty, TheChildStartsAsTheOptionsSay) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table can capture nothing.
    void (*set)(Start_Options&);
    // In the signal case, "SigIgn:", a tab and 16 hex digits make 24 characters, so cut -c24 takes
    // the last digit; SIGHUP is signal 1, the lowest bit, which gives 1.
    std::string script;
    // What the script must print on standard output. For the stack limit, 64 << 10 is 65536 bytes
    // and ulimit -s counts in KiB, hence 64.
    std::string out;
    // Set for the namespace case alone. Its expected map line " 0 65534 1" reads: user 0 inside is
    // user 65534 outside, for a range of one.
    bool needs_root = false;
  } const cases[] = {
      // The last hex digit of the mask: signals 1 to 4, of which SIGHUP alone is ignored.
      {"ignored signals", [](Start_Options& o) { o.ignored_signals = {SIGHUP}; },
       "grep SigIgn /proc/self/status | cut -c24", "1\n"},
      {"a stack limit", [](Start_Options& o) { o.stack_limit = 64 << 10; }, "ulimit -s", "64\n"},
      {"in the background without its shell",
       [](Start_Options& o) { o.orphaned_in_background = true; },
       "stty -echo 2>/dev/null || echo settings refused; read key 2>/dev/null || echo read refused",
       "settings refused\nread refused\n"},
      {"root of a user namespace of its own",
       [](Start_Options& o) { o.as_user_namespace_root = true; },
       "id -u; id -g; cat /proc/self/uid_map | tr -s ' '", "0\n0\n 0 65534 1\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Passes over this one row; GTEST_SKIP would end the test and leave out the rows after it.
    if (c.needs_root && geteuid() != 0) {
      std::cout << "skipped: only root may make a user its own namespace's root\n";
      continue;
    }
    Start_Options options = shell(c.script);
    c.set(options);
    Pty_Session session;
    ASSERT_TRUE(start(session, options));
    const Exit_Status status = wait_exit(session);
    EXPECT_TRUE(status.exited) << describe(status);
    EXPECT_EQ(stdout_text(session), c.out) << visible(screen(session));
  }
}

TEST(HarnessPty, AHangUpEndsTheTerminalsInput) {
  for (const Hang_Up how : {Hang_Up::master_closed, Hang_Up::vhangup}) {
    SCOPED_TRACE(how == Hang_Up::master_closed ? "master closed" : "vhangup");
    if (how == Hang_Up::vhangup && geteuid() != 0) continue;
    Start_Options options = shell("echo reading >&2; read key; echo \"read gave $?\"");
    // A hang-up also sends SIGHUP, which would kill the shell before its read could return and
    // report the end of input.
    options.ignored_signals = {SIGHUP};
    Pty_Session session;
    ASSERT_TRUE(start(session, options));
    ASSERT_TRUE(wait_for(session, "reading"));
    ASSERT_TRUE(wait_until_reading_key(session));
    ASSERT_TRUE(hang_up(session, how));
    EXPECT_EQ(wait_exit(session).code, 0);
    // The result goes to standard output because the terminal is gone by then; 1 is what the
    // shell's read gives at the end of input.
    EXPECT_EQ(stdout_text(session), "read gave 1\n");
  }
}
