// The media the bench copies to, the slow stick's throttle, and a device's read and write counters.
#include "bench/media.h"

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
  return source_bytes + source_bytes / 4 + 64 * 1024 * 1024;
}

// The section and the joined file beside it, in a sparse image.
constexpr std::uint64_t loop_disk_bytes = 3ULL << 30;

}  // namespace

// Throttles one device: on cgroup v2 the bench moves into a cgroup of its own with the device's
// limits, and back again when it goes; on v1 the rules of the root cgroup, where the bench and
// the kernel's writeback are, are set for the device and set back to none.
struct Place::Throttle {
  std::string kind;
  fs::path dir;
  std::string numbers;
  std::string home;

  Throttle(const std::string& device, std::pair<std::string, fs::path> where)
      : kind(where.first), dir(where.second), numbers(device_numbers(device)) {
    const auto write_bps = static_cast<std::uint64_t>(stick_write_mib_s * mib);
    const auto read_bps = static_cast<std::uint64_t>(stick_read_mib_s * mib);
    if (kind == "v2") {
      home = own_cgroup();
      write_text(dir / "cgroup.subtree_control", "+io +memory");
      fs::create_directories(own());
      write_text(own() / "io.max", numbers + " rbps=" + std::to_string(read_bps) +
                                       " wbps=" + std::to_string(write_bps));
      write_text(own() / "cgroup.procs", std::to_string(getpid()));
    } else {
      write_text(dir / "blkio.throttle.write_bps_device",
                 numbers + " " + std::to_string(write_bps));
      write_text(dir / "blkio.throttle.read_bps_device", numbers + " " + std::to_string(read_bps));
    }
  }
  ~Throttle() {
    try {
      if (kind == "v2") {
        write_text(dir / home.substr(1) / "cgroup.procs", std::to_string(getpid()));
        rmdir(own().c_str());
      } else {
        write_text(dir / "blkio.throttle.write_bps_device", numbers + " 0");
        write_text(dir / "blkio.throttle.read_bps_device", numbers + " 0");
      }
    } catch (const std::exception&) {
      // Nothing better can be done on the way out; the rule goes with the device on v1.
    }
  }
  fs::path own() const { return dir / ("vorn-bench." + std::to_string(getpid())); }
};

Place::Place() = default;

Place::~Place() {
  throttle.reset();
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
  }
  return "a medium";
}

std::string unavailable_reason(Medium_Kind kind, const Media_Settings& settings) {
  if (kind == Medium_Kind::tmpfs) return {};
  if (geteuid() != 0) return "it needs root, for loop devices and mounts";
  const std::string why = kind == Medium_Kind::exfat_stick ? harness::exfat_unavailable_reason()
                                                           : harness::ext4_unavailable_reason();
  if (!why.empty()) return why;
  const fs::path& folder = settings.disk_folder;
  if (!fs::is_directory(folder) || access(folder.c_str(), W_OK) != 0)
    return folder.string() + " (VORN_BENCH_DISK) is not a writable folder";
  // A backing file in memory would make the loop device as fast as memory.
  if (const std::string type = file_system_of(folder); type == "tmpfs" || type == "ramfs")
    return folder.string() + " (VORN_BENCH_DISK) is on " + type + ", not on a disk";
  const double needed =
      static_cast<double>(kind == Medium_Kind::loop_disk ? 2 * settings.source_bytes
                                                         : stick_bytes(settings.source_bytes)) /
          mib +
      512;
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
  medium.preallocated = true;
  const double check_mib = std::min(256.0, static_cast<double>(settings.source_bytes) / mib);
  medium.before_format = [&](const std::string& device) {
    place->throttle = std::make_unique<Place::Throttle>(device, where);
    const fs::path log = scratch.path("check.log");
    const std::string count = std::to_string(static_cast<int>(check_mib / 4));
    Stick_Check check;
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
    if (!near(check.write_mib_s, stick_write_mib_s) || !near(check.read_mib_s, stick_read_mib_s))
      throw std::runtime_error("the throttle did not take: the device took direct writes at " +
                               fixed(check.write_mib_s, 1) + " MiB/s and gave direct reads at " +
                               fixed(check.read_mib_s, 1) + " MiB/s");
    place->check = check;
  };
  const std::uint64_t bytes = stick_bytes(settings.source_bytes);
  const bool exfat = kind == Medium_Kind::exfat_stick;
  place->disk = harness::make_medium_disk(scratch, exfat ? "exfat" : "ext4", bytes, medium);
  place->text =
      "A loop device with direct I/O over a preallocated image of " + std::to_string(bytes >> 20) +
      " MiB (kept on " + kept_on + "), throttled to " + fixed(stick_write_mib_s, 0) +
      " MiB/s for writes and " + fixed(stick_read_mib_s, 0) +
      " MiB/s for reads with the block I/O controller (" + place->throttle_kind + "), with " +
      (exfat ? "exFAT served through FUSE (exfat-fuse)" : "ext4") +
      ". Checked on the bare device before the file system was made: direct writes of " +
      fixed(place->check->mib, 0) + " MiB went at " + fixed(place->check->write_mib_s, 1) +
      " MiB/s, direct reads at " + fixed(place->check->read_mib_s, 1) + " MiB/s";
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
