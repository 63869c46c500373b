// The figures of the bench's report: medians, spreads, per-round ratios, verdicts, markdown tables.
#pragma once

#include <string>
#include <vector>

namespace bench {

// The middle of the values once sorted; of an even count the lower of the two middle ones, so
// that it is always one of the values measured. 0 for none.
double median(std::vector<double> values);

// "median (min–max)" of the values, each divided by `divisor` first, with `decimals` decimals.
std::string spread(const std::vector<double>& values, double divisor, int decimals);

// The highest of the values; 0 for none.
double highest(const std::vector<double>& values);

// Each value of `of` divided by the value of `by` of the same round (the same index); as many as
// the shorter of the two has.
std::vector<double> ratios(const std::vector<double>& of, const std::vector<double>& by);

// The value with `decimals` decimals.
std::string fixed(double value, int decimals);

// "met" or "not met".
std::string met(bool is_met);

// Whether a split's read-back reached its medium: the medium gave at least nine tenths of what
// the split wrote to it. A read-back served from a cache above the medium reads next to nothing.
bool read_back_reached_medium(double read_mib, double written_mib);

// The verdict of a split's goal whose figure counts only when its read-back reached the medium:
// "met" or "not met", or else why it is not counted, with the medium's counters.
std::string read_back_verdict(bool is_met, double read_mib, double written_mib);

// A markdown table: a head, then rows of as many cells; the columns marked in `right` are right
// aligned (numbers), the others left.
struct Table {
  std::vector<std::string> head;
  std::vector<bool> right;
  std::vector<std::vector<std::string>> rows;
};

// The table as markdown, one line a row, each line ended by a newline.
std::string markdown(const Table& table);

}  // namespace bench
