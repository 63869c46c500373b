// Block transfer: runs of whole blocks and a partial block, in the kernel or through the buffer
// where the kernel refuses the pair, and the partial block's count checked before any byte moves.
// (The fatal report itself goes to standard output, which death tests do not read; the exit status
// carries the error number.)
#include "transfer/block_transfer.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/io_check.h"
#include "tests/harness/volumes.h"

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

// A run of a section copied in-process the way the split and the join copy it: whole blocks, then
// the partial block. The kernel moves the blocks, except for a pair it refuses (a target opened for
// appending, which sendfile does not write), where they go through the buffer.
TEST(BlockTransfer, ARunCopiesTheSameBytesInTheKernelAndThroughTheBuffer) {
  REQUIRE_VOLUMES();
  struct Case {
    const char* what;
    std::int64_t length;
    std::uint64_t disk_bytes;  // the target's disk
    std::int64_t taken;        // what the target takes of the run
  } const cases[] = {
      {"nothing", 0, 1 << 20, 0},
      {"one byte", 1, 1 << 20, 1},
      {"a block less one byte", 4095, 1 << 20, 4095},
      {"one block", 4096, 1 << 20, 4096},
      {"one block and one byte", 4097, 1 << 20, 4097},
      {"several steps and a partial block", (3 << 20) + 123, 4 << 20, (3 << 20) + 123},
      {"more than the disk takes", 20000, 16384, 16384},
  };
  for (const bool refused : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (refused ? ", through the buffer" : ", in the kernel"));
      harness::Scratch scratch;
      const harness::Disk disk = harness::make_tmpfs_disk(scratch, c.disk_bytes);
      const std::filesystem::path source = scratch.path("source.bin");
      harness::make_pattern_file(source, static_cast<std::uint64_t>(c.length) + 5000);
      Span_File Source, Target;
      ASSERT_EQ(OpenFile(Source, source.string()), 0);
      ASSERT_EQ(CreateFile(Target, (disk.store / "VORN1.SUB").string()), 0);
      if (refused) {
        ASSERT_EQ(fcntl(Target.Fd, F_SETFL, O_APPEND), 0);
      }
      Buf_Type Buffer;
      Sha256 Copied, Expected;
      ASSERT_TRUE(Sha256_Start(Copied) && Sha256_Start(Expected));
      EXPECT_EQ(
          Copy_Run(Source, Target, Buffer, c.length, When_Full::Ends_Section, {&Copied, nullptr}),
          c.taken);
      const std::string taken =
          harness::read_file(source).substr(0, static_cast<std::size_t>(c.taken));
      ASSERT_TRUE(Sha256_Add(Expected, taken.data(), taken.size()));
      Sha256_Digest Copied_Digest, Expected_Digest;
      ASSERT_TRUE(Sha256_Finish(Copied, Copied_Digest) && Sha256_Finish(Expected, Expected_Digest));
      EXPECT_TRUE(Copied_Digest == Expected_Digest) << "the digest of what was copied";
      // The next section would start at the first byte this one did not take.
      EXPECT_EQ(FilePos(Source), c.taken);
      CloseFile(Target);
      CloseFile(Source);
      EXPECT_EQ(InOutRes, 0);
      EXPECT_EQ(harness::read_file(disk.store / "VORN1.SUB"),
                harness::read_file(source).substr(0, static_cast<std::size_t>(c.taken)));
    }
  }
}

}  // namespace
