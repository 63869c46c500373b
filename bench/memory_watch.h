// What a copy leaves in memory: peaks of dirty pages, and the share of a file in the page cache.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/harness/volumes.h"

namespace bench {

// Peaks of dirty and writeback memory above the level just before the sampling began, in KiB.
struct Dirty_Peaks {
  double machine_kib = 0;  // Dirty + Writeback of /proc/meminfo: other programs' writes show too
  double medium_kib = 0;   // the medium's own (harness::volume_dirty_bytes); 0 without one
};

// Samples dirty memory every 20 ms on a thread of its own, from its making to stop().
class Dirty_Sampler {
 public:
  // Samples the machine's figures, and those of `medium` when it is on a loop device.
  explicit Dirty_Sampler(const harness::Disk* medium);
  ~Dirty_Sampler();
  Dirty_Sampler(const Dirty_Sampler&) = delete;
  Dirty_Sampler& operator=(const Dirty_Sampler&) = delete;
  // Ends the sampling and gives the peaks.
  Dirty_Peaks stop();

 private:
  const harness::Disk* medium_;
  std::uint64_t idle_machine_ = 0, idle_medium_ = 0;
  std::atomic<std::uint64_t> top_machine_{0}, top_medium_{0};
  std::atomic<bool> sampling_{true};
  std::thread thread_;
};

// The share of the file in the page cache, in percent.
double cached_percent(const std::filesystem::path& file);

// Drops the file from the page cache, and the medium's device with it when there is one (a FUSE
// server reads through the device's cache), so that the next read comes from the medium.
void drop_cached(const std::filesystem::path& file, const harness::Disk* medium);

}  // namespace bench
