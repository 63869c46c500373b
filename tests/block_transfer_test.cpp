// Block transfer: runs of whole blocks and a partial block copied a part at a time, each digest
// taken of exactly the bytes the target took, from the parts written or from the target read back.
#include "transfer/block_transfer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/check_sum.h"
#include "tests/harness/volumes.h"
#include "transfer/digests.h"

namespace {

Sha256_Digest digest_of(const std::string& bytes) {
  Sha256 H;
  Sha256_Digest D;
  EXPECT_TRUE(Sha256_Start(H) && Sha256_Add(H, bytes.data(), bytes.size()) && Sha256_Finish(H, D));
  return D;
}

// A run of a section copied in-process the way the split and the join copy it.
TEST(BlockTransfer, ARunCopiesItsBytesAndDigestsExactlyWhatTheTargetTook) {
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
      {"several parts and steps and a partial block", (3 << 20) + 123, 4 << 20, (3 << 20) + 123},
      {"more than the disk takes", 20000, 16384, 16384},
  };
  Start_Digests();
  for (const bool read_back : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (read_back ? ", read back" : ", not read back"));
      harness::Scratch scratch;
      const harness::Disk disk = harness::make_tmpfs_disk(scratch, c.disk_bytes);
      const std::filesystem::path source = scratch.path("source.bin");
      harness::make_pattern_file(source, static_cast<std::uint64_t>(c.length) + 5000);
      Span_File Source, Target;
      ASSERT_EQ(OpenFile(Source, source.string()), 0);
      ASSERT_EQ(CreateFile(Target, (disk.store / "VORN1.SUB").string()), 0);
      Sha256 Section, Whole;
      ASSERT_TRUE(Sha256_Start(Section) && Sha256_Start(Whole));
      Copy_Sums Sums;
      Section_Progress Progress;
      Progress_Begin(Progress, c.length, !read_back);
      EXPECT_EQ(Copy_Run(Source, Target, c.length, When_Full::Ends_Section,
                         {&Section, &Whole, read_back ? &Sums : nullptr}, Progress),
                c.taken);
      const std::string taken =
          harness::read_file(source).substr(0, static_cast<std::size_t>(c.taken));
      for (Sha256* digest : {&Section, &Whole}) {
        Sha256_Digest D;
        ASSERT_TRUE(Sha256_Finish(*digest, D));
        EXPECT_TRUE(D == digest_of(taken)) << (digest == &Section ? "section" : "whole");
      }
      if (read_back) {
        const uint64_t Sum = Check_Sum(0, taken.data(), taken.size());
        EXPECT_EQ(Sums.Written, Sum) << "as written";
        EXPECT_EQ(Sums.Back, Sum) << "the target's place read back";
      }
      // The next section would start at the first byte this one did not take.
      EXPECT_EQ(FilePos(Source), c.taken);
      CloseFile(Target);
      CloseFile(Source);
      EXPECT_EQ(InOutRes, 0);
      EXPECT_EQ(harness::read_file(disk.store / "VORN1.SUB"), taken);
    }
  }
}

}  // namespace
