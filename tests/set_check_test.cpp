// The set check, through the terminal on real disks: `vorn --check A:` reads every stick of a set
// as a join does, writes nothing, tells each section that is not there or not right, and ends
// with 0 only for a whole and right set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/harness/sets.h"
#include "tests/harness/volumes.h"
#include "tests/harness/vorn_runs.h"

namespace {

using namespace harness;
using namespace std::chrono_literals;

constexpr std::uint64_t MiB = 1 << 20;

// Four sticks of 1 MiB sections, the last one short.
constexpr std::uint64_t section_bytes = MiB, source_bytes = 3 * section_bytes + 5000;

// A split of big.bin over four sticks, with `count` recovery sticks after them.
struct Checked_Set : Split_Set {
  explicit Checked_Set(int count, std::uint32_t seed = 1)
      : Split_Set(source_bytes, section_bytes, 4, count, 3 * MiB, seed) {
    const Exit_Status status = split_set(*this);
    EXPECT_EQ(status.code, 0) << describe(status);
  }
};

// Checks the set from drive A as a user who, at the prompt for section k, puts in the sticks of
// given[k] one at a time, then presses S; at the prompt for recovery section q, the stick of
// recovery[q], else S. Stick 1 is in the drive at the start. Gives the exit status, the screen in
// `shown`.
Exit_Status check_with(Checked_Set& set, std::map<int, std::vector<Disk>> given,
                       std::map<int, Disk> recovery, std::string& shown) {
  change_disk(set.drive, set.sticks[0]);
  Pty_Session s;
  EXPECT_TRUE(start(s, vorn_options(set.scratch.root, {"--check", "A:"}, {&set.drive})));
  std::vector<int> asked;  // the prompts so far: section numbers, recovery numbers negated
  for (;;) {
    const int which = wait_for_any(s, {" The spanned component ", " The recovery section "}, 60s);
    if (which < 0) break;
    const int number = number_at_cursor(s);
    if (!wait_until_reading_key(s)) break;
    // A prompt that comes back again and again is given up with Q.
    asked.push_back(which == 0 ? number : -number);
    if (std::count(asked.begin(), asked.end(), asked.back()) > 4) {
      send(s, "Q");
      continue;
    }
    bool at_hand = false;
    if (which == 0 && !given[number].empty()) {
      change_disk(set.drive, given[number].front());
      given[number].erase(given[number].begin());
      at_hand = true;
    } else if (which == 1 && recovery.count(number) > 0) {
      change_disk(set.drive, recovery.at(number));
      recovery.erase(number);
      at_hand = true;
    }
    send(s, at_hand ? key_enter : std::string_view("S"));
  }
  const Exit_Status status = wait_exit(s, 60s);
  shown = without_status_lines(screen(s));
  return status;
}

TEST(SetCheck, OnlyAWholeAndRightSetPassesAndEachWrongSectionIsTold) {
  REQUIRE_VOLUMES();
  enum class Harm {
    none,
    flipped_byte,
    appended_bytes,
    foreign_stick,
    foreign_then_own,
    flipped_recovery_byte
  };
  struct Case {
    const char* what;
    int count;  // recovery sections
    Harm harm;
    std::vector<std::string> told;  // lines the check tells, in order
  } const cases[] = {
      {"a whole set", 0, Harm::none, {"The set of big.bin is whole and right."}},
      {"a whole set with a recovery section",
       1,
       Harm::none,
       {"The set of big.bin is whole and right."}},
      {"a byte flipped in section 3",
       0,
       Harm::flipped_byte,
       {"VORN3.SUB is damaged: its bytes are not those its check file names."}},
      {"bytes appended to the last section",
       0,
       Harm::appended_bytes,
       {"VORN4.SUB is damaged: it is not as long as its check file says."}},
      {"another split's stick for section 2, then S",
       0,
       Harm::foreign_stick,
       {"The disk holds section 2 of big.bin from another split.", "VORN2.SUB is missing."}},
      {"another split's stick for section 2, then the set's own",
       0,
       Harm::foreign_then_own,
       {"The disk holds section 2 of big.bin from another split.",
        "The set of big.bin is whole and right."}},
      {"a byte flipped in the recovery section",
       1,
       Harm::flipped_recovery_byte,
       {"VORNR1.SUB is damaged: its bytes are not those its check file names."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Checked_Set set(c.count);
    // Another split of a big.bin of the same size, but other bytes.
    Checked_Set other(0, 2);
    if (HasFailure()) return;
    if (c.harm == Harm::flipped_byte) flip_byte(set.sticks[2].store / "VORN3.SUB", 5000);
    if (c.harm == Harm::appended_bytes)
      write_at(set.sticks[3].store / "VORN4.SUB", source_bytes - 3 * section_bytes,
               pattern_bytes(100, 7));
    if (c.harm == Harm::flipped_recovery_byte)
      flip_byte(set.recovery[0].store / "VORNR1.SUB", 5000);
    std::vector<Disk> all = set.sticks;
    all.insert(all.end(), set.recovery.begin(), set.recovery.end());
    const auto before = file_digests(all);
    const std::vector<std::string> folder_before = names_in(set.scratch.root);

    std::map<int, std::vector<Disk>> given = {
        {2, {set.sticks[1]}}, {3, {set.sticks[2]}}, {4, {set.sticks[3]}}};
    if (c.harm == Harm::foreign_stick) given[2] = {other.sticks[1]};
    if (c.harm == Harm::foreign_then_own) given[2] = {other.sticks[1], set.sticks[1]};
    std::map<int, Disk> recovery;
    if (c.count > 0) recovery.emplace(1, set.recovery[0]);
    std::string shown;
    const Exit_Status status = check_with(set, given, recovery, shown);
    const bool whole = c.told.back() == "The set of big.bin is whole and right.";
    EXPECT_EQ(status.code, whole ? 0 : 1) << describe(status) << "\n" << visible(shown);
    std::size_t at = 0;
    for (const std::string& text : c.told) {
      at = shown.find(line(text), at);
      EXPECT_NE(at, std::string::npos) << text << "\n" << visible(shown);
    }
    // One line for each section that is not right, and none for the others.
    EXPECT_EQ(shown.find(" is damaged"), shown.rfind(" is damaged")) << visible(shown);
    if (!whole) {
      EXPECT_EQ(shown.find("whole and right"), std::string::npos) << visible(shown);
    }
    EXPECT_EQ(shown.find(completion_line()), std::string::npos) << visible(shown);
    // A skip at a check's prompt rebuilds nothing, nor does it wait for another recovery disk.
    EXPECT_EQ(shown.find("rebuild"), std::string::npos) << visible(shown);
    EXPECT_EQ(shown.find("another recovery disk may do"), std::string::npos) << visible(shown);
    EXPECT_EQ(file_digests(all), before);
    EXPECT_EQ(names_in(set.scratch.root), folder_before) << "a file was made";
  }
}

}  // namespace
