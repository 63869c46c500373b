// Splitting a file over disks changed at each prompt, through the terminal.
#include <gtest/gtest.h>

#include "tests/harness/pty_session.h"
#include "tests/harness/volumes.h"
#include "tests/harness/vorn_steps.h"

namespace {

using namespace harness;

TEST(Spanning, ASourceOverThreeDisksShowsEverySectionAndJoinsBack) {
  REQUIRE_VOLUMES();
  Scratch scratch;
  Disk disks[] = {make_tmpfs_disk(scratch, 16384), make_tmpfs_disk(scratch, 16384),
                  make_tmpfs_disk(scratch, 16384)};
  Drive drive = make_drive(scratch, 'A');
  make_pattern_file(scratch.path("big.bin"), 40000);
  insert(drive, disks[0]);

  Pty_Session s;
  ASSERT_TRUE(start(s, vorn_options(scratch.root, {"big.bin", "A:"}, {&drive})));
  ASSERT_TRUE(wait_for(s, disk_full_prompt()));
  eject(drive);
  insert(drive, disks[1]);
  ASSERT_TRUE(answer(s, "", key_enter));
  ASSERT_TRUE(wait_for(s, disk_full_prompt()));
  eject(drive);
  insert(drive, disks[2]);
  ASSERT_TRUE(answer(s, "", key_enter));
  Exit_Status status = wait_exit(s);
  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_EQ(screen(s), banner() + section_lines(1, 40000, 16384) + disk_full_prompt() +
                           section_lines(2, 23616, 16384) + disk_full_prompt() +
                           section_lines(3, 7232, 7232) + completion_line());
  EXPECT_EQ(stdout_text(s), "");
  EXPECT_TRUE(files_concatenate_to(
      {disks[0].store / "VORN1.SUB", disks[1].store / "VORN2.SUB", disks[2].store / "VORN3.SUB"},
      scratch.path("big.bin")));
}

}  // namespace
