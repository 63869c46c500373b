// The speed of the program's own digest (SHA-256, as the copy adds its parts) on one thread, and
// on two at once as a split over several disks takes two, for the bench to set beside a copy.
//
// Prints one line per count of threads, "THREADS BYTES SECONDS": the bytes each thread added to a
// digest of its own in the best of the repeats, and the time the slowest thread of it took. Each
// thread adds the same part of 128 KiB in memory over and over, so the time is the digest's alone.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/sha256.h"

namespace {

// As the copy's part buffers.
constexpr std::size_t part_bytes = std::size_t{128} * 1024;

// The seconds one thread takes to add `parts` parts; negative when the library failed.
double hash_seconds(const std::vector<unsigned char>& part, std::size_t parts) {
  Sha256 digest;
  if (!Sha256_Start(digest)) return -1;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < parts; ++i)
    if (!Sha256_Add(digest, part.data(), part.size())) return -1;
  Sha256_Digest d;
  if (!Sha256_Finish(digest, d)) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double best_seconds(int threads, std::size_t parts, int repeats) {
  std::vector<std::vector<unsigned char>> parts_of(static_cast<std::size_t>(threads),
                                                   std::vector<unsigned char>(part_bytes));
  std::uint32_t seed = 12345;
  for (auto& part : parts_of)
    for (unsigned char& byte : part) {
      seed = seed * 1103515245 + 12345;
      byte = static_cast<unsigned char>(seed >> 16);
    }
  double best = 1e9;
  for (int repeat = 0; repeat < repeats; ++repeat) {
    std::vector<double> took(static_cast<std::size_t>(threads));
    std::vector<std::thread> running;
    running.reserve(took.size());
    for (std::size_t t = 0; t < took.size(); ++t)
      running.emplace_back([&, t] { took[t] = hash_seconds(parts_of[t], parts); });
    for (std::thread& thread : running) thread.join();
    if (*std::min_element(took.begin(), took.end()) < 0) return -1;
    best = std::min(best, *std::max_element(took.begin(), took.end()));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // The bytes each thread hashes, in MiB: 1024 by default.
  const long mib = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1024;
  if (mib < 1) {
    std::fprintf(stderr, "usage: digest_speed [MIB]\n");
    return 2;
  }
  const std::size_t parts = static_cast<std::size_t>(mib) * 1024 * 1024 / part_bytes;
  for (const int threads : {1, 2}) {
    const double seconds = best_seconds(threads, parts, 5);
    if (seconds < 0) {
      std::fprintf(stderr, "digest_speed: the library gave no digest\n");
      return 1;
    }
    std::printf("%d %zu %.6f\n", threads, parts * part_bytes, seconds);
  }
  return 0;
}
