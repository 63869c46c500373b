// The figures of the bench's report: medians, spreads, per-round ratios, verdicts, markdown tables.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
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

// One status line as the program drew it on the terminal (CR, the text, erase to the end of the
// line), and where in the screen its drawing ends.
struct Status_Update {
  std::string text;
  std::size_t end = 0;
};

// Every non-empty status line drawn on the screen, in order.
std::vector<Status_Update> status_updates(const std::string& screen);

// What a status line is of.
enum class Status_Phase { copy, flush, read_back };

// The figures of a status line ("   45%  1.3 GiB of 3.0 GiB read back  80.1 MiB/s  0:07 left"):
// its phase, percent, rate in MiB/s (negative when it shows none) and the time left it shows in
// seconds (negative when none).
struct Status_Figures {
  Status_Phase phase = Status_Phase::copy;
  int percent = -1;
  double rate_mib_s = -1;
  double left_seconds = -1;
};

Status_Figures status_figures(const std::string& text);

// The ratio of a rate shown to the medium's is within 10 %.
bool within_a_tenth(double shown, double medium);

// A row of a table of a report: the heading the table is under, the row's first two cells (the
// tool, the way) and each of its cells by its column's head.
struct Report_Row {
  std::string section, tool, way;
  std::vector<std::pair<std::string, std::string>> cells;
};

// The rows of every table of a report in markdown, under its "### " headings.
std::vector<Report_Row> report_rows(const std::string& report);

// The size of the copies a report was made with ("1 GiB", "256 MiB"), from its "N GiB copies";
// empty when it says none.
std::string report_copies(const std::string& report);

// The program's figures of `now` (of a tool named "vorn...": the other tools' only show what the
// machine was like) beyond the range of the same figure of `before` (the same heading, tool,
// way and column), one line each: a median above the highest of before's range (or its value)
// in a column of ratios ("× ...") or of CPU time ("CPU (s/GiB)"), or, where both were made with
// copies of one size, of time ("time (ms)"); `compared` counts the figures that were compared.
std::vector<std::string> worse_than_before(const std::vector<Report_Row>& before,
                                           const std::vector<Report_Row>& now, bool same_size,
                                           int& compared);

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
