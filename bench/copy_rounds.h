// Timed rounds of copies by the program and other tools, in turning order, and their table.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/setup.h"
#include "tests/harness/volumes.h"

namespace bench {

// Where the copies go.
struct Target {
  std::filesystem::path dest;  // the folder the split writes to
  std::string vorn_to;         // the program's name for it, to split to
  std::string vorn_from;       // and to join from
  std::filesystem::path out;   // the joined file
  // The disk the copies go to, when it is on a loop device: its files are dropped from the page
  // cache before they are read back, and its counters and left-cached share are measured.
  const harness::Disk* medium = nullptr;
  bool out_on_medium = false;                            // the joined file is on it too
  std::vector<std::string> confined;                     // put before each tool: taskset ...
  std::vector<std::pair<std::string, std::string>> env;  // VORN_DRIVE_A, say
  // The disks the program's split in sections ("vorn-sections") goes over, one section each,
  // through `drive`, drive A:; its join takes them back in the same drive.
  std::vector<harness::Disk> disks;
  harness::Drive* drive = nullptr;
};

// A split (source to target) or a join (back).
enum class Way { split, join };

// One timed copy.
struct Measure {
  double ms = 0;                // to the end of its flush
  double cpu_seconds = 0;       // user and system time of the tool
  double rss_kib = 0;           // the tool's peak resident memory
  double dirty_kib = 0;         // peak dirty and writeback memory of the machine, above idle
  double medium_dirty_kib = 0;  // of the medium alone
  double cached_pct = 0;        // the share of the file written left in the page cache
  double read_mib = 0;          // what the medium's device read meanwhile
  double written_mib = 0;       // and wrote
  double answering_ms = 0;      // of `ms`, the bench's own at the program's prompts
};

// The timed rounds of each tool, split and join.
struct Rounds {
  std::vector<std::string> tools;                                 // in the table's order
  std::map<std::string, std::array<std::vector<Measure>, 2>> of;  // by tool, then split, join
  bool on_medium = false;
  std::uint64_t bytes = 0;
  // The values of one measure of a tool's rounds.
  std::vector<double> values(const std::string& tool, Way way, double Measure::*field) const;
  // The median of the per-round ratios of a tool's times to another's.
  double median_ratio(const std::string& tool, const std::string& base, Way way) const;
};

// How the report names a tool.
std::string tool_label(const std::string& key);

// Why a tool cannot run here (rsync not installed, a tar that is not GNU tar); empty when it can.
std::string tool_unavailable_reason(const std::string& key);

// Removes what a copy left on the target, and on a medium writes the removal out, so that it is
// not written during the next copy.
void clear_target(const Target& target);

// An untimed round that checks what each tool makes, then `rounds` timed ones; `name` is for
// the progress lines. Throws when a tool fails or makes other files than it should.
Rounds run_rounds(const Setup& setup, const Target& target, const std::vector<std::string>& tools,
                  int rounds, const std::string& name);

// The table of the rounds, with a ratio column against each of `bases`.
std::string rounds_table(const Rounds& rounds, const std::vector<std::string>& bases);

}  // namespace bench
