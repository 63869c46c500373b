// Check sums in-process: the CRC-64 that tells whether a medium gave back what went out to it.
#include "platform/check_sum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

// The sum is the common CRC-64 (as xz uses), so that it may be had of a file by other means, and
// taking it a piece at a time gives the sum of the whole, as a copy takes it of its parts while
// the read-back takes it of other pieces; one changed bit changes it.
TEST(CheckSum, IsTheCrc64OfXzTakenInAnyPiecesAndChangesWithOneBit) {
  const std::string check = "123456789";
  EXPECT_EQ(Check_Sum(0, check.data(), check.size()), UINT64_C(0x995dc9bbdf1939fa));
  std::string bytes(300000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  const uint64_t whole = Check_Sum(0, bytes.data(), bytes.size());
  for (const size_t piece : {size_t{1}, size_t{4096}, size_t{131072}}) {
    uint64_t sum = 0;
    for (size_t at = 0; at < bytes.size(); at += piece)
      sum = Check_Sum(sum, bytes.data() + at, std::min(piece, bytes.size() - at));
    EXPECT_EQ(sum, whole) << "in pieces of " << piece;
  }
  bytes[200000] = static_cast<char>(bytes[200000] ^ 4);
  EXPECT_NE(Check_Sum(0, bytes.data(), bytes.size()), whole);
}

}  // namespace
