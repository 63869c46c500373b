// The figures of the bench's report: medians, spreads, ratios, verdicts and markdown tables.
#include "bench/figures.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace bench {

// Turns samples into the report's figures, and reads figures back out of text. One path goes from
// vectors of samples through the median, spread and ratio helpers into cells that markdown lays
// out as a table. The other parses such a report into rows and compares them with an earlier
// report's rows, so the cell format, the table rule and the column heads must stay the same on
// both sides. Separately, a captured screen is cut into status lines, and each line's text is read
// for its phase, percent, rate and time left. The functions share no state.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // The lower middle of an even count, so the result is a value that was measured: of 1, 2, 3 and
  // 4 it is 2, not 2.5.
  return values[(values.size() - 1) / 2];
}

// Gives the median, then the lowest and highest in brackets, each divided by the divisor: 1024,
// 2048 and 4096 with divisor 1024 and one decimal give "2.0 (1.0–4.0)".
std::string spread(const std::vector<double>& values, double divisor, int decimals) {
  if (values.empty()) return "–";
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  return fixed(median(values) / divisor, decimals) + " (" + fixed(*low / divisor, decimals) + "–" +
         fixed(*high / divisor, decimals) + ")";
}

double highest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Pairs the values by position, so both vectors must hold the same rounds in the same order; the
// surplus of the longer one is ignored.
std::vector<double> ratios(const std::vector<double>& of, const std::vector<double>& by) {
  std::vector<double> each;
  for (std::size_t i = 0; i < std::min(of.size(), by.size()); ++i) each.push_back(of[i] / by[i]);
  return each;
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string met(bool is_met) {
  return is_met ? "met" : "not met";
}

// Allows a tenth to be missing: 1000 MiB written needs at least 900 MiB read.
bool read_back_reached_medium(double read_mib, double written_mib) {
  return read_mib >= 0.9 * written_mib;
}

// The read-back test comes first, so a figure that missed its target is also reported as not
// counted when the data came from elsewhere.
std::string read_back_verdict(bool is_met, double read_mib, double written_mib) {
  if (read_back_reached_medium(read_mib, written_mib)) return met(is_met);
  return "not counted: its read-back read " + fixed(read_mib, 0) + " MiB of the medium for " +
         fixed(written_mib, 0) + " MiB written, so it did not come from the medium";
}

// Each update pairs a line's text with the offset just past its erase sequence, in the order
// drawn.
std::vector<Status_Update> status_updates(const std::string& screen) {
  std::vector<Status_Update> updates;
  const std::string erase = "\x1b[K";
  for (std::size_t cr = screen.find('\r'); cr != std::string::npos;
       cr = screen.find('\r', cr + 1)) {
    const std::size_t next = screen.find('\r', cr + 1);
    // An erase past the next CR belongs to a later line, and one right after this CR only blanks
    // the line; neither gives an update.
    const std::size_t at = screen.find(erase, cr + 1);
    // A status line is drawn whole between one CR and the next; a transcript line's CR LF is not.
    if (at == std::string::npos || (next != std::string::npos && at > next) || at == cr + 1)
      continue;
    updates.push_back({screen.substr(cr + 1, at - cr - 1), at + erase.size()});
  }
  return updates;
}

Status_Figures status_figures(const std::string& text) {
  Status_Figures f;
  // The read-back mark is looked for first, so it wins if a line has both.
  f.phase = text.find(" read back") != std::string::npos    ? Status_Phase::read_back
            : text.find("  flushing ") != std::string::npos ? Status_Phase::flush
                                                            : Status_Phase::copy;
  // The percentage must open the text, as the number is read from its start.
  if (const std::size_t percent = text.find('%'); percent != std::string::npos)
    f.percent = std::atoi(text.substr(0, percent).c_str());
  if (const std::size_t unit = text.find(" MiB/s"); unit != std::string::npos) {
    // Walks back from the unit over digits and points to find where the number starts.
    std::size_t start = unit;
    while (start > 0 &&
           (std::isdigit(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '.'))
      --start;
    if (start < unit) f.rate_mib_s = std::atof(text.substr(start, unit - start).c_str());
  }
  // "  1:31 left" or "  1:02:03 left".
  if (const std::size_t left = text.find(" left"); left != std::string::npos) {
    const std::size_t start = text.rfind(' ', left - 1) + 1;
    // Each further field moves the earlier ones up by sixty: 1:02:03 goes 1, 62, 3723 seconds.
    double seconds = 0;
    std::istringstream fields(text.substr(start, left - start));
    for (std::string field; std::getline(fields, field, ':');)
      seconds = seconds * 60 + std::atof(field.c_str());
    f.left_seconds = seconds;
  }
  return f;
}

bool within_a_tenth(double shown, double medium) {
  return medium > 0 && shown >= 0.9 * medium && shown <= 1.1 * medium;
}

namespace {

std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> cells;
  // Starts past the leading bar; a cell counts only once its closing bar is found.
  std::size_t from = 1;
  for (std::size_t bar = line.find('|', from); bar != std::string::npos;
       from = bar + 1, bar = line.find('|', from)) {
    std::string cell = line.substr(from, bar - from);
    const std::size_t first = cell.find_first_not_of(' ');
    const std::size_t last = cell.find_last_not_of(' ');
    cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
  }
  return cells;
}

// "1.5 (1.0–2.5)" or "1.5": the median and the highest of the range (the value itself when there
// is none); false for a cell that is no figure.
bool cell_high(const std::string& cell, double& value, double& high) {
  char* end = nullptr;
  value = std::strtod(cell.c_str(), &end);
  if (end == cell.c_str()) return false;
  // Without a range, the value is its own highest, so a single figure can still be compared.
  high = value;
  if (const std::size_t dash = cell.find("–"); dash != std::string::npos)
    high = std::strtod(cell.c_str() + dash + std::string("–").size(), nullptr);
  return true;
}

// Ratios and CPU per GiB hold across copy sizes; plain times compare only between copies of one
// size.
bool compared_column(const std::string& head, bool same_size) {
  return head.starts_with("× ") || head == "CPU (s/GiB)" || (same_size && head == "time (ms)");
}

}  // namespace

std::vector<Report_Row> report_rows(const std::string& report) {
  std::vector<Report_Row> rows;
  std::istringstream lines(report);
  std::string section;
  std::vector<std::string> head;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("### ")) section = line.substr(4);
    // Any line outside a table ends it, so the next line with a bar is taken as a new head.
    if (!line.starts_with("|")) {
      head.clear();
      continue;
    }
    if (line.starts_with("|---")) continue;
    const std::vector<std::string> cells = cells_of(line);
    if (head.empty()) {
      head = cells;
      continue;
    }
    if (cells.size() < 2) continue;
    Report_Row row{section, cells[0], cells[1], {}};
    // The first two cells name the tool and the way; the rest are paired with their heads, so
    // columns are later matched by name, not position.
    for (std::size_t i = 2; i < cells.size() && i < head.size(); ++i)
      row.cells.emplace_back(head[i], cells[i]);
    rows.push_back(row);
  }
  return rows;
}

std::string report_copies(const std::string& report) {
  for (const char* unit : {" GiB copies", " MiB copies"}) {
    const std::size_t at = report.find(unit);
    if (at == std::string::npos) continue;
    std::size_t start = at;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(report[start - 1]))) --start;
    // Keeps the unit's first four characters, so "1 GiB copies" gives "1 GiB".
    if (start < at) return report.substr(start, at - start) + std::string(unit).substr(0, 4);
  }
  return {};
}

std::vector<std::string> worse_than_before(const std::vector<Report_Row>& before,
                                           const std::vector<Report_Row>& now, bool same_size,
                                           int& compared) {
  std::vector<std::string> worse;
  // Counts the cell pairs compared, so that an empty result can be told from one where nothing
  // matched.
  compared = 0;
  for (const Report_Row& row : now)
    for (const Report_Row& old : before) {
      if (!row.tool.starts_with("vorn")) continue;
      if (old.section != row.section || old.tool != row.tool || old.way != row.way) continue;
      for (const auto& [head, cell] : row.cells) {
        if (!compared_column(head, same_size)) continue;
        for (const auto& [old_head, old_cell] : old.cells) {
          double value = 0, high = 0, old_value = 0, old_high = 0;
          if (old_head != head || !cell_high(cell, value, high) ||
              !cell_high(old_cell, old_value, old_high))
            continue;
          ++compared;
          // Worse means the new median is above the old highest: 1.3 against "1.0 (0.9–1.2)" is
          // listed, 1.2 is not.
          if (value > old_high) {
            std::string said = row.section;
            said.append(", ").append(row.tool).append(" ").append(row.way).append(", ");
            said.append(head).append(": ").append(cell).append(" against ").append(old_cell);
            worse.push_back(std::move(said));
          }
        }
      }
    }
  return worse;
}

std::string markdown(const Table& table) {
  auto line = [](const std::vector<std::string>& cells) {
    std::string text = "|";
    for (const std::string& cell : cells) text += " " + cell + " |";
    return text + "\n";
  };
  std::string rule = "|";
  // Columns with no alignment given fall to the left. Each rule starts with "|---", which
  // report_rows skips, while other rows have a space after the bar.
  for (std::size_t i = 0; i < table.head.size(); ++i)
    rule += i < table.right.size() && table.right[i] ? "---:|" : "---|";
  std::string text = line(table.head) + rule + "\n";
  for (const auto& row : table.rows) text += line(row);
  return text;
}

}  // namespace bench
