// Write-behind on a stick served through FUSE, through the real program: the section goes to the
// medium step by step, not into memory to wait for its close.
#include "platform/write_behind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

#include "tests/harness/pty_session.h"
#include "tests/harness/volumes.h"
#include "tests/harness/vorn_runs.h"

namespace {

using namespace harness;
namespace fs = std::filesystem;

// exFAT through FUSE writes through its daemon, so asking the kernel to start a file's writeout
// does nothing there; the program flushes each step instead. While a section of eight of the
// largest steps (32 MiB) is written, no more than about two of them are waiting in memory.
TEST(WriteBehind, AnExfatStickHoldsAboutTwoStepsInMemoryWhileASectionIsWritten) {
  REQUIRE_EXFAT_DISKS();
  constexpr std::uint64_t MiB = 1 << 20, section = 256 * MiB, two_steps = 64 * MiB;
  Scratch scratch;
  const Disk stick = make_exfat_disk(scratch, section + 64 * MiB);
  make_sparse_file(scratch.path("big.bin"), section, 4096);
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> peak{0};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max<std::uint64_t>(peak, device_dirty_bytes(stick));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });

  Pty_Session s;
  ASSERT_TRUE(start(s, vorn_options(scratch.root, {"big.bin", stick.store.string()})));
  const Exit_Status status = wait_exit(s, std::chrono::seconds(120));
  done = true;
  sampler.join();
  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_EQ(fs::file_size(stick.store / "VORN1.SUB"), section);
  EXPECT_LE(peak, two_steps + dirty_count_slack())
      << "peak dirty " << peak / MiB << " MiB while the section was written";
}

}  // namespace
