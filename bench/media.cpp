// The media the bench copies to, the slow stick's throttle, and a device's read and write counters.
#include "bench/media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "bench/figures.h"
#include "bench/tool_runs.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

constexpr double mib = 1024.0 * 1024.0;

// A folder of the block I/O controller that can throttle a device: {"v2", DIR} where cgroup v2
// has the io controller and the memory one (without which the writeback of cached writes is
// not charged to the cgroup), {"v1", DIR} where the v1 blkio controller is mounted, or nothing.
std::pair<std::string, fs::path> throttle_folder() {
  for (const fs::path dir : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
    std::ifstream in(dir / "cgroup.controllers");
    bool io = false, memory = false;
    for (std::string name; in >> name;) {
      io = io || name == "io";
      memory = memory || name == "memory";
    }
    if (io && memory) return {"v2", dir};
  }
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, point, word;
    fields >> id >> parent >> numbers >> root >> point;
    while (fields >> word && word != "-") {
    }
    std::string type, source, options;
    fields >> type >> source >> options;
    if (type == "cgroup" && ("," + options + ",").find(",blkio,") != std::string::npos &&
        access((fs::path(point) / "blkio.throttle.write_bps_device").c_str(), W_OK) == 0)
      return {"v1", point};
  }
  return {};
}

void write_text(const fs::path& file, const std::string& text) {
  std::ofstream out(file);
  out << text << std::flush;
  if (!out) throw std::runtime_error("cannot write \"" + text + "\" to " + file.string());
}

std::string device_numbers(const std::string& device) {
  struct stat info {};
  if (stat(device.c_str(), &info) != 0)
    throw std::runtime_error("stat " + device + ": " + std::strerror(errno));
  return std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
}

// The cgroup v2 folder this process is in, under the controller's root.
std::string own_cgroup() {
  std::ifstream in("/proc/self/cgroup");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("0::")) return line.substr(3);
  return "/";
}

double free_mib(const fs::path& folder) {
  struct statvfs info {};
  if (statvfs(folder.c_str(), &info) != 0) return 0;
  return static_cast<double>(info.f_bavail) * static_cast<double>(info.f_frsize) / mib;
}

// Room for the one section, the file system's own blocks, and no more.
std::uint64_t stick_bytes(std::uint64_t source_bytes) {
  return source_bytes + source_bytes / 4 + std::uint64_t{64} * 1024 * 1024;
}

// What the recovery stick of a set has free beyond the others, for the recovery section's chunk
// digests and what the volume spends of its own.
std::uint64_t recovery_room(std::uint64_t source_bytes) {
  return source_bytes / set_sections / 8;
}

// A stick of a set: its free space and room for the file system, which a fill then takes down to
// the free space.
std::uint64_t set_stick_bytes(std::uint64_t source_bytes) {
  return stick_bytes(set_stick_free_bytes(source_bytes) + recovery_room(source_bytes));
}

// Takes the free space of the folder's volume down to `bytes`, as root counts it, with a file
// whose blocks are allocated and never written (fallocate), so that the medium writes none of it.
void leave_free(const fs::path& folder, std::uint64_t bytes) {
  const fs::path fill = folder / "fill.bin";
  const int fd = open(fill.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + fill.string());
  // A second pass takes what the fill's own extent blocks gave back or took.
  for (int pass = 0; pass < 3; ++pass) {
    struct statvfs info {};
    if (fstatvfs(fd, &info) != 0) break;
    const std::uint64_t free = static_cast<std::uint64_t>(info.f_bfree) * info.f_frsize;
    if (free <= bytes + info.f_frsize) break;
    struct stat now {};
    fstat(fd, &now);
    if (fallocate(fd, 0, now.st_size, static_cast<off_t>(free - bytes)) != 0) {
      close(fd);
      throw std::runtime_error("cannot allocate the fill of " + folder.string() + ": " +
                               std::strerror(errno));
    }
  }
  fsync(fd);
  syncfs(fd);
  close(fd);
}

// The section and the joined file beside it, in a sparse image.
constexpr std::uint64_t loop_disk_bytes = 3ULL << 30;

}  // namespace

std::uint64_t set_stick_free_bytes(std::uint64_t source_bytes) {
  // A small ext4 volume takes some 5 % less than it says is free (its own blocks for a large
  // file); a tenth more keeps each section above a quarter.
  const std::uint64_t quarter = source_bytes / set_sections;
  return quarter + quarter / 10;
}

// Throttles devices: on cgroup v2 the bench moves into a cgroup of its own with the devices'
// limits, and back again when it goes; on v1 the rules of the root cgroup, where the bench and
// the kernel's writeback are, are set for each device and set back to none.
struct Place::Throttle {
  std::string kind;
  fs::path dir;
  std::vector<std::string> devices;  // their numbers, "7:3"
  std::string home;

  explicit Throttle(const std::pair<std::string, fs::path>& where)
      : kind(where.first), dir(where.second) {}
  void add(const std::string& device, double write_rate, double read_rate) {
    const std::string numbers = device_numbers(device);
    const auto write_bps = static_cast<std::uint64_t>(write_rate * mib);
    const auto read_bps = static_cast<std::uint64_t>(read_rate * mib);
    if (kind == "v2") {
      if (devices.empty()) {
        home = own_cgroup();
        write_text(dir / "cgroup.subtree_control", "+io +memory");
        fs::create_directories(own());
        write_text(own() / "cgroup.procs", std::to_string(getpid()));
      }
      write_text(own() / "io.max", numbers + " rbps=" + std::to_string(read_bps) +
                                       " wbps=" + std::to_string(write_bps));
    } else {
      write_text(dir / "blkio.throttle.write_bps_device",
                 numbers + " " + std::to_string(write_bps));
      write_text(dir / "blkio.throttle.read_bps_device", numbers + " " + std::to_string(read_bps));
    }
    devices.push_back(numbers);
  }
  ~Throttle() {
    try {
      if (kind == "v2" && !devices.empty()) {
        write_text(dir / home.substr(1) / "cgroup.procs", std::to_string(getpid()));
        rmdir(own().c_str());
      } else if (kind == "v1") {
        for (const std::string& numbers : devices) {
          write_text(dir / "blkio.throttle.write_bps_device", numbers + " 0");
          write_text(dir / "blkio.throttle.read_bps_device", numbers + " 0");
        }
      }
    } catch (const std::exception&) {
      // Nothing better can be done on the way out; the rule goes with the device on v1.
    }
  }
  fs::path own() const { return dir / ("vorn-bench." + std::to_string(getpid())); }
};

Place::Place() = default;

Place::~Place() {
  if (drive && drive->loaded) harness::eject(*drive);
  throttle.reset();
}

harness::Drive& drive_of(Place& place) {
  if (!place.drive)
    place.drive = std::make_unique<harness::Drive>(harness::make_drive(place.scratch, 'A'));
  if (place.drive->loaded) harness::eject(*place.drive);
  return *place.drive;
}

std::string medium_name(Medium_Kind kind) {
  switch (kind) {
    case Medium_Kind::tmpfs:
      return "the tmpfs";
    case Medium_Kind::loop_disk:
      return "the ext4 loop disk";
    case Medium_Kind::ext4_stick:
      return "the ext4 stick";
    case Medium_Kind::exfat_stick:
      return "the exFAT stick";
    case Medium_Kind::ext4_sticks:
      return "the set of ext4 sticks";
    case Medium_Kind::slower_stick:
      return "the slower ext4 stick";
  }
  return "a medium";
}

std::string unavailable_reason(Medium_Kind kind, const Media_Settings& settings) {
  if (kind == Medium_Kind::tmpfs) return {};
  if (geteuid() != 0) return "it needs root, for loop devices and mounts";
  std::string why = kind == Medium_Kind::exfat_stick ? harness::exfat_unavailable_reason()
                                                     : harness::ext4_unavailable_reason();
  if (!why.empty()) return why;
  const fs::path& folder = settings.disk_folder;
  if (!fs::is_directory(folder) || access(folder.c_str(), W_OK) != 0)
    return folder.string() + " (VORN_BENCH_DISK) is not a writable folder";
  // A backing file in memory would make the loop device as fast as memory.
  if (const std::string type = file_system_of(folder); type == "tmpfs" || type == "ramfs")
    return folder.string() + " (VORN_BENCH_DISK) is on " + type + ", not on a disk";
  const std::uint64_t bytes =
      kind == Medium_Kind::loop_disk      ? 2 * settings.source_bytes
      : kind == Medium_Kind::ext4_sticks  ? set_sticks * set_stick_bytes(settings.source_bytes)
      : kind == Medium_Kind::slower_stick ? stick_bytes(settings.slower_source_bytes)
                                          : stick_bytes(settings.source_bytes);
  const double needed = static_cast<double>(bytes) / mib + 512;
  if (free_mib(folder) < needed)
    return folder.string() + " (VORN_BENCH_DISK) has less than " + fixed(needed, 0) + " MiB free";
  if (kind != Medium_Kind::loop_disk && throttle_folder().first.empty())
    return "no block I/O controller can throttle a device here (cgroup v2 io, or v1 blkio)";
  return {};
}

Counters device_counters(const std::string& device) {
  const fs::path stat = fs::path("/sys/block") / fs::path(device).filename() / "stat";
  std::ifstream in(stat);
  double read_ios, read_merges, read_sectors, read_ticks, write_ios, write_merges, write_sectors;
  if (!(in >> read_ios >> read_merges >> read_sectors >> read_ticks >> write_ios >> write_merges >>
        write_sectors))
    throw std::runtime_error("cannot read " + stat.string());
  // The kernel counts in sectors of 512 bytes, whatever the device's own.
  return {read_sectors * 512 / mib, write_sectors * 512 / mib};
}

Counters operator-(const Counters& after, const Counters& before) {
  return {after.read_mib - before.read_mib, after.written_mib - before.written_mib};
}

std::unique_ptr<Place> make_place(Medium_Kind kind, const Media_Settings& settings) {
  auto place = std::make_unique<Place>();
  harness::Scratch& scratch = place->scratch;
  place->kind = kind;
  const std::string kept_on = file_system_of(settings.disk_folder);
  harness::Medium medium;
  medium.image_folder = settings.disk_folder;
  medium.direct_io = true;
  if (kind == Medium_Kind::loop_disk) {
    place->disk = harness::make_medium_disk(scratch, "ext4", loop_disk_bytes, medium);
    place->text = "ext4 on a 3 GiB sparse image file (kept on " + kept_on +
                  "), through a loop device with direct I/O";
    return place;
  }
  const auto where = throttle_folder();
  place->throttle_kind = where.first;
  place->throttle = std::make_unique<Place::Throttle>(where);
  medium.preallocated = true;
  const bool slower = kind == Medium_Kind::slower_stick;
  place->write_mib_s = slower ? slower_stick_mib_s : stick_write_mib_s;
  place->read_mib_s = slower ? slower_stick_mib_s : stick_read_mib_s;
  const std::uint64_t holds = kind == Medium_Kind::ext4_sticks
                                  ? set_stick_free_bytes(settings.source_bytes)
                              : slower ? settings.slower_source_bytes
                                       : settings.source_bytes;
  const double check_mib = std::min(256.0, static_cast<double>(holds) / mib);
  Stick_Check check;
  medium.before_format = [&](const std::string& device) {
    place->throttle->add(device, place->write_mib_s, place->read_mib_s);
    const fs::path log = scratch.path("check.log");
    const std::string count = std::to_string(static_cast<int>(check_mib / 4));
    check = Stick_Check{};
    check.mib = check_mib;
    check.write_mib_s = check_mib / run_tool({{"dd", "if=/dev/zero", "of=" + device, "bs=4M",
                                               "count=" + count, "oflag=direct", "status=none"},
                                              {}},
                                             log)
                                        .seconds;
    check.read_mib_s = check_mib / run_tool({{"dd", "if=" + device, "of=/dev/null", "bs=4M",
                                              "count=" + count, "iflag=direct", "status=none"},
                                             {}},
                                            log)
                                       .seconds;
    auto near = [](double rate, double goal) { return rate >= 0.85 * goal && rate <= 1.15 * goal; };
    if (!near(check.write_mib_s, place->write_mib_s) || !near(check.read_mib_s, place->read_mib_s))
      throw std::runtime_error("the throttle did not take: the device took direct writes at " +
                               fixed(check.write_mib_s, 1) + " MiB/s and gave direct reads at " +
                               fixed(check.read_mib_s, 1) + " MiB/s");
  };
  const bool exfat = kind == Medium_Kind::exfat_stick;
  const int count = kind == Medium_Kind::ext4_sticks ? set_sticks : 1;
  const std::uint64_t bytes = kind == Medium_Kind::ext4_sticks
                                  ? set_stick_bytes(settings.source_bytes)
                                  : stick_bytes(holds);
  for (int i = 0; i < count; ++i) {
    harness::Disk disk =
        harness::make_medium_disk(scratch, exfat ? "exfat" : "ext4", bytes, medium);
    // The last stick is for a recovery section, a little longer than the longest section.
    if (kind == Medium_Kind::ext4_sticks)
      leave_free(disk.store, set_stick_free_bytes(settings.source_bytes) +
                                 (i == count - 1 ? recovery_room(settings.source_bytes) : 0));
    place->sticks.push_back(disk);
    place->checks.push_back(check);
  }
  place->disk = place->sticks.front();
  place->check = place->checks.front();
  auto rates = [](double rate) { return fixed(rate, 1); };
  std::string checked;
  for (const Stick_Check& c : place->checks)
    checked += (checked.empty() ? "" : ", ") + rates(c.write_mib_s) + " and " + rates(c.read_mib_s);
  place->text = std::string(count > 1 ? std::to_string(count) + " loop devices" : "A loop device") +
                " with direct I/O over a preallocated image of " + std::to_string(bytes >> 20) +
                " MiB (kept on " + kept_on + ")" + (count > 1 ? " each" : "") + ", throttled to " +
                fixed(place->write_mib_s, 0) + " MiB/s for writes and " +
                fixed(place->read_mib_s, 0) + " MiB/s for reads with the block I/O controller (" +
                place->throttle_kind + "), with " +
                (exfat ? "exFAT served through FUSE (exfat-fuse)" : "ext4") +
                (kind == Medium_Kind::ext4_sticks
                     ? ", each left with " +
                           std::to_string(set_stick_free_bytes(settings.source_bytes) >> 10) +
                           " KiB free (the last, for a recovery section, " +
                           std::to_string(recovery_room(settings.source_bytes) >> 10) +
                           " KiB more) by a file allocated and never written"
                     : "") +
                ". Checked on the bare device" + (count > 1 ? "s" : "") +
                " before the file system was made: direct writes and reads of " +
                fixed(check_mib, 0) + " MiB went at " + checked + " MiB/s";
  return place;
}

std::string file_system_of(const fs::path& folder) {
  std::error_code error;
  const fs::path path = fs::canonical(folder, error);
  std::ifstream mounts("/proc/self/mountinfo");
  std::string best_point, best_type = "unknown";
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, point, word;
    fields >> id >> parent >> numbers >> root >> point;
    while (fields >> word && word != "-") {
    }
    std::string type;
    fields >> type;
    const std::string under = point == "/" ? "/" : point + "/";
    if ((path.string() == point || path.string().starts_with(under)) &&
        point.size() >= best_point.size()) {
      best_point = point;
      best_type = type;
    }
  }
  return best_type;
}

}  // namespace bench
