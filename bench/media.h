// The media the bench copies to (tmpfs, an ext4 loop disk, slow sticks) and a device's counters.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/harness/volumes.h"

namespace bench {

// What a case copies to: the bench's tmpfs, an ext4 loop disk, a slow stick (ext4 or exFAT), a
// set of five slow ext4 sticks that a source takes four of, a quarter on each, and one more for a
// recovery section, and a slower ext4 stick.
enum class Medium_Kind { tmpfs, loop_disk, ext4_stick, exfat_stick, ext4_sticks, slower_stick };

// What the report and the progress lines call the medium: "the ext4 stick", ...
std::string medium_name(Medium_Kind kind);

// The slow stick's throttle, in MiB/s.
inline constexpr double stick_write_mib_s = 40;
inline constexpr double stick_read_mib_s = 80;
// The slower stick's, both ways.
inline constexpr double slower_stick_mib_s = 10;

// The sticks of a set (Medium_Kind::ext4_sticks): four take the sections, one more a recovery.
inline constexpr int set_sticks = 5;
inline constexpr int set_sections = 4;

// What the media are made of.
struct Media_Settings {
  std::filesystem::path disk_folder;      // where loop devices' images go: a folder on a real disk
  std::uint64_t source_bytes = 0;         // the copies' size, which a stick is made to hold
  std::uint64_t slower_source_bytes = 0;  // what the slower stick is made to hold
};

// The free space each stick of a set is left with, so that the source takes four of them: a
// quarter of the source and a little more, for the check file and the file system's own blocks;
// the last section is then a little short of a quarter. The recovery stick has more, for a
// recovery section as long as the longest section with its chunks' digests after it.
std::uint64_t set_stick_free_bytes(std::uint64_t source_bytes);

// Why a medium of this kind cannot be had here (no root, a missing tool, no throttle, a disk
// folder in memory or too full); empty when it can.
std::string unavailable_reason(Medium_Kind kind, const Media_Settings& settings);

// The sectors a device has read and written since it was attached (/sys/block/NAME/stat), in MiB.
struct Counters {
  double read_mib = 0;
  double written_mib = 0;
};

// The counters of the device at this path (/dev/loopN).
Counters device_counters(const std::string& device);

// What one copy read from and wrote to the medium: the counters after less those before.
Counters operator-(const Counters& after, const Counters& before);

// Direct writes and reads of the bare stick's device, made before its file system: its rates.
struct Stick_Check {
  double mib = 0;          // how much was written and read
  double write_mib_s = 0;  // the rate of the direct writes
  double read_mib_s = 0;   // the rate of the direct reads
};

// A medium made for the cases that need it; undone (throttle, mount, loop device) when it goes.
struct Place {
  harness::Scratch scratch;  // where its disk is mounted, unmounted when it goes
  Medium_Kind kind = Medium_Kind::tmpfs;
  harness::Disk disk;  // on a loop device but for tmpfs, where it is the bench's own tmpfs
  std::string text;    // what it is, for the report
  std::optional<Stick_Check> check;  // a stick's direct rates, checked before it was formatted
  std::string throttle_kind;         // a stick's block I/O controller: "v1" or "v2"
  double write_mib_s = 0, read_mib_s = 0;  // a stick's throttle
  // A set of sticks (Medium_Kind::ext4_sticks): `disk` and `check` are its first's.
  std::vector<harness::Disk> sticks;
  std::vector<Stick_Check> checks;
  // Drive A:, for the cases that change disks in it; made at the first ask (drive_of).
  std::unique_ptr<harness::Drive> drive;
  Place();
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  ~Place();
  // The throttle, when the stick has one; undone before the disk goes.
  struct Throttle;
  std::unique_ptr<Throttle> throttle;
};

// The place's drive A:, made at the first ask, empty.
harness::Drive& drive_of(Place& place);

// Makes a loop-device medium of this kind (not tmpfs); throws with the reason when it cannot, a
// throttle that does not take included.
std::unique_ptr<Place> make_place(Medium_Kind kind, const Media_Settings& settings);

// The file system of the folder: "ext4", "tmpfs", ...
std::string file_system_of(const std::filesystem::path& folder);

}  // namespace bench
