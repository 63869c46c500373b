// Recovery sections, through the terminal on real disks: a split with --recovery N writes N more
// sticks, and a join rebuilds from them the sections that are lost, missing or damaged, as long as
// no more of the set is lost at one place than they mend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/harness/volumes.h"
#include "tests/harness/vorn_runs.h"

namespace {

using namespace harness;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t MiB = 1 << 20;
// Four sections: three of 3 MiB, so that each has chunks at three places, and a short last one.
constexpr std::uint64_t section_bytes = 3 * MiB, source_bytes = 3 * section_bytes + 12345;

std::string recovery_name(int number) {
  return "VORNR" + std::to_string(number) + ".SUB";
}

std::string recovery_check_name(int number) {
  return "VORNR" + std::to_string(number) + ".SUM";
}

// The number in the screen just after the cursor ("2 cannot be found.").
int number_at_cursor(const Pty_Session& s) {
  std::size_t at = s.cursor, end = at;
  while (end < s.screen.size() && s.screen[end] >= '0' && s.screen[end] <= '9') ++end;
  return end > at ? std::stoi(s.screen.substr(at, end - at)) : 0;
}

// A split of big.bin over four sticks with `count` recovery sticks after them.
struct Recovered_Set {
  Scratch scratch;
  std::vector<Disk> sticks, recovery;
  Drive drive;
  explicit Recovered_Set(int count) {
    for (int i = 0; i < 4; ++i) sticks.push_back(make_section_disk(scratch, section_bytes));
    for (int i = 0; i < count; ++i)
      recovery.push_back(make_tmpfs_disk(scratch, section_bytes + 2 * MiB));
    drive = make_drive(scratch, 'A');
    make_pattern_file(scratch.path("big.bin"), source_bytes);
  }
  fs::path source() const { return scratch.path("big.bin"); }
};

// Splits with --recovery, changing the stick at each prompt; gives the screen.
std::string split_with_recovery(Recovered_Set& set, int count) {
  insert(set.drive, set.sticks[0]);
  Pty_Session s;
  EXPECT_TRUE(
      start(s, vorn_options(set.scratch.root,
                            {"--recovery", std::to_string(count), "big.bin", "A:"}, {&set.drive})));
  for (std::size_t next = 1; next < set.sticks.size(); ++next)
    EXPECT_TRUE(
        swap_disk_and_answer(s, disk_full_prompt(), set.drive, set.sticks[next], key_enter));
  for (int q = 1; q <= count; ++q)
    EXPECT_TRUE(swap_disk_and_answer(s,
                                     line(" Insert a new disk for recovery section " +
                                          std::to_string(q) + " of " + std::to_string(count) + "."),
                                     set.drive, set.recovery[static_cast<std::size_t>(q - 1)],
                                     key_enter));
  const Exit_Status status = wait_exit(s, 60s);
  EXPECT_EQ(status.code, 0) << describe(status) << "\n" << visible(screen(s));
  return without_status_lines(screen(s));
}

// Joins the set from drive A into out.bin as a user with only some of the sticks at hand: at the
// prompt for section k the stick of section k goes in when it is at hand, else S, and S when it
// is asked for again (it was found damaged); Q to a prompt that keeps coming back; at the prompt
// for recovery section q its stick, when at hand, else S. The stick first in the drive is the first
// at hand. Gives the exit status, the screen in `shown`.
Exit_Status join_with(Recovered_Set& set, const std::vector<std::optional<Disk>>& sticks,
                      const std::vector<std::optional<Disk>>& recovery, std::string& shown,
                      const std::optional<Disk>& first_in = std::nullopt) {
  std::optional<Disk> first = first_in;
  for (const auto& stick : sticks)
    if (!first && stick) first = stick;
  change_disk(set.drive, *first);
  Pty_Session s;
  EXPECT_TRUE(start(s, vorn_options(set.scratch.root, {"D", "A:\\", "out.bin"}, {&set.drive})));
  std::vector<int> asked;  // the prompts so far: section numbers, recovery numbers negated
  std::vector<int> given;  // the sections whose stick went in, at a prompt or before the start
  if (!first_in && sticks[0]) given.push_back(1);
  for (;;) {
    const int which = wait_for_any(s, {" The spanned component ", " The recovery section "}, 60s);
    if (which < 0) break;
    int number = number_at_cursor(s);
    // Asked for a section past the last, the user has come to the recovery sticks.
    const bool past_the_last = which == 0 && static_cast<std::size_t>(number) > sticks.size();
    const auto& pile = which == 0 && !past_the_last ? sticks : recovery;
    if (past_the_last) number = 1;
    bool at_hand = number >= 1 && static_cast<std::size_t>(number) <= pile.size() &&
                   pile[static_cast<std::size_t>(number - 1)].has_value();
    if (which == 0 && !past_the_last) {
      // A stick asked for again, though it was there, is damaged: the user skips it.
      if (std::count(given.begin(), given.end(), number) > 0) at_hand = false;
      if (at_hand) given.push_back(number);
    }
    if (!wait_until_reading_key(s)) break;
    if (at_hand) change_disk(set.drive, *pile[static_cast<std::size_t>(number - 1)]);
    // A prompt that comes back again and again is given up with Q.
    const bool endless = std::count(asked.begin(), asked.end(), which == 0 ? number : -number) > 3;
    asked.push_back(which == 0 ? number : -number);
    send(s, endless ? std::string_view("Q") : at_hand ? key_enter : std::string_view("S"));
  }
  const Exit_Status status = wait_exit(s, 60s);
  shown = without_status_lines(screen(s));
  return status;
}

TEST(Recovery, ASplitWritesItsRecoverySectionsOnDisksOfTheirOwnThatSha256sumChecks) {
  REQUIRE_VOLUMES();
  for (const int count : {1, 2}) {
    SCOPED_TRACE(std::to_string(count) + " recovery sections");
    Recovered_Set set(count);
    const std::string shown = split_with_recovery(set, count);
    EXPECT_NE(shown.find(completion_line()), std::string::npos) << visible(shown);
    for (int q = 1; q <= count; ++q) {
      const Disk& disk = set.recovery[static_cast<std::size_t>(q - 1)];
      EXPECT_EQ(names_in(disk.store),
                (std::vector<std::string>{recovery_name(q), recovery_check_name(q)}));
      EXPECT_EQ(sha256sum_check(disk.store, recovery_check_name(q)), 0);
      const std::string record = read_file(disk.store / recovery_check_name(q));
      EXPECT_NE(record.find("# recovery " + std::to_string(q) + " of " + std::to_string(count) +
                            " length " + std::to_string(section_bytes)),
                std::string::npos)
          << record;
    }
    for (std::size_t i = 0; i < set.sticks.size(); ++i)
      EXPECT_NE(read_file(set.sticks[i].store / check_name(static_cast<int>(i) + 1))
                    .find("# recovery sections " + std::to_string(count) + "\n"),
                std::string::npos);
  }
}

TEST(Recovery, AJoinRebuildsWhatIsLostAsLongAsTheRecoverySectionsMendIt) {
  REQUIRE_VOLUMES();
  enum class Harm { none, lost, flip_at_first_chunk, flip_at_second_chunk };
  struct Case {
    const char* what;
    int count;               // recovery sections
    std::vector<Harm> harm;  // per section stick
    bool completes;
  } const cases[] = {
      {"no stick lost", 1, {Harm::none, Harm::none, Harm::none, Harm::none}, true},
      {"stick 2 lost", 1, {Harm::none, Harm::lost, Harm::none, Harm::none}, true},
      {"stick 1 lost", 1, {Harm::lost, Harm::none, Harm::none, Harm::none}, true},
      {"the last, short stick lost", 1, {Harm::none, Harm::none, Harm::none, Harm::lost}, true},
      {"two sticks lost, two recovery sections",
       2,
       {Harm::none, Harm::lost, Harm::lost, Harm::none},
       true},
      {"two sticks lost, one recovery section",
       1,
       {Harm::none, Harm::lost, Harm::lost, Harm::none},
       false},
      {"a byte flipped on two sticks at different places",
       1,
       {Harm::flip_at_first_chunk, Harm::none, Harm::flip_at_second_chunk, Harm::none},
       true},
      {"a byte flipped on two sticks at the same place",
       1,
       {Harm::flip_at_first_chunk, Harm::none, Harm::flip_at_first_chunk, Harm::none},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recovered_Set set(c.count);
    split_with_recovery(set, c.count);
    if (HasFailure()) return;
    std::vector<std::optional<Disk>> sticks, recovery;
    for (std::size_t i = 0; i < set.sticks.size(); ++i) {
      const fs::path section = set.sticks[i].store / section_name(static_cast<int>(i) + 1);
      const std::uint64_t at = c.harm[i] == Harm::flip_at_second_chunk ? MiB + 777 : 4321;
      if (c.harm[i] == Harm::flip_at_first_chunk || c.harm[i] == Harm::flip_at_second_chunk) {
        std::string byte = read_file(section).substr(at, 1);
        byte[0] = static_cast<char>(byte[0] ^ 0x10);
        write_at(section, at, byte);
      }
      sticks.push_back(c.harm[i] == Harm::lost ? std::nullopt : std::optional<Disk>(set.sticks[i]));
    }
    for (const Disk& disk : set.recovery) recovery.push_back(disk);
    std::string shown;
    const Exit_Status status = join_with(set, sticks, recovery, shown);
    EXPECT_EQ(status.code, c.completes ? 0 : 1) << describe(status) << "\n" << visible(shown);
    if (c.completes) {
      EXPECT_TRUE(files_concatenate_to({set.scratch.path("out.bin")}, set.source()));
      EXPECT_NE(shown.find(whole_sha_line("big.bin", set.source()) + completion_line()),
                std::string::npos)
          << visible(shown);
    } else {
      EXPECT_EQ(shown.find(completion_line()), std::string::npos) << visible(shown);
      EXPECT_NE(shown.find("cannot be rebuilt"), std::string::npos) << visible(shown);
    }
  }
}

}  // namespace
