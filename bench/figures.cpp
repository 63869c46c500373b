// The figures of the bench's report: medians, spreads, ratios, verdicts and markdown tables.
#include "bench/figures.h"

#include <algorithm>
#include <cstdio>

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
