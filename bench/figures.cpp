// The figures of the bench's report: medians, spreads, ratios, verdicts and markdown tables.
#include "bench/figures.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace bench {

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[(values.size() - 1) / 2];
}

std::string spread(const std::vector<double>& values, double divisor, int decimals) {
  if (values.empty()) return "–";
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  return fixed(median(values) / divisor, decimals) + " (" + fixed(*low / divisor, decimals) + "–" +
         fixed(*high / divisor, decimals) + ")";
}

double highest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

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

bool read_back_reached_medium(double read_mib, double written_mib) {
  return read_mib >= 0.9 * written_mib;
}

std::string read_back_verdict(bool is_met, double read_mib, double written_mib) {
  if (read_back_reached_medium(read_mib, written_mib)) return met(is_met);
  return "not counted: its read-back read " + fixed(read_mib, 0) + " MiB of the medium for " +
         fixed(written_mib, 0) + " MiB written, so it did not come from the medium";
}

std::vector<Status_Update> status_updates(const std::string& screen) {
  std::vector<Status_Update> updates;
  const std::string erase = "\x1b[K";
  for (std::size_t cr = screen.find('\r'); cr != std::string::npos;
       cr = screen.find('\r', cr + 1)) {
    const std::size_t next = screen.find('\r', cr + 1);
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
  f.phase = text.find(" read back") != std::string::npos    ? Status_Phase::read_back
            : text.find("  flushing ") != std::string::npos ? Status_Phase::flush
                                                            : Status_Phase::copy;
  if (const std::size_t percent = text.find('%'); percent != std::string::npos)
    f.percent = std::atoi(text.substr(0, percent).c_str());
  if (const std::size_t unit = text.find(" MiB/s"); unit != std::string::npos) {
    std::size_t start = unit;
    while (start > 0 &&
           (std::isdigit(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '.'))
      --start;
    if (start < unit) f.rate_mib_s = std::atof(text.substr(start, unit - start).c_str());
  }
  // "  1:31 left" or "  1:02:03 left".
  if (const std::size_t left = text.find(" left"); left != std::string::npos) {
    const std::size_t start = text.rfind(' ', left - 1) + 1;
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

std::string markdown(const Table& table) {
  auto line = [](const std::vector<std::string>& cells) {
    std::string text = "|";
    for (const std::string& cell : cells) text += " " + cell + " |";
    return text + "\n";
  };
  std::string rule = "|";
  for (std::size_t i = 0; i < table.head.size(); ++i)
    rule += i < table.right.size() && table.right[i] ? "---:|" : "---|";
  std::string text = line(table.head) + rule + "\n";
  for (const auto& row : table.rows) text += line(row);
  return text;
}

}  // namespace bench
