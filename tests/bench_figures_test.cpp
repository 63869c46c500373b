// The bench's figures: medians over rounds, spreads, ratios round by round, the read-back verdict
// and its tables.
#include <gtest/gtest.h>

#include "bench/figures.h"

namespace {

using namespace bench;

TEST(BenchFigures, AMedianIsAlwaysOneOfTheValuesMeasured) {
  EXPECT_EQ(median({3, 1, 2}), 2);
  // Of two middle values the lower, never their mean.
  EXPECT_EQ(median({4, 1, 3, 2}), 2);
  EXPECT_EQ(median({7}), 7);
  EXPECT_EQ(median({}), 0);
}

TEST(BenchFigures, ASpreadIsTheMedianThenTheLowestAndHighestScaled) {
  EXPECT_EQ(spread({2500, 1500, 1000}, 1000, 1), "1.5 (1.0–2.5)");
  EXPECT_EQ(spread({3}, 1, 3), "3.000 (3.000–3.000)");
}

TEST(BenchFigures, RatiosPairTheSameRoundsOfTwoTools) {
  // The median of the ratios round by round, not the ratio of the medians: 2 here, not 1.
  const std::vector<double> mine = {2, 10, 6};
  const std::vector<double> theirs = {1, 5, 6};
  EXPECT_EQ(ratios(mine, theirs), (std::vector<double>{2, 2, 1}));
  EXPECT_EQ(median(ratios(mine, theirs)), 2);
}

TEST(BenchFigures, ASplitWhoseReadBackNeverReachedTheMediumIsNotCountedAsMet) {
  EXPECT_EQ(read_back_verdict(true, 1024, 1025), "met");
  EXPECT_EQ(read_back_verdict(false, 1000, 1025), "not met");
  const std::string cached = read_back_verdict(true, 3, 1025);
  EXPECT_TRUE(cached.starts_with("not counted")) << cached;
  EXPECT_NE(cached.find("read 3 MiB of the medium for 1025 MiB written"), std::string::npos)
      << cached;
}

TEST(BenchFigures, ATableAlignsItsNumberColumnsRight) {
  const Table table{{"tool", "time (ms)"}, {false, true}, {{"cat", "1.0"}, {"vorn", "2.0"}}};
  EXPECT_EQ(markdown(table),
            "| tool | time (ms) |\n"
            "|---|---:|\n"
            "| cat | 1.0 |\n"
            "| vorn | 2.0 |\n");
}

TEST(BenchFigures, StatusLinesAreTakenFromTheScreenWhereTheirDrawingEnds) {
  // A transcript line, two status lines, the erase before the next line, then the next line.
  const std::string screen =
      "Spanning Section (1).....\r\n\r   10%  1.0 MiB of 10.0 MiB  2.0 MiB/s  0:09 left\x1b[K"
      "\r   20%  2.0 MiB of 10.0 MiB  2.0 MiB/s  0:08 left\x1b[K\r\x1b[KDone.\r\n";
  const std::vector<Status_Update> updates = status_updates(screen);
  ASSERT_EQ(updates.size(), 2U);
  EXPECT_EQ(updates[0].text, "   10%  1.0 MiB of 10.0 MiB  2.0 MiB/s  0:09 left");
  EXPECT_EQ(updates[1].text, "   20%  2.0 MiB of 10.0 MiB  2.0 MiB/s  0:08 left");
  EXPECT_EQ(screen.substr(updates[1].end - 3, 3), "\x1b[K");
  EXPECT_LT(updates[0].end, updates[1].end);
}

TEST(BenchFigures, AStatusLineGivesItsPhasePercentRateAndTimeLeft) {
  const Status_Figures copy = status_figures("   37%  1.1 GiB of 3.0 GiB  21.4 MiB/s  1:31 left");
  EXPECT_EQ(copy.phase, Status_Phase::copy);
  EXPECT_EQ(copy.percent, 37);
  EXPECT_DOUBLE_EQ(copy.rate_mib_s, 21.4);
  EXPECT_DOUBLE_EQ(copy.left_seconds, 91);
  const Status_Figures flush =
      status_figures("   97%  2.9 GiB of 3.0 GiB  21.4 MiB/s  flushing 96.0 MiB");
  EXPECT_EQ(flush.phase, Status_Phase::flush);
  EXPECT_LT(flush.left_seconds, 0);
  const Status_Figures back =
      status_figures("  100%  3.0 GiB of 3.0 GiB read back  80.1 MiB/s  1:02:03 left");
  EXPECT_EQ(back.phase, Status_Phase::read_back);
  EXPECT_EQ(back.percent, 100);
  EXPECT_DOUBLE_EQ(back.rate_mib_s, 80.1);
  EXPECT_DOUBLE_EQ(back.left_seconds, 3723);
  // A narrow terminal leaves the rate out.
  EXPECT_LT(status_figures("   37%  1.1 GiB of 3.0 GiB").rate_mib_s, 0);
}

TEST(BenchFigures, ARateShownIsWithinATenthOfTheMediumsOrNot) {
  EXPECT_TRUE(within_a_tenth(40.0, 40.4));
  EXPECT_TRUE(within_a_tenth(36.5, 40.4));
  EXPECT_FALSE(within_a_tenth(81.0, 40.4));
  EXPECT_FALSE(within_a_tenth(36.0, 40.4));
  EXPECT_FALSE(within_a_tenth(-1, 40.4));
}

TEST(BenchFigures, AFigureIsWorseThanBeforeOnlyAboveTheHighestOfItsEarlierRange) {
  const std::string before =
      "The full run (1 GiB copies) took 10 s.\n\n### On tmpfs\n\nText.\n\n"
      "| tool |  | time (ms) | × cat | CPU (s/GiB) | peak RSS (KiB) |\n"
      "|---|---|---:|---:|---:|---:|\n"
      "| vorn | split | 900.0 (850.0–950.0) | 1.500 (1.400–1.600) | 4.00 (3.90–4.10) | 7000 |\n"
      "| vorn | join | 800.0 (790.0–810.0) | 1.300 (1.200–1.400) | 2.00 (1.90–2.10) | 7000 |\n"
      "| cat | join | 500.0 (490.0–510.0) | 1.000 (1.000–1.000) | 0.60 (0.60–0.60) | 1500 |\n"
      "\n### On tmpfs, on two cores\n\n"
      "| tool |  | time (ms) | × cat |\n|---|---|---:|---:|\n"
      "| vorn | split | 2000.0 (1900.0–2100.0) | 1.000 (1.000–1.000) |\n";
  EXPECT_EQ(report_copies(before), "1 GiB");
  EXPECT_EQ(report_copies("The quick run, 256 MiB copies."), "256 MiB");
  const std::vector<Report_Row> rows = report_rows(before);
  ASSERT_EQ(rows.size(), 4U);
  EXPECT_EQ(rows[1].section, "On tmpfs");
  EXPECT_EQ(rows[1].way, "join");
  EXPECT_EQ(rows[2].tool, "cat");
  EXPECT_EQ(rows[3].section, "On tmpfs, on two cores");

  const std::string now =
      "### On tmpfs\n\n| tool |  | time (ms) | × cat | CPU (s/GiB) | peak RSS (KiB) |\n"
      "|---|---|---:|---:|---:|---:|\n"
      // Within the earlier range, though above its median, and a resident memory far higher,
      // which is not held to it.
      "| vorn | split | 949.0 (900.0–990.0) | 1.600 (1.500–1.700) | 4.10 (4.0–4.2) | 9000 |\n"
      // Above the highest of the range: a time, a ratio and the CPU time.
      "| vorn | join | 811.0 (800.0–820.0) | 1.401 (1.3–1.5) | 2.11 (2.0–2.2) | 7000 |\n"
      // Another tool's figures are not the program's.
      "| cat | join | 999.0 (999.0–999.0) | 1.000 (1.000–1.000) | 9.00 (9.0–9.0) | 7000 |\n";
  int compared = 0;
  const std::vector<std::string> worse = worse_than_before(rows, report_rows(now), true, compared);
  EXPECT_EQ(compared, 6);
  ASSERT_EQ(worse.size(), 3U);
  EXPECT_EQ(worse[0],
            "On tmpfs, vorn join, time (ms): 811.0 (800.0–820.0) against 800.0 (790.0–810.0)");
  EXPECT_NE(worse[1].find("× cat: 1.401"), std::string::npos) << worse[1];
  EXPECT_NE(worse[2].find("CPU (s/GiB): 2.11"), std::string::npos) << worse[2];
  // Times of copies of other sizes are not held to each other.
  EXPECT_EQ(worse_than_before(rows, report_rows(now), false, compared).size(), 2U);
  EXPECT_EQ(compared, 4);
}

}  // namespace
