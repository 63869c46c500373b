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
#include "tests/harness/sets.h"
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

// A split of big.bin over four sticks with `count` recovery sticks like them after them: each
// section leaves room on its stick for what a recovery section holds beyond its parity.
struct Recovered_Set {
  Scratch scratch;
  std::vector<Disk> sticks, recovery;
  Drive drive;
  explicit Recovered_Set(int count) {
    for (int i = 0; i < 4; ++i) sticks.push_back(make_section_disk(scratch, section_bytes));
    for (int i = 0; i < count; ++i) recovery.push_back(make_section_disk(scratch, section_bytes));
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

// Joins the set from drive A into out.bin (or `target`) as a user with only some of the sticks at
// hand: at the prompt for section k the stick of section k goes in when it is at hand, else S, and
// S when it is asked for again (it was found damaged); Q to a prompt that keeps coming back; at the
// prompt for recovery section q its stick, when at hand, else S. The sticks of `tried_first` go in
// before those, one at each prompt for a recovery section, as a user tries the wrong sticks first.
// The stick first in the drive is the first at hand. Gives the exit status, the screen in `shown`.
Exit_Status join_with(Recovered_Set& set, const std::vector<std::optional<Disk>>& sticks,
                      const std::vector<std::optional<Disk>>& recovery, std::string& shown,
                      const std::optional<Disk>& first_in = std::nullopt,
                      const std::vector<Disk>& tried_first = {},
                      const std::string& target = "out.bin") {
  std::optional<Disk> first = first_in;
  for (const auto& stick : sticks)
    if (!first && stick) first = stick;
  change_disk(set.drive, *first);
  Pty_Session s;
  EXPECT_TRUE(start(s, vorn_options(set.scratch.root, {"D", "A:\\", target}, {&set.drive})));
  std::vector<int> asked;  // the prompts so far: section numbers, recovery numbers negated
  // The sticks that went in, at a prompt or before the start: section numbers, recovery numbers
  // negated.
  std::vector<int> given;
  std::size_t tried = 0;  // the sticks of tried_first put in so far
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
    const bool tries_another = which == 1 && tried < tried_first.size();
    if (!past_the_last && !tries_another) {
      // A stick asked for again, though it was there, is damaged or cannot be used: the user
      // skips it.
      const int given_as = which == 0 ? number : -number;
      if (std::count(given.begin(), given.end(), given_as) > 0) at_hand = false;
      if (at_hand) given.push_back(given_as);
    }
    if (!wait_until_reading_key(s)) break;
    if (tries_another)
      change_disk(set.drive, tried_first[tried++]);
    else if (at_hand)
      change_disk(set.drive, *pile[static_cast<std::size_t>(number - 1)]);
    at_hand = at_hand || tries_another;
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
      const auto longest = fs::file_size(set.sticks[0].store / section_name(1));
      EXPECT_LT(longest, section_bytes) << "no room was left for the recovery section";
      EXPECT_NE(record.find("# recovery " + std::to_string(q) + " of " + std::to_string(count) +
                            " length " + std::to_string(longest)),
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
      {"no stick lost, two recovery sections",
       2,
       {Harm::none, Harm::none, Harm::none, Harm::none},
       true},
      {"stick 1 lost, two recovery sections",
       2,
       {Harm::lost, Harm::none, Harm::none, Harm::none},
       true},
      {"the last, short stick lost, two recovery sections",
       2,
       {Harm::none, Harm::none, Harm::none, Harm::lost},
       true},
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

// A rebuilt section is read back from the target's medium and checked against its digest: onto a
// stick that reads back other bytes in the last section's place alone, the rebuilt last section
// is told as not rebuilt, and the join ends with 1 and no completion.
TEST(Recovery, ARebuiltSectionThatDoesNotReadBackAsItsDigestNamesIsTold) {
  REQUIRE_LOSSY_DISKS();
  Recovered_Set set(1);
  split_with_recovery(set, 1);
  if (HasFailure()) return;
  const Disk stick = make_lying_disk(set.scratch, 16 << 20, Lie::xor_past, source_bytes - 100);
  std::vector<std::optional<Disk>> sticks(set.sticks.begin(), set.sticks.end());
  sticks[3].reset();
  std::string shown;
  const Exit_Status status = join_with(set, sticks, {set.recovery[0]}, shown, std::nullopt, {},
                                       (stick.store / "out.bin").string());
  EXPECT_EQ(status.code, 1) << describe(status) << "\n" << visible(shown);
  EXPECT_NE(shown.find(line("Joining stopped: VORN4.SUB could not be rebuilt: its bytes are not "
                            "those its digest names.")),
            std::string::npos)
      << visible(shown);
  EXPECT_EQ(shown.find(completion_line()), std::string::npos) << visible(shown);
}

// A recovery stick that cannot be used (another split's, or damaged) is told, and the rebuilding
// goes on with another one where the set has one, else ends with 1: stick 2 is lost each time.
// The other split is of another big.bin of the same size, so that its recovery sections, used,
// would rebuild other bytes.
TEST(Recovery, ARecoveryStickThatCannotBeUsedIsToldAndTheRebuildingNeedsAnother) {
  REQUIRE_VOLUMES();
  enum class Harm { none, other_set, parity_byte, digests_byte };
  struct Case {
    const char* what;
    int count;
    Harm first;              // what recovery stick 1 is
    bool other_tried_first;  // the other split's recovery stick 1 is put in before it
    bool completes;
    const char* told;  // a line the join tells
  } const cases[] = {
      {"another split's recovery stick, then the set's own", 1, Harm::none, true, true,
       "The disk holds no recovery section 1 of this set."},
      {"only another split's recovery stick", 1, Harm::other_set, false, false,
       "The disk holds no recovery section 1 of this set."},
      {"another split's stick for recovery section 1 of 2", 2, Harm::other_set, false, true,
       "Rebuilding from recovery section 2 of 2."},
      {"a byte of recovery section 1 of 2 flipped", 2, Harm::parity_byte, false, true,
       "Rebuilding from recovery section 2 of 2."},
      {"a byte of the chunk digests of recovery section 1 of 2 flipped", 2, Harm::digests_byte,
       false, true, "VORNR1.SUB is damaged: its chunk digests are not those its check file names."},
      {"a byte of the only recovery section flipped", 1, Harm::parity_byte, false, false,
       "Joining stopped: VORN2.SUB cannot be rebuilt"},
      {"a byte of the chunk digests of the only recovery section flipped", 1, Harm::digests_byte,
       false, false, "Joining stopped: no recovery section of the set could be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recovered_Set set(c.count), other(1);
    split_with_recovery(set, c.count);
    make_pattern_file(other.source(), source_bytes, 2);
    split_with_recovery(other, 1);
    if (HasFailure()) return;
    const fs::path parity = set.recovery[0].store / recovery_name(1);
    if (c.first == Harm::parity_byte) flip_byte(parity, 4321);
    if (c.first == Harm::digests_byte)
      flip_byte(parity, fs::file_size(set.sticks[0].store / section_name(1)) + 100);
    std::vector<std::optional<Disk>> sticks(set.sticks.begin(), set.sticks.end()), recovery;
    sticks[1].reset();
    for (const Disk& disk : set.recovery) recovery.push_back(disk);
    if (c.first == Harm::other_set) recovery[0] = other.recovery[0];
    std::vector<Disk> tried_first;
    if (c.other_tried_first) tried_first.push_back(other.recovery[0]);
    std::string shown;
    const Exit_Status status = join_with(set, sticks, recovery, shown, std::nullopt, tried_first);
    EXPECT_EQ(status.code, c.completes ? 0 : 1) << describe(status) << "\n" << visible(shown);
    EXPECT_NE(shown.find(line(c.told).substr(0, std::string(c.told).size())), std::string::npos)
        << visible(shown);
    if (c.completes) {
      EXPECT_TRUE(files_concatenate_to({set.scratch.path("out.bin")}, set.source()));
      EXPECT_NE(shown.find(whole_sha_line("big.bin", set.source()) + completion_line()),
                std::string::npos)
          << visible(shown);
    } else {
      EXPECT_EQ(shown.find(completion_line()), std::string::npos) << visible(shown);
    }
  }
}

// A recovery stick put in at the prompt for a section that is still to come is told and the
// section asked for again: the set's own as too early, another split's (of another big.bin of the
// same size) as another split's; with that section's stick put in then, the join goes on and
// completes.
TEST(Recovery, ARecoveryStickPutInForASectionStillToComeIsToldAndTheSectionAskedForAgain) {
  REQUIRE_VOLUMES();
  const struct {
    const char* what;
    bool other_split;
    const char* told;
  } cases[] = {
      {"the set's own recovery stick", false,
       "The disk holds recovery section 1 of big.bin, not section 3."},
      {"another split's recovery stick", true,
       "The disk holds recovery section 1 of big.bin from another split."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recovered_Set set(1);
    split_with_recovery(set, 1);
    std::optional<Recovered_Set> other;
    if (c.other_split) {
      other.emplace(1);
      make_pattern_file(other->source(), source_bytes, 2);
      split_with_recovery(*other, 1);
    }
    if (HasFailure()) return;
    const Disk& recovery = c.other_split ? other->recovery[0] : set.recovery[0];
    change_disk(set.drive, set.sticks[0]);
    Pty_Session s;
    ASSERT_TRUE(start(s, vorn_options(set.scratch.root, {"D", "A:", "out.bin"}, {&set.drive})));
    ASSERT_TRUE(swap_disk_and_answer(s, missing_section_prompt(2), set.drive, set.sticks[1],
                                     key_enter, 60s));
    ASSERT_TRUE(
        swap_disk_and_answer(s, missing_section_prompt(3), set.drive, recovery, key_enter, 60s));
    ASSERT_EQ(wait_for_any(s, {line(c.told), missing_section_prompt(3)}, 60s), 0)
        << visible(screen(s));
    ASSERT_TRUE(swap_disk_and_answer(s, missing_section_prompt(3), set.drive, set.sticks[2],
                                     key_enter, 60s));
    ASSERT_TRUE(swap_disk_and_answer(s, missing_section_prompt(4), set.drive, set.sticks[3],
                                     key_enter, 60s));
    const Exit_Status status = wait_exit(s, 60s);
    EXPECT_EQ(status.code, 0) << describe(status) << "\n" << visible(screen(s));
    EXPECT_NE(screen(s).find(whole_sha_line("big.bin", set.source()) + completion_line()),
              std::string::npos)
        << visible(screen(s));
    EXPECT_TRUE(files_concatenate_to({set.scratch.path("out.bin")}, set.source()));
  }
}

// A recovery section goes on a disk of its own: one of the set's sticks put in for it, though it
// has the room (the last one, whose section is short), is told and another disk asked for, and
// keeps only its section.
TEST(Recovery, ASplitTurnsDownADiskOfTheSetForARecoverySection) {
  REQUIRE_VOLUMES();
  Recovered_Set set(1);
  // Sticks swapped in one port share a device number: here stick 4 and the recovery stick are two
  // folders of one volume, and only what the disk holds tells stick 4 as the set's.
  const Disk shared = make_tmpfs_disk(set.scratch, section_bytes + 8 * MiB);
  auto folder_of = [&](const std::string& name) {
    Disk disk = shared;
    disk.name += "-" + name;
    disk.store = shared.store / name;
    fs::create_directory(disk.store);
    return disk;
  };
  set.sticks[3] = folder_of("four");
  set.recovery[0] = folder_of("recovery");
  insert(set.drive, set.sticks[0]);
  Pty_Session s;
  ASSERT_TRUE(
      start(s, vorn_options(set.scratch.root, {"--recovery", "1", "big.bin", "A:"}, {&set.drive})));
  for (std::size_t next = 1; next < set.sticks.size(); ++next)
    ASSERT_TRUE(
        swap_disk_and_answer(s, disk_full_prompt(), set.drive, set.sticks[next], key_enter));
  const std::string prompt = line(" Insert a new disk for recovery section 1 of 1.");
  ASSERT_TRUE(answer(s, prompt, key_enter));
  ASSERT_TRUE(wait_for(s, line("This disk holds a section of the set: a recovery section goes "
                               "on a disk of its own.")));
  ASSERT_TRUE(swap_disk_and_answer(s, prompt, set.drive, set.recovery[0], key_enter));
  const Exit_Status status = wait_exit(s, 60s);
  EXPECT_EQ(status.code, 0) << describe(status) << "\n" << visible(screen(s));
  EXPECT_NE(screen(s).find(completion_line()), std::string::npos) << visible(screen(s));
  EXPECT_EQ(names_in(set.sticks[3].store), (std::vector<std::string>{"VORN4.SUB", "VORN4.SUM"}));
  EXPECT_EQ(names_in(set.recovery[0].store),
            (std::vector<std::string>{recovery_name(1), recovery_check_name(1)}));
  EXPECT_EQ(sha256sum_check(set.recovery[0].store, recovery_check_name(1)), 0);
}

// Without --recovery a split is what it always was: no recovery file, no recovery line in a check
// file, no prompt for a recovery disk; and its join offers no skip.
TEST(Recovery, WithoutTheOptionASplitWritesNothingOfRecoveryAndItsJoinOffersNoSkip) {
  REQUIRE_VOLUMES();
  Recovered_Set set(0);
  insert(set.drive, set.sticks[0]);
  Pty_Session s;
  ASSERT_EQ(split_over_disks(s, set.drive, set.sticks,
                             vorn_options(set.scratch.root, {"big.bin", "A:"}, {&set.drive}))
                .code,
            0)
      << visible(screen(s));
  EXPECT_EQ(screen(s).find(" Insert a new disk for recovery section"), std::string::npos)
      << visible(screen(s));
  EXPECT_EQ(screen(s).find("Recovery Section ("), std::string::npos) << visible(screen(s));
  for (std::size_t i = 0; i < set.sticks.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    EXPECT_EQ(names_in(set.sticks[i].store),
              (std::vector<std::string>{section_name(number), check_name(number)}));
    EXPECT_EQ(read_file(set.sticks[i].store / check_name(number)).find("# recovery"),
              std::string::npos);
  }
  change_disk(set.drive, set.sticks[0]);
  Pty_Session join;
  ASSERT_TRUE(start(join, vorn_options(set.scratch.root, {"D", "A:", "out.bin"}, {&set.drive})));
  ASSERT_TRUE(answer(join, missing_section_prompt(2), "Q", 60s));
  EXPECT_EQ(wait_exit(join).code, 1);
  EXPECT_EQ(screen(join).find("Press 'S'"), std::string::npos) << visible(screen(join));
}

// The text of a recovery record with the places of sections 3 and 4 swapped: a record that reads
// as one, of the set, that fits no join of it.
std::string with_sections_3_and_4_swapped(const std::string& record) {
  const std::size_t third = record.find("# section 3 "), fourth = record.find("# section 4 ");
  const std::size_t end = record.find('\n', fourth);
  const std::string sha3 = record.substr(record.find(" sha256 ", third), 72);
  const std::string sha4 = record.substr(record.find(" sha256 ", fourth), 72);
  const std::uint64_t short_one = source_bytes - 3 * section_bytes;
  return record.substr(0, third) + "# section 3 offset " + std::to_string(2 * section_bytes) +
         " length " + std::to_string(short_one) + sha3 + "\n# section 4 offset " +
         std::to_string(2 * section_bytes + short_one) + " length " +
         std::to_string(section_bytes) + sha4 + record.substr(end);
}

// A recovery stick's files are outside input like any other: whatever they hold, the join that
// needs them (stick 2 lost) never crashes or hangs, and it completes only with the source itself.
TEST(Recovery, DamagedRecoveryFilesNeverCrashHangOrCompleteAWrongFile) {
  REQUIRE_VOLUMES();
  struct Case {
    const char* what;
    void (*harm)(const fs::path& store);
    bool completes;
  } const cases[] = {
      {"its check file cut in half",
       [](const fs::path& store) {
         const std::string text = read_file(store / "VORNR1.SUM");
         write_file(store / "VORNR1.SUM", text.substr(0, text.size() / 2));
       },
       false},
      {"its check file empty", [](const fs::path& store) { write_file(store / "VORNR1.SUM", ""); },
       false},
      {"its check file missing", [](const fs::path& store) { fs::remove(store / "VORNR1.SUM"); },
       false},
      {"its check file 4 KiB of other bytes",
       [](const fs::path& store) { make_pattern_file(store / "VORNR1.SUM", 4096, 5); }, false},
      {"its check file a sparse GiB",
       [](const fs::path& store) {
         fs::remove(store / "VORNR1.SUM");
         make_sparse_file(store / "VORNR1.SUM", std::uint64_t{1} << 30);
       },
       false},
      {"its check file a record that places sections 3 and 4 otherwise",
       [](const fs::path& store) {
         write_file(store / "VORNR1.SUM",
                    with_sections_3_and_4_swapped(read_file(store / "VORNR1.SUM")));
       },
       false},
      {"its check file's digest of the recovery file changed",
       [](const fs::path& store) {
         const std::string text = read_file(store / "VORNR1.SUM");
         const std::size_t at = text.rfind('\n', text.size() - 2) + 1;
         write_at(store / "VORNR1.SUM", at, text[at] == '0' ? "1" : "0");
       },
       true},
      {"the recovery file cut in half",
       [](const fs::path& store) {
         fs::resize_file(store / "VORNR1.SUB", fs::file_size(store / "VORNR1.SUB") / 2);
       },
       false},
      {"the recovery file empty",
       [](const fs::path& store) { write_file(store / "VORNR1.SUB", ""); }, false},
      {"the recovery file with bytes after its end",
       [](const fs::path& store) {
         write_at(store / "VORNR1.SUB", fs::file_size(store / "VORNR1.SUB"), pattern_bytes(5000));
       },
       true},
      {"the recovery file's parity all zeros",
       [](const fs::path& store) {
         write_at(store / "VORNR1.SUB", 0, std::string(section_bytes, '\0'));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recovered_Set set(1);
    split_with_recovery(set, 1);
    if (HasFailure()) return;
    c.harm(set.recovery[0].store);
    std::vector<std::optional<Disk>> sticks(set.sticks.begin(), set.sticks.end());
    sticks[1].reset();
    std::string shown;
    const Exit_Status status = join_with(set, sticks, {set.recovery[0]}, shown);
    EXPECT_TRUE(status.exited) << describe(status) << "\n" << visible(shown);
    EXPECT_EQ(status.code, c.completes ? 0 : 1) << describe(status) << "\n" << visible(shown);
    if (status.code == 0)
      EXPECT_TRUE(files_concatenate_to({set.scratch.path("out.bin")}, set.source()));
    else
      EXPECT_EQ(shown.find(completion_line()), std::string::npos) << visible(shown);
  }
}

}  // namespace
