// What a copy leaves in memory: peaks of dirty pages, and the share of a file in the page cache.
#include "bench/memory_watch.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace bench {
namespace {

namespace fs = std::filesystem;

// Dirty plus Writeback of the whole machine, in bytes.
std::uint64_t machine_dirty() {
  std::ifstream in("/proc/meminfo");
  std::string name, unit;
  std::uint64_t value = 0, kib = 0;
  // Taking the rest of each line, unit or not, leaves the next read at a name. Dirty at 300 kB and
  // Writeback at 20 kB add up to 320.
  while (in >> name >> value) {
    std::getline(in, unit);
    if (name == "Dirty:" || name == "Writeback:") kib += value;
  }
  return kib * 1024;
}

// A null medium or one without a device counts as 0, so its peak stays 0 as well.
std::uint64_t medium_dirty(const harness::Disk* medium) {
  return medium != nullptr && !medium->device.empty() ? harness::volume_dirty_bytes(*medium) : 0;
}

// The compare and the store are two steps, which is enough because only the sampling thread raises
// a top once it runs.
void raise_to(std::atomic<std::uint64_t>& top, std::uint64_t value) {
  if (value > top) top = value;
}

// In KiB. The values are unsigned, so a top below idle would wrap without the test; 12288 over an
// idle 4096 gives 8.
double above(std::uint64_t top, std::uint64_t idle) {
  return top > idle ? static_cast<double>(top - idle) / 1024 : 0;
}

}  // namespace

Dirty_Sampler::Dirty_Sampler(const harness::Disk* medium) : medium_(medium) {
  idle_machine_ = machine_dirty();
  idle_medium_ = medium_dirty(medium_);
  top_machine_ = idle_machine_;
  top_medium_ = idle_medium_;
  // The signals that end the bench go to the thread that waits for the tool.
  sigset_t ending, saved;
  sigemptyset(&ending);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, signal);
  // A new thread inherits its creator's signal mask, so the block must come before the thread
  // starts and be lifted only after.
  pthread_sigmask(SIG_BLOCK, &ending, &saved);
  thread_ = std::thread([this] {
    while (sampling_) {
      raise_to(top_machine_, machine_dirty());
      raise_to(top_medium_, medium_dirty(medium_));
      // A peak that comes and goes between two samples is not seen.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

Dirty_Sampler::~Dirty_Sampler() {
  sampling_ = false;
  if (thread_.joinable()) thread_.join();
}

Dirty_Peaks Dirty_Sampler::stop() {
  sampling_ = false;
  // The join comes before the tops are read, so that no sample can still change them; the
  // destructor then finds nothing to join.
  if (thread_.joinable()) thread_.join();
  return {above(top_machine_, idle_machine_), above(top_medium_, idle_medium_)};
}

double cached_percent(const fs::path& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("open " + file.string() + ": " + std::strerror(errno));
  const auto size = static_cast<std::size_t>(lseek(fd, 0, SEEK_END));
  // An empty file cannot be mapped, and its page count of 0 would be divided by below.
  if (size == 0) {
    close(fd);
    return 0;
  }
  // A mapping that is never touched reads nothing; mincore only tells which pages are cached.
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED)
    throw std::runtime_error("mmap " + file.string() + ": " + std::strerror(errno));
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // One byte per page, a partial last page included: 10000 bytes in pages of 4096 take 3.
  std::vector<unsigned char> resident((size + page - 1) / page);
  const int got = mincore(map, size, resident.data());
  // Saved because munmap may change errno before the error is reported.
  const int saved = errno;
  munmap(map, size);
  if (got != 0) throw std::runtime_error("mincore " + file.string() + ": " + std::strerror(saved));
  std::size_t cached = 0;
  for (const unsigned char pages : resident) cached += pages & 1;
  return 100.0 * static_cast<double>(cached) / static_cast<double>(resident.size());
}

void drop_cached(const fs::path& file, const harness::Disk* medium) {
  auto drop = [](const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("open " + path + ": " + std::strerror(errno));
    // A length of 0 means to the end of the file. Dirty pages are not dropped, so they must have
    // been written back before.
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
  };
  drop(file.string());
  // The block device has cached pages of its own, apart from the file's.
  if (medium != nullptr && !medium->device.empty()) drop(medium->device);
}

}  // namespace bench
