// The test harness's failures, turned into the bench's errors.
#include "bench/harness_failures.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace bench {
namespace {

struct Kept {
  testing::TestPartResultArray failures;
  testing::ScopedFakeTestPartResultReporter reporter{
      testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures};
  int told = 0;
};

// Never destroyed: its reporter would be taken out at exit after the harness's test framework,
// which it is put into, is gone.
Kept*& kept() {
  static Kept* the_kept = nullptr;
  return the_kept;
}

}  // namespace

void keep_harness_failures() {
  if (!kept()) kept() = new Kept;
}

void harness_failed(const std::string& what) {
  std::string text = what;
  if (Kept* k = kept()) {
    for (; k->told < k->failures.size(); ++k->told)
      text += "\n" + std::string(k->failures.GetTestPartResult(k->told).message());
  }
  throw std::runtime_error(text);
}

}  // namespace bench
