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

}  // namespace
