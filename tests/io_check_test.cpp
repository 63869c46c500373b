// The fatal report: a failed check ends the run with the error's number, three digits wide on
// standard output and as the exit status. The failures are injected into the section's flush.
#include <gtest/gtest.h>

#include <string>

#include "tests/harness/pty_session.h"
#include "tests/harness/volumes.h"
#include "tests/harness/vorn_runs.h"

namespace {

using namespace harness;

TEST(FatalReport, NamesTheErrorInThreeDigitsAndEndsTheRunWithIt) {
  REQUIRE_VOLUMES();
  REQUIRE_STRACE();
  const struct {
    const char* error;
    int number;
  } cases[] = {{"EPERM", 5}, {"EBADF", 6}, {"ENOSPC", 101}, {"EIO", 160}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Scratch scratch;
    make_pattern_file(scratch.path("big.bin"), 10000);
    const Start_Options options =
        traced(vorn_options(scratch.root, {"big.bin", "out"}),
               {"-e", "trace=fsync", "-e", std::string("inject=fsync:error=") + c.error});
    std::filesystem::create_directory(scratch.path("out"));

    Pty_Session s;
    ASSERT_TRUE(start(s, options));
    const Exit_Status status = wait_exit(s);
    EXPECT_TRUE(status.exited && status.code == c.number) << describe(status);
    EXPECT_TRUE(is_fatal_report(stdout_text(s), c.number));
    // What the error means names the flush and its file; the section whose flush failed is cut
    // off, and its last line says so.
    EXPECT_EQ(screen(s), split_opening(10000, 10000) +
                             meaning_line(c.number, "flushing", "out\\VORN1.SUB") +
                             cut_off_line("out\\VORN1.SUB", "big.bin", "out"));
  }
}

}  // namespace
