// The status line's text, and how it shortens to fit the terminal.
#include "transfer/progress.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ProgressText, ShowsPercentSizesRateAndTimeLeft) {
  constexpr int64_t GiB = int64_t{1} << 30, MiB = int64_t{1} << 20;
  using enum Progress_Phase;
  struct Case {
    int64_t Done, Total, Elapsed_Ms;
    int Width;
    const char* Text;
    Progress_Phase Phase = Copying;
    bool Reads_Back = false;
    int64_t Section = 0, Sections = 0;  // the section's place in its set, where it is known
  } const Cases[] = {
      {GiB + GiB / 10, 3 * GiB, 51'000, 79, "   36%  1.1 GiB of 3.0 GiB  22.1 MiB/s  1:28 left"},
      {MiB / 2, MiB, 2'000, 79, "   50%  512.0 KiB of 1.0 MiB  0.2 MiB/s  0:02 left"},
      {100, 1000, 1'000, 79, "   10%  100 B of 1000 B  0.0 MiB/s  0:09 left"},
      // 9.9 s left: rounded to the nearest second, not cut.
      {100, 1000, 1'100, 79, "   10%  100 B of 1000 B  0.0 MiB/s  0:10 left"},
      {1, 8 * GiB, 10'000, 79, "    0%  1 B of 8.0 GiB  0.0 MiB/s  23860929:25:10 left"},
      // Nothing copied yet: no rate, so no time left either.
      {0, GiB, 1'500, 79, "    0%  0 B of 1.0 GiB  0.0 MiB/s"},
      // A narrow terminal: the time left goes, then the rate, then the line.
      {GiB + GiB / 10, 3 * GiB, 51'000, 48, "   36%  1.1 GiB of 3.0 GiB  22.1 MiB/s"},
      {GiB + GiB / 10, 3 * GiB, 51'000, 29, "   36%  1.1 GiB of 3.0 GiB"},
      {GiB + GiB / 10, 3 * GiB, 51'000, 26, "   36%  1.1 GiB of 3.0 GiB"},
      {GiB + GiB / 10, 3 * GiB, 51'000, 25, ""},
      // The copy is done and the rest is being put on the medium: what is left is shown.
      {3 * GiB - 96 * MiB, 3 * GiB, 138'000, 79,
       "   96%  2.9 GiB of 3.0 GiB  21.6 MiB/s  flushing 96.0 MiB", Flushing},
      {3 * GiB - 96 * MiB, 3 * GiB, 138'000, 45, "   96%  2.9 GiB of 3.0 GiB  21.6 MiB/s",
       Flushing},
      // A section that is read back once copied: the time left counts the read-back too.
      {GiB, 2 * GiB, 50'000, 79, "   50%  1.0 GiB of 2.0 GiB  20.5 MiB/s  2:30 left", Copying,
       true},
      // The read-back has its own figures.
      {GiB / 2, 2 * GiB, 10'000, 79,
       "   25%  512.0 MiB of 2.0 GiB read back  51.2 MiB/s  0:30 left", Checking, true},
      {GiB / 2, 2 * GiB, 10'000, 48, "   25%  512.0 MiB of 2.0 GiB read back", Checking, true},
      // The whole job: the section of about how many, or only its number where that is all
      // that is known; it goes first where the line is short.
      {GiB + GiB / 10, 3 * GiB, 51'000, 79,
       "   36%  1.1 GiB of 3.0 GiB  22.1 MiB/s  1:28 left  section 2 of about 3", Copying, false, 2,
       3},
      {GiB + GiB / 10, 3 * GiB, 51'000, 79,
       "   36%  1.1 GiB of 3.0 GiB  22.1 MiB/s  1:28 left  section 2", Copying, false, 2, 0},
      {GiB + GiB / 10, 3 * GiB, 51'000, 60, "   36%  1.1 GiB of 3.0 GiB  22.1 MiB/s  1:28 left",
       Copying, false, 2, 3},
  };
  for (const Case& C : Cases) {
    char Text[160];
    Format_Progress({C.Done, C.Total, C.Elapsed_Ms, C.Phase, C.Reads_Back, C.Section, C.Sections},
                    C.Width, Text, sizeof Text);
    EXPECT_STREQ(Text, C.Text) << C.Width;
    EXPECT_LE(std::strlen(Text), static_cast<size_t>(C.Width));
  }
}

}  // namespace
