// Real disks for tests and the bench: exact-size tmpfs, ext2/ext4/FAT and exFAT-through-FUSE
// volumes, loop disks on a medium of their own, and a stick that loses data, swapped in and out of
// drive folders, all mounted inside a private mount namespace so nothing shows outside the process.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harness {

// Enters a mount namespace of its own (plus a user namespace when not root); call once from
// main() while still single-threaded. Never fails loudly: it records why volumes are unusable.
void enter_private_namespace();

// True when the private namespace is in place, so tests may mount.
bool volumes_available();

// Why volumes are unusable; empty when they are available.
const std::string& volumes_unavailable_reason();

// True when volumes must work (CI=true and running as root): then a missing namespace fails.
bool volumes_required();

// Why ext2 disks cannot be made here (they need loop devices, so real root); empty when they can.
std::string ext2_unavailable_reason();

// Why ext4 disks cannot be made here (loop devices and mkfs.ext4); empty when they can.
std::string ext4_unavailable_reason();

// Why FAT disks cannot be made here (loop devices and mkfs.vfat); empty when they can.
std::string fat_unavailable_reason();

// Why exFAT disks cannot be made here (loop devices, mkfs.exfat, mount.exfat-fuse, /dev/fuse);
// empty when they can.
std::string exfat_unavailable_reason();

// Why lossy disks cannot be made here (the tests' FUSE daemon, /dev/fuse, and a kernel that lets
// this namespace mount FUSE); empty when they can.
std::string lossy_unavailable_reason();

// Skips the test (with the reason) when volumes are unusable; fails it instead under CI as root.
#define REQUIRE_VOLUMES()                                                                   \
  do {                                                                                      \
    if (!::harness::volumes_available()) {                                                  \
      if (::harness::volumes_required()) FAIL() << ::harness::volumes_unavailable_reason(); \
      GTEST_SKIP() << ::harness::volumes_unavailable_reason();                              \
    }                                                                                       \
  } while (0)

// Skips the test (with the reason) when ext2 disks cannot be made; implies REQUIRE_VOLUMES().
#define REQUIRE_EXT2_DISKS()                                                        \
  do {                                                                              \
    REQUIRE_VOLUMES();                                                              \
    if (const std::string why = ::harness::ext2_unavailable_reason(); !why.empty()) \
      GTEST_SKIP() << why;                                                          \
  } while (0)

// Skips the test (with the reason) when ext4 disks cannot be made; implies REQUIRE_VOLUMES().
#define REQUIRE_EXT4_DISKS()                                                        \
  do {                                                                              \
    REQUIRE_VOLUMES();                                                              \
    if (const std::string why = ::harness::ext4_unavailable_reason(); !why.empty()) \
      GTEST_SKIP() << why;                                                          \
  } while (0)

// Skips the test (with the reason) when FAT disks cannot be made; implies REQUIRE_VOLUMES().
#define REQUIRE_FAT_DISKS()                                                        \
  do {                                                                             \
    REQUIRE_VOLUMES();                                                             \
    if (const std::string why = ::harness::fat_unavailable_reason(); !why.empty()) \
      GTEST_SKIP() << why;                                                         \
  } while (0)

// Skips the test (with the reason `why`) unless it is empty; fails it instead under CI as root,
// where every kind of disk must be at hand. Implies REQUIRE_VOLUMES().
#define REQUIRE_DISKS_OR_FAIL(why_expr)                     \
  do {                                                      \
    REQUIRE_VOLUMES();                                      \
    if (const std::string why = (why_expr); !why.empty()) { \
      if (::harness::volumes_required()) FAIL() << why;     \
      GTEST_SKIP() << why;                                  \
    }                                                       \
  } while (0)

// Skips the test (with the reason) when exFAT disks cannot be made; fails it under CI as root.
#define REQUIRE_EXFAT_DISKS() REQUIRE_DISKS_OR_FAIL(::harness::exfat_unavailable_reason())

// Skips the test (with the reason) when lossy disks cannot be made; fails it under CI as root.
#define REQUIRE_LOSSY_DISKS() REQUIRE_DISKS_OR_FAIL(::harness::lossy_unavailable_reason())

// A fresh temporary folder for one test; on destruction every mount under it is unmounted
// (lazily if busy) and then the folder is removed with everything in it.
struct Scratch {
  std::filesystem::path root;  // the folder itself, under $TMPDIR or /tmp
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  // root / name, for files of the test's own.
  std::filesystem::path path(std::string_view name) const { return root / name; }
  // FUSE daemons serving mounts under the folder; each is waited for once its mount is undone,
  // so none outlives the folder.
  struct Daemon {
    std::filesystem::path point;
    int pid;
  };
  std::vector<Daemon> daemons;
};

// A removable disk: its files live in `store`, which stays mounted (privately) while the disk is
// out of any drive, so a test can read or prepare its files directly.
struct Disk {
  std::string name;             // unique within the scratch folder
  std::filesystem::path store;  // mount point of the volume itself
  std::string type;             // "tmpfs", "ext2", "ext4", "vfat", "exfat" or "lossy"
  std::filesystem::path image;  // the medium of a disk on a loop device; empty for others
  std::string device;           // the loop device holding the image while the disk exists
};

// A disk of exactly `bytes` bytes of file space (a multiple of 4096: tmpfs counts in pages).
Disk make_tmpfs_disk(Scratch& scratch, std::uint64_t bytes);

// An ext2 disk on an image file of `bytes` bytes (no blocks reserved for root, so free space is
// the same for every user); loop-mounted with autoclear, so no loop device outlives it.
Disk make_ext2_disk(Scratch& scratch, std::uint64_t bytes);

// An ext4 disk as mkfs.ext4 makes it by default, with 5 % of its blocks kept for root.
Disk make_ext4_disk(Scratch& scratch, std::uint64_t bytes);

// A FAT32 disk on a sparse image file of `bytes` bytes, writable by everyone.
Disk make_fat_disk(Scratch& scratch, std::uint64_t bytes);

// An exFAT disk on a sparse image file of `bytes` bytes, served through FUSE by mount.exfat-fuse
// from a loop device, as most users' sticks are; everyone may write. Scratch ends the daemon.
Disk make_exfat_disk(Scratch& scratch, std::uint64_t bytes);

// What stands under a loop-device disk that stands for a real stick, as the benchmark's do.
struct Medium {
  // Where the image file goes: a folder on a real disk, so that the loop device writes to a disk,
  // not to memory. The image is unlinked once it is attached, so that it goes with the device
  // however the run ends; the disk's `image` is then empty, and pulled_copy cannot copy it.
  std::filesystem::path image_folder;
  bool preallocated = false;  // the image's blocks are allocated before it is attached
  // The loop device reads and writes its image with direct I/O, so that what reaches it reaches
  // the disk under it, past the host's page cache, as a stick's writes reach its flash.
  bool direct_io = false;
  // Run on the bare device (its path given) before the file system is made on it: a throttle
  // set and checked there, say. Its exception ends the making of the disk.
  std::function<void(const std::string& device)> before_format;
};

// An ext4 (type "ext4") or exFAT (type "exfat") disk of `bytes` bytes on the medium described,
// made as make_ext4_disk and make_exfat_disk make theirs, the file system made on the device.
Disk make_medium_disk(Scratch& scratch, const std::string& type, std::uint64_t bytes,
                      const Medium& medium);

// A disk of exactly `bytes` bytes of file space (a multiple of 4096) that loses data: its files
// take what is written, but every byte at an offset of `good_bytes` or more reads back XOR 0xA5,
// whether read through the same descriptor after fsync or by a fresh open, as on a worn stick
// or one whose controller claims more than it holds. Free space, rename, unlink, truncation,
// fsync and listing work as on tmpfs. Served by the tests' own FUSE daemon, ended by Scratch.
Disk make_lossy_disk(Scratch& scratch, std::uint64_t bytes, std::uint64_t good_bytes);

// How a lying disk's files read back otherwise than they were written. A first read is one whose
// bytes reach the program: its own where the page cache is not used (Lie_Cache::direct), the one
// that fills the cache where it is.
enum class Lie {
  xor_past,         // every byte at `at` or past it reads back XOR 0xA5 (make_lossy_disk's way)
  flip_first_read,  // the first read of each file that covers byte `at` gives it with a bit
                    // flipped; every later read is right
  keep_first,       // only the first `at` bytes of each file are kept: writes past them are taken
                    // and dropped, reads past them give zeros, the size is as written
  fail_first_read,  // the first read of each file that covers byte `at` fails with EIO, once
};

// Whether a lying disk's kernel page cache stands between the program and the lie.
enum class Lie_Cache {
  direct,  // no: every read meets the lie, as make_lossy_disk's
  cached,  // yes: the whole pages written stay cached, also for a fresh open, and only a read
           // after they were dropped (POSIX_FADV_DONTNEED) meets the lie
};

// A disk of exactly `bytes` bytes of file space (a multiple of 4096) whose files lie as `lie` says,
// at byte `at`; otherwise as make_lossy_disk's, served by the same daemon, ended by Scratch.
Disk make_lying_disk(Scratch& scratch, std::uint64_t bytes, Lie lie, std::uint64_t at,
                     Lie_Cache cache = Lie_Cache::direct);

// Bytes written to a loop-device disk (ext2, ext4, FAT, exFAT) that its medium has not got yet:
// the dirty and under-writeback pages the kernel charges to the disk's loop device (the debugfs
// statistics of its backing device). On ext2/ext4/FAT these are the volume's own file pages; on
// exFAT the pages the FUSE daemon wrote to the device. Counted per CPU and summed lazily by the
// kernel, so off by up to dirty_count_slack(). Needs debugfs, which it mounts privately if need be.
std::uint64_t device_dirty_bytes(const Disk& disk);

// device_dirty_bytes and, on a volume served by FUSE from its loop device (exFAT), the dirty and
// under-writeback pages of the volume's own files that the daemon has not taken yet: all that was
// written to the disk and has not reached its medium. Off by up to twice dirty_count_slack().
std::uint64_t volume_dirty_bytes(const Disk& disk);

// How far device_dirty_bytes may be off: for each of its two counts, the kernel's per-CPU batch
// times the number of CPUs (5 MiB on 16 CPUs).
std::uint64_t dirty_count_slack();

// What the disk would hold if pulled out now: a copy of its medium (a loop-device disk's image,
// holding what reached the device and nothing still cached above it), mounted read-only as a
// disk of its own after the journal replay a real mount would do, for a test to read its files.
Disk pulled_copy(Scratch& scratch, const Disk& disk);

// A folder standing for a disk drive, bound to a drive letter for the program.
struct Drive {
  char letter = 'A';
  std::filesystem::path dir;  // empty folder when no disk is in
  bool loaded = false;        // a disk is in
};

// A new, empty drive for `letter` under the scratch folder.
Drive make_drive(Scratch& scratch, char letter);

// Puts the disk in the (empty) drive: its store appears at drive.dir, writable.
void insert(Drive& drive, const Disk& disk);

// Takes the disk out: afterwards drive.dir is an empty folder and not a mount point.
void eject(Drive& drive);

// Takes the disk out as a user's unmount does, which the kernel refuses while anything holds a
// file or folder open on it: false, the disk still in, when it is busy.
bool eject_unless_busy(Drive& drive);

// Takes out whatever disk is in the drive (if any), then puts `disk` in.
void change_disk(Drive& drive, const Disk& disk);

// Sets or clears the write protection of the disk in the drive (writes then fail with EROFS).
void write_protect(Drive& drive, bool on);

// A folder such as /media/USER, where a desktop mounts each stick it sees in a folder of the
// stick's own label; bound to a drive letter, it stands for a drive.
struct Media_Folder {
  char letter = 'A';
  std::filesystem::path dir;
};

// A new, empty media folder for `letter` under the scratch folder.
Media_Folder make_media_folder(Scratch& scratch, char letter);

// Mounts the disk at a new folder named `label` in the media folder, as an automounter does;
// gives that mount point.
std::filesystem::path plug(const Media_Folder& media, const Disk& disk, const std::string& label);

// Unmounts what `plug` mounted at `point` and removes the folder, as an automounter does.
void unplug(const std::filesystem::path& point);

// The desktop's media folders, /media/USER or /run/media/USER, in the test's private namespace: a
// tmpfs is mounted over /media (or over /run, for /run/media) while this lives, so that nothing of
// the host's own shows there and nothing is made on the host, and the users' folders are made in
// it. Their sticks are plugged with plug().
struct Desktop_Media {
  Desktop_Media(bool under_run, const std::vector<std::string>& users);
  ~Desktop_Media();
  Desktop_Media(const Desktop_Media&) = delete;
  Desktop_Media& operator=(const Desktop_Media&) = delete;
  // The media folder of `user`, standing for drive A.
  Media_Folder folder(const std::string& user) const { return Media_Folder{'A', top_ / user}; }

 private:
  std::filesystem::path top_;  // /media or /run/media
  std::filesystem::path mounted_;
};

// The name of the user the program runs as (its real user id), as the system's users list it.
std::string user_name();

// {"VORN_DRIVE_A", dir} for a media folder.
std::pair<std::string, std::string> drive_env(const Media_Folder& media);

// The environment pair that tells the program where the drive is: {"VORN_DRIVE_A", dir}.
std::pair<std::string, std::string> drive_env(const Drive& drive);

// True when `path` is itself a mount point in this namespace.
bool is_mount_point(const std::filesystem::path& path);

// Free bytes an ordinary user may still write on the volume holding `path` (statvfs).
std::uint64_t free_bytes(const std::filesystem::path& path);

// `bytes` bytes of a pattern drawn from `seed`: never long runs of zeros, and different seeds or
// offsets give different bytes, so a misplaced, dropped or repeated block shows.
std::string pattern_bytes(std::uint64_t bytes, std::uint32_t seed = 1);

// Writes a file of `bytes` pattern bytes (see pattern_bytes).
void make_pattern_file(const std::filesystem::path& path, std::uint64_t bytes,
                       std::uint32_t seed = 1);

// Writes a sparse file of `bytes` bytes: its first `head` bytes are the test pattern (see
// pattern_bytes), the rest a hole that reads as zeros and costs no space.
void make_sparse_file(const std::filesystem::path& path, std::uint64_t bytes,
                      std::uint64_t head = 0);

// Overwrites the bytes of an existing file at `offset` with `data`, leaving the rest as it is.
void write_at(const std::filesystem::path& path, std::uint64_t offset, std::string_view data);

// Writes `data` as the whole content of the file.
void write_file(const std::filesystem::path& path, std::string_view data);

// The whole content of a file.
std::string read_file(const std::filesystem::path& path);

// The names of the entries of a folder (not recursive), sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);

// Success when the parts laid end to end are, byte for byte, the file `whole`; otherwise says
// where the first difference is. Reads a chunk at a time, so the files may be of any size.
::testing::AssertionResult files_concatenate_to(const std::vector<std::filesystem::path>& parts,
                                                const std::filesystem::path& whole);

}  // namespace harness
