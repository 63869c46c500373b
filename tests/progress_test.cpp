// The status line's text.
#include "transfer/progress.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressText, ShowsPercentSizesRateAndTimeLeft) {
  constexpr int64_t GiB = int64_t{1} << 30;
  struct Case {
    int64_t Done, Total, Elapsed_Ms;
    const char* Text;
  } const Cases[] = {
      {GiB + GiB / 10, 3 * GiB, 51'000, "   36%  1.1 GiB of 3.0 GiB  23.2 MB/s  1:28 left"},
      {512 * 1024, 1024 * 1024, 2'000, "   50%  512.0 KiB of 1.0 MiB  0.3 MB/s  0:02 left"},
      {100, 1000, 1'000, "   10%  100 B of 1000 B  0.0 MB/s  0:09 left"},
      {1, 8 * GiB, 10'000, "    0%  1 B of 8.0 GiB  0.0 MB/s  23860929:25:10 left"},
      // Nothing copied yet: no rate, so no time left either.
      {0, GiB, 1'500, "    0%  0 B of 1.0 GiB  0.0 MB/s"},
  };
  for (const Case& C : Cases) {
    char Text[160];
    Format_Progress(C.Done, C.Total, C.Elapsed_Ms, Text, sizeof Text);
    EXPECT_STREQ(Text, C.Text);
  }
}

}  // namespace
