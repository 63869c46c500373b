// The settings of one bench run that every case reads.
#pragma once

#include <cstdint>
#include <filesystem>

#include "bench/media.h"

namespace bench {

struct Setup {
  std::filesystem::path vorn;             // the program measured
  std::filesystem::path bare_copy;        // the bare 4096-byte read/write loop
  std::filesystem::path parity_speed;     // the timing of the program's parity arithmetic
  std::filesystem::path digest_speed;     // the timing of the program's digest
  std::filesystem::path source;           // random bytes, on the bench's tmpfs
  std::uint64_t source_bytes = 0;         // its size
  std::uint64_t slower_source_bytes = 0;  // what a split to the slower stick copies
  std::filesystem::path work;             // a folder on the bench's tmpfs for the cases' files
  std::filesystem::path log;              // where the tools' standard error goes
  int rounds = 0;                         // timed rounds on tmpfs and the loop disk
  int stick_rounds = 0;                   // timed rounds on a slow stick, where one takes minutes
  int section_rounds = 0;                 // joins of many small sections and of one big one
  bool full = false;                      // every tool on the sticks, not only the quick set's
  Media_Settings media;                   // what the loop devices are made of
  // The size as the report says it: "1 GiB", "256 MiB".
  std::string size_text() const;
};

}  // namespace bench
