// One section written again, through the terminal on real disks: `vorn --section N big.bin A:`
// learns where section N lies from a stick of the set put in first (its own check file, a
// recovery section's, or those of the sections on both sides, the other asked for), checks the
// source against the set, and writes that section alone, with its check file, on a disk asked for.
#include <gtest/gtest.h>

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
// Four sticks of 1 MiB sections, the last one short.
constexpr std::uint64_t section_bytes = MiB, source_bytes = 3 * section_bytes + 5000;

// A run of `vorn --section N big.bin A:` (or of another source) by a user who has `first` in the
// drive at the start, puts in the disks of `others` in turn when asked for the disk with another
// check file (Q once they are all tried), and `target` when asked for the disk for the section.
// Gives the exit status, the screen in `shown`.
Exit_Status write_again(Split_Set& set, int number, const Disk& first, std::vector<Disk> others,
                        const Disk& target, std::string& shown,
                        const std::string& source = "big.bin") {
  change_disk(set.drive, first);
  Pty_Session s;
  EXPECT_TRUE(
      start(s, vorn_options(set.scratch.root, {"--section", std::to_string(number), source, "A:"},
                            {&set.drive})));
  // A stick that never takes the section is given up with Q after a few tries, so that a run
  // which writes it wrong ends rather than asking for a disk without end.
  int targets_put_in = 0;
  for (;;) {
    const int which = wait_for_any(s, {" Insert the disk with ", " Insert the disk for "}, 60s);
    if (which < 0) break;
    if (!wait_until_reading_key(s)) break;
    if ((which == 0 && others.empty()) || (which == 1 && ++targets_put_in > 4)) {
      send(s, "Q");
      continue;
    }
    change_disk(set.drive, which == 0 ? others.front() : target);
    if (which == 0) others.erase(others.begin());
    send(s, key_enter);
  }
  const Exit_Status status = wait_exit(s, 60s);
  shown = without_status_lines(screen(s));
  return status;
}

std::size_t index_of(int stick) {
  return static_cast<std::size_t>(stick - 1);
}

// The section's stick is lost (or only its section file, where the stick is the first one put
// in): the section written again is the very file that was lost, with the very check file, and
// the set with it joins whole.
TEST(SectionAgain, ALostSectionIsWrittenAgainAsItWasAndTheSetThenJoinsWhole) {
  REQUIRE_VOLUMES();
  struct Case {
    const char* what;
    int number;               // the section written again
    int first;                // the stick in the drive at the start: 1 on, 0 for the recovery one
    std::vector<int> others;  // the sticks put in when another is asked for; -N: another split's
    bool with_recovery;
    const char* told = nullptr;  // a line the run tells
  } const cases[] = {
      {"a lost stick 2, stick 1 in first", 2, 1, {3}, false},
      {"a lost stick 2, stick 3 in first", 2, 3, {1}, false},
      {"a lost stick 2, another split's stick 3 put in before the set's own",
       2,
       1,
       {-3, 3},
       false,
       "The disk holds section 3 of big.bin from another split."},
      {"the first, from stick 2", 1, 2, {}, false},
      {"the last, from its own check file", 4, 4, {}, false},
      {"the last, from the recovery stick", 4, 0, {}, true},
      {"a lost stick 2, from the recovery stick", 2, 0, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Split_Set set(source_bytes, section_bytes, 4, c.with_recovery ? 1 : 0, 3 * MiB);
    Split_Set other(source_bytes, section_bytes, 4);
    ASSERT_EQ(split_set(set).code, 0);
    ASSERT_EQ(split_set(other).code, 0);
    const Disk& lost = set.sticks[index_of(c.number)];
    const std::string lost_section = read_file(lost.store / section_name(c.number));
    const std::string lost_check = read_file(lost.store / check_name(c.number));
    Disk target = make_section_disk(set.scratch, section_bytes);
    if (c.first == c.number) {
      fs::remove(lost.store / section_name(c.number));
      target = lost;
    }
    std::vector<Disk> others;
    for (const int stick : c.others)
      others.push_back(stick > 0 ? set.sticks[index_of(stick)] : other.sticks[index_of(-stick)]);
    std::string shown;
    const Exit_Status status =
        write_again(set, c.number, c.first == 0 ? set.recovery[0] : set.sticks[index_of(c.first)],
                    others, target, shown);
    EXPECT_EQ(status.code, 0) << describe(status) << "\n" << visible(shown);
    EXPECT_NE(shown.find(line(section_name(c.number) + " of big.bin is written again, whole.")),
              std::string::npos)
        << visible(shown);
    if (c.told != nullptr) {
      EXPECT_NE(shown.find(line(c.told)), std::string::npos) << visible(shown);
    }
    EXPECT_EQ(names_in(target.store),
              (std::vector<std::string>{section_name(c.number), check_name(c.number)}));
    EXPECT_TRUE(read_file(target.store / section_name(c.number)) == lost_section);
    EXPECT_EQ(read_file(target.store / check_name(c.number)), lost_check);
    EXPECT_EQ(sha256sum_check(target.store, check_name(c.number)), 0);
    std::vector<Disk> sticks = set.sticks;
    sticks[index_of(c.number)] = target;
    std::string joined;
    const Exit_Status join = join_set(set, sticks, "out.bin", {}, &joined);
    EXPECT_EQ(join.code, 0) << describe(join) << "\n" << visible(joined);
    EXPECT_TRUE(files_concatenate_to({set.scratch.path("out.bin")}, set.source()));
  }
}

// Nothing is written for a source that is not the set's, nor one that has changed since the split
// where the section lies or before it, nor for a section the set has not: one line says why, exit
// 1, and no disk is asked for the section.
TEST(SectionAgain, NothingIsWrittenForAnotherSourceAChangedOneOrASectionTheSetHasNot) {
  REQUIRE_VOLUMES();
  enum class Source { same, changed_in_section_2, changed_in_section_1, other_size, other_name };
  struct Case {
    const char* what;
    int number;
    int first;
    std::vector<int> others;
    bool with_recovery;
    Source source;
    const char* told;
  } const cases[] = {
      {"a source changed in section 2, its place from sticks 1 and 3",
       2,
       1,
       {3},
       false,
       Source::changed_in_section_2,
       "ERROR! The source is not what VORN2.SUB was made of"},
      {"a source changed in section 2, its place from the recovery stick",
       2,
       0,
       {},
       true,
       Source::changed_in_section_2,
       "ERROR! The source is not what VORN2.SUB was made of"},
      {"a source changed in section 1, section 2's place from sticks 1 and 3",
       2,
       1,
       {3},
       false,
       Source::changed_in_section_1,
       "ERROR! The source is not what VORN2.SUB was made of"},
      {"a big.bin of another size",
       2,
       1,
       {3},
       false,
       Source::other_size,
       "ERROR! The disk holds sections of another big.bin: the source is not the file it was "
       "split from."},
      {"a stick of another file's split",
       2,
       1,
       {3},
       false,
       Source::other_name,
       "ERROR! The disk holds sections of another split, none of other.bin"},
      {"section 5 of a set of four",
       5,
       4,
       {},
       false,
       Source::same,
       "ERROR! VORN4.SUB holds the end of big.bin: its set has no section 5."},
      {"section 5 of a set of four, from the recovery stick",
       5,
       0,
       {},
       true,
       Source::same,
       "ERROR! The set of big.bin has 4 sections: it has no section 5."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Split_Set set(source_bytes, section_bytes, 4, c.with_recovery ? 1 : 0, 3 * MiB);
    ASSERT_EQ(split_set(set).code, 0);
    if (c.source == Source::changed_in_section_2) flip_byte(set.source(), section_bytes + 100);
    if (c.source == Source::changed_in_section_1) flip_byte(set.source(), 100);
    if (c.source == Source::other_size) make_pattern_file(set.source(), source_bytes + 1);
    // The sticks hold a split of big.bin, none of other.bin.
    if (c.source == Source::other_name) fs::copy_file(set.source(), set.scratch.path("other.bin"));
    std::vector<Disk> all = set.sticks;
    all.insert(all.end(), set.recovery.begin(), set.recovery.end());
    const auto before = file_digests(all);
    std::vector<Disk> others;
    for (const int stick : c.others) others.push_back(set.sticks[index_of(stick)]);
    const Disk target = make_section_disk(set.scratch, section_bytes);
    std::string shown;
    const Disk& first = c.first == 0 ? set.recovery[0] : set.sticks[index_of(c.first)];
    const Exit_Status status =
        write_again(set, c.number, first, others, target, shown,
                    c.source == Source::other_name ? "other.bin" : "big.bin");
    EXPECT_EQ(status.code, 1) << describe(status) << "\n" << visible(shown);
    EXPECT_NE(shown.find(c.told), std::string::npos) << visible(shown);
    EXPECT_EQ(shown.find(" Insert the disk for "), std::string::npos) << visible(shown);
    EXPECT_EQ(shown.find(completion_line()), std::string::npos) << visible(shown);
    EXPECT_TRUE(names_in(target.store).empty());
    EXPECT_EQ(file_digests(all), before);
  }
}

}  // namespace
