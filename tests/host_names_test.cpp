// Names on a drive, resolved in-process inside a real disk's root by openat2 and by the walk a
// kernel without it gets, and through the program while the host mounts elsewhere.
#include "platform/host_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/inside/host_names.h"
#include "tests/harness/program_texts.h"
#include "tests/harness/pty_session.h"
#include "tests/harness/volumes.h"
#include "tests/harness/vorn_runs.h"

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

// openat2 fails a ".." with EAGAIN while anything is mounted or renamed anywhere on the host (as
// other programs, or other tests, do all the time): the name is asked for again, and where that
// keeps failing, the walk answers. Either way the split completes where the name leads.
TEST(HostNames, AParentStepThatRacesAMountElsewhereIsAskedAgain) {
  REQUIRE_VOLUMES();
  REQUIRE_STRACE();
  const struct {
    const char* what;
    const char* when;
  } cases[] = {{"the first tries", "1..5"}, {"every try", "1+"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Split_Setup split(5000, 1, 16384);
    Start_Options options = split.options();
    options.args = {"big.bin", "A:.."};
    Pty_Session s;
    ASSERT_TRUE(
        start(s, traced(options, {"-e", "trace=openat2", "-e",
                                  std::string("inject=openat2:error=EAGAIN:when=") + c.when})));
    const Exit_Status status = wait_exit(s);
    EXPECT_EQ(status.code, 0) << describe(status);
    EXPECT_EQ(screen(s), split_opening(5000, 5000) + split_completion(5000));
    EXPECT_TRUE(files_concatenate_to({split.disks[0].store / "VORN1.SUB"}, split.source()));
  }
}

}  // namespace
