// Names on a drive, resolved in-process inside a real disk's root by openat2 and by the walk a
// kernel without it gets.
#include "platform/host_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/harness/volumes.h"

namespace {

using namespace harness;
namespace fs = std::filesystem;

// Either way, a name on a drive stays on the disk in it: ".." stops at the disk's root, a link on
// the disk never leads off it, and no step enters another volume mounted inside the drive.
TEST(HostNames, NamesInsideADriveStayOnItsDiskByEitherWay) {
  REQUIRE_VOLUMES();
  Scratch scratch;
  const Disk disk = make_tmpfs_disk(scratch, 65536);
  fs::create_directory(disk.store / "sub");
  write_file(disk.store / "sub" / "x.bin", "on the disk");
  const fs::path outside = scratch.path("outside");
  fs::create_directory(outside);
  write_file(outside / "x.bin", "off the disk");
  fs::create_directory_symlink(outside, disk.store / "out");
  fs::create_directory(disk.store / "inner");
  Drive inner{'I', disk.store / "inner", false};
  insert(inner, make_tmpfs_disk(scratch, 16384));
  const int root = open(disk.store.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root, 0);
  using Opener = int (*)(int, const std::string&, int, unsigned);
  const struct {
    const char* what;
    Opener open_inside;
  } ways[] = {{"openat2", open_inside_by_openat2}, {"walking", open_inside_by_walking}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    const int fd = way.open_inside(root, "../../sub/x.bin", O_RDONLY | O_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    char got[12] = {};
    EXPECT_EQ(read(fd, got, 11), 11);
    EXPECT_STREQ(got, "on the disk");
    close(fd);
    EXPECT_LT(way.open_inside(root, "out/x.bin", O_RDONLY | O_CLOEXEC, 0), 0)
        << "a link led off the disk";
    EXPECT_LT(way.open_inside(root, "out/new.bin", O_WRONLY | O_CREAT | O_CLOEXEC, 0644), 0)
        << "a link led off the disk";
    EXPECT_LT(way.open_inside(root, "inner/new.bin", O_WRONLY | O_CREAT | O_CLOEXEC, 0644), 0)
        << "a step entered another volume";
  }
  close(root);
  EXPECT_EQ(names_in(outside), std::vector<std::string>{"x.bin"});
  EXPECT_EQ(names_in(inner.dir), std::vector<std::string>{});
}

}  // namespace
