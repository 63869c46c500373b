// Block transfer: the partial block's count is checked before any byte moves.
// (The fatal report itself goes to standard output, which death tests do not
// read; the exit status carries the error number.)
#include "transfer/block_transfer.h"

#include <gtest/gtest.h>

#include "platform/io_check.h"

namespace {

// Copies a partial block of Count bytes between closed files: any read or
// write of them would leave 103, so an exit with another number proves that
// nothing was read or written first.
int64_t Pad_Between_Closed_Files(int64_t Count) {
  Span_File Source;
  Span_File Target;
  Buf_Type Buffer;
  return Pad_Remainder(Source, Target, Buffer, Count);
}

TEST(BlockTransfer, APartialBlockOfZeroBytesTouchesNeitherFile) {
  EXPECT_EQ(Pad_Between_Closed_Files(0), 0);
  EXPECT_EQ(InOutRes, 0);
}

TEST(BlockTransfer, APartialBlockLargerThanTheBufferEndsTheRunWithError201) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int64_t Count : {Block_Size + 1, int64_t{65535}, int64_t{-1}})
    EXPECT_EXIT(Pad_Between_Closed_Files(Count), ::testing::ExitedWithCode(201), "") << Count;
  // A whole block is the most it may hold: that passes the check and then
  // fails on the closed source.
  EXPECT_EXIT(Pad_Between_Closed_Files(Block_Size), ::testing::ExitedWithCode(103), "");
}

}  // namespace
