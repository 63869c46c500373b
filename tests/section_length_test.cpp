// Section lengths: the free space or the bytes left, whichever is smaller.
#include <gtest/gtest.h>

#include "transfer/spanning.h"

namespace {

TEST(SectionLength, IsTheFreeSpaceOrTheBytesLeftWhicheverIsSmaller) {
  constexpr int64_t Big = int64_t{5} << 30;  // above 4 GiB
  struct Case {
    int64_t Left, Free, Length;
  } const Cases[] = {
      {10000, 4500, 4500},
      {5500, 4500, 4500},
      {1000, 4500, 1000},
      {4500, 4500, 4500},
      {0, 4500, 0},
      {10000, 0, 0},
      {Big, 1 << 20, 1 << 20},
      {Big, Big + 1, Big},
      // A free space that could not be measured makes an empty section, never
      // a negative count.
      {10000, -1, 0},
      {0, -1, 0},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(Section_Length(C.Left, C.Free), C.Length) << C.Left << " " << C.Free;
}

}  // namespace
