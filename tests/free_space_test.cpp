// Free space, called in-process on real disks: the space left on the disk in the drive, the
// drive only vouching that it is there, and the cap of a FAT volume at its largest file.
#include "platform/free_space.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>

#include "tests/files_fixture.h"
#include "tests/harness/volumes.h"

namespace {

using namespace harness;
using FreeSpace = files_fixture::Files_On_Drive_A;
using files_fixture::Held_File;

TEST_F(FreeSpace, DiskFreeIsTheSpaceLeftOnTheDiskInTheDrive) {
  insert_new_disk(65536);
  Held_File section;
  ASSERT_EQ(CreateFile(section.f, "A:\\VORN1.SUB"), 0);
  EXPECT_EQ(DiskFree(1, section.f), 65536);

  const std::string data = pattern_bytes(53248);
  EXPECT_EQ(WriteExact(section.f, data.data(), data.size()), data.size());
  EXPECT_EQ(InOutRes, 0);
  EXPECT_EQ(DiskFree(1, section.f), 12288);

  CloseFile(section.f);
  EXPECT_EQ(InOutRes, 0);
  EXPECT_EQ(DiskFree(1, section.f), -1) << "a closed file lies on no volume";
}

TEST_F(FreeSpace, DiskFreeOfAVolumeAbove4GiBIsNotCapped) {
  // Nothing is written, so the large disk costs no memory.
  constexpr std::int64_t Size = std::int64_t{5} << 30;
  insert_new_disk(Size);
  Held_File section;
  ASSERT_EQ(CreateFile(section.f, "A:\\VORN1.SUB"), 0);
  EXPECT_EQ(DiskFree(1, section.f), Size);
}

TEST_F(FreeSpace, DiskFreeOfAFatVolumeIsAtMostItsLargestFile) {
  REQUIRE_FAT_DISKS();
  Scratch fat_scratch;
  const Disk disk = make_fat_disk(fat_scratch, std::uint64_t{6} << 30);
  Drive fat_drive = make_drive(fat_scratch, 'F');
  insert(fat_drive, disk);
  ASSERT_EQ(setenv("VORN_DRIVE_F", fat_drive.dir.c_str(), 1), 0);
  Held_File section;
  ASSERT_EQ(CreateFile(section.f, "F:\\VORN1.SUB"), 0);
  EXPECT_GT(free_bytes(disk.store), std::uint64_t{5} << 30);
  EXPECT_EQ(DiskFree(6, section.f), (std::int64_t{1} << 32) - 1);
  CloseFile(section.f);
  unsetenv("VORN_DRIVE_F");
}

// The open file decides the volume; the drive only vouches that it is there.
TEST_F(FreeSpace, DiskFreeIsMinusOneWithoutAReadyDrive) {
  Held_File file;
  ASSERT_EQ(CreateFile(file.f, scratch_->path("host.bin").string()), 0);
  EXPECT_GT(DiskFree(0, file.f), 0) << "the host's own tree is always there";
  EXPECT_EQ(DiskFree(2, file.f), -1) << "drive B is bound to nothing";
  EXPECT_EQ(DiskFree(1, file.f), -1) << "drive A holds no disk";
  EXPECT_EQ(DiskFree(27, file.f), -1) << "there is no drive 27";
}

TEST(FreeBytes, AreTheBlocksTimesTheirSizeNoMoreThanAFatVolumesLargestFile) {
  constexpr uint64_t GiB = uint64_t{1} << 30;
  constexpr int64_t Largest_Fat_File = (int64_t{1} << 32) - 1;
  constexpr int64_t Most = std::numeric_limits<int64_t>::max();
  struct Case {
    uint64_t Blocks, Block_Bytes;
    bool Fat;
    int64_t Free;
  } const Cases[] = {
      {0, 4096, false, 0},
      {3, 4096, false, 12288},
      {5 * GiB / 4096, 4096, false, int64_t{5} << 30},
      {5 * GiB / 4096, 4096, true, Largest_Fat_File},
      {GiB / 1024, 4096, true, Largest_Fat_File},  // exactly 4 GiB: one byte over
      {GiB / 1024 - 1, 4096, true, Largest_Fat_File - 4095},
      {(GiB / 1024 - 1) * 8 + 7, 512, true, Largest_Fat_File - 511},
      {uint64_t{1} << 62, 4096, false, Most},
      {std::numeric_limits<uint64_t>::max(), 1, false, Most},
      {7, 0, false, 0},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(Free_Bytes(C.Blocks, C.Block_Bytes, C.Fat), C.Free)
        << C.Blocks << " blocks of " << C.Block_Bytes << (C.Fat ? " on FAT" : "");
}

}  // namespace
