// Resuming, through the terminal on real disks: a split interrupted in any phase goes on with
// `vorn --resume big.bin A:` after the last stick it wrote whole, and a join interrupted in a
// section goes on with `vorn --resume D A: out.bin` into the file it was rebuilding; neither
// writes again what is already there, and both refuse what is not of the set.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sections/check_record.h"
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

// The lines that start the split of section `number`.
std::string section_start(int number) {
  return "Spanning Section (" + std::to_string(number) + ")..... ";
}

// The digests and times of change of the files on sticks 1 to `count`: the same after a run that
// did not write them.
std::map<fs::path, std::string> first_sticks(const Split_Set& set, int count) {
  auto files = file_digests(std::vector<Disk>(set.sticks.begin(), set.sticks.begin() + count));
  for (auto& [file, seen] : files)
    seen += " " + std::to_string(fs::last_write_time(file).time_since_epoch().count());
  return files;
}

// Goes on with the split from the stick of section `last_whole`, putting in the sticks after it
// at the prompts (the one of the interrupted section among them). Gives the exit status, the
// screen in `shown`.
Exit_Status resume_split(Split_Set& set, int last_whole, std::string& shown) {
  change_disk(set.drive, set.sticks[static_cast<std::size_t>(last_whole - 1)]);
  Pty_Session s;
  EXPECT_TRUE(
      start(s, vorn_options(set.scratch.root, {"--resume", "big.bin", "A:"}, {&set.drive})));
  for (std::size_t next = static_cast<std::size_t>(last_whole); next < set.sticks.size(); ++next)
    if (!swap_disk_and_answer(s, disk_full_prompt(), set.drive, set.sticks[next], key_enter, 60s))
      break;
  const Exit_Status status = wait_exit(s, 60s);
  shown = without_status_lines(screen(s));
  return status;
}

// A split stopped while it writes section 2, or at the prompt after it, goes on from the last
// stick written whole: the sticks of both runs join into the source, each section whole on its
// stick was written by one run only, and the resumed run leaves the sticks before it as they were.
// strace holds the phase's calls on VORN2.SUB until the interruption comes.
TEST(Resume, ASplitInterruptedInAnyPhaseGoesOnAfterItsLastWholeStick) {
  REQUIRE_VOLUMES();
  REQUIRE_STRACE();
  enum class Phase { prompt, copy, flush, read_back };
  struct Case {
    const char* what;
    Phase phase;
    int signal;  // SIGINT: Ctrl-C at the terminal
  } const cases[] = {
      {"Ctrl-C at the prompt after section 2", Phase::prompt, SIGINT},
      {"Ctrl-C while section 2 is copied", Phase::copy, SIGINT},
      {"SIGTERM while section 2 is flushed", Phase::flush, SIGTERM},
      {"Ctrl-C while section 2 is read back", Phase::read_back, SIGINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Split_Set set(source_bytes, section_bytes, 4);
    const std::string held = (set.drive.dir / "VORN2.SUB").string();
    const std::map<Phase, std::string> calls = {
        {Phase::copy, "write"}, {Phase::flush, "fsync"}, {Phase::read_back, "preadv"}};
    Start_Options options = vorn_options(set.scratch.root, {"big.bin", "A:"}, {&set.drive});
    if (c.phase != Phase::prompt) {
      const std::string& call = calls.at(c.phase);
      options = traced(options, {"-P", held, "-e", "trace=" + call, "-e",
                                 "inject=" + call + ":delay_enter=1000000"});
    }
    change_disk(set.drive, set.sticks[0]);
    Pty_Session s;
    ASSERT_TRUE(start(s, options));
    ASSERT_TRUE(swap_disk_and_answer(s, disk_full_prompt(), set.drive, set.sticks[1], key_enter));
    const pid_t program = c.phase == Phase::prompt ? s.pid : traced_program(s);
    switch (c.phase) {
      case Phase::prompt:
        ASSERT_TRUE(wait_for(s, disk_full_prompt()));
        ASSERT_TRUE(wait_until_reading_key(s));
        break;
      case Phase::copy:
        ASSERT_TRUE(wait_until_held_in_call_on(s, program, SYS_write, "VORN2.SUB"));
        break;
      case Phase::flush:
        ASSERT_TRUE(wait_until_held_in_call_on(s, program, SYS_fsync, "VORN2.SUB"));
        break;
      case Phase::read_back:
        ASSERT_TRUE(wait_until_a_thread_is_held_in(s, program, SYS_preadv));
        break;
    }
    if (c.signal == SIGINT)
      ASSERT_TRUE(send(s, key_ctrl_c));
    else
      ASSERT_EQ(kill(program, c.signal), 0);
    const Exit_Status stopped = wait_exit(s, 60s);
    EXPECT_FALSE(stopped.exited && stopped.code == 0) << describe(stopped);
    EXPECT_EQ(screen(s).find(completion_line()), std::string::npos) << visible(screen(s));
    const int last_whole = c.phase == Phase::prompt ? 2 : 1;

    const auto before = first_sticks(set, last_whole);
    std::string shown;
    const Exit_Status status = resume_split(set, last_whole, shown);
    EXPECT_EQ(status.code, 0) << describe(status) << "\n" << visible(shown);
    EXPECT_NE(shown.find("Resuming after " + section_name(last_whole) + ": "), std::string::npos)
        << visible(shown);
    // The resumed run starts with the section after the last whole one.
    for (int number = 1; number <= last_whole; ++number)
      EXPECT_EQ(shown.find(section_start(number)), std::string::npos) << visible(shown);
    EXPECT_NE(shown.find(line(section_start(last_whole + 1) +
                              std::to_string(source_bytes - last_whole * section_bytes) +
                              " Bytes remaining.")),
              std::string::npos)
        << visible(shown);
    EXPECT_NE(shown.find(whole_sha_line("big.bin", set.source()) + completion_line()),
              std::string::npos)
        << visible(shown);
    EXPECT_EQ(first_sticks(set, last_whole), before);
    for (std::size_t i = 0; i < set.sticks.size(); ++i)
      EXPECT_EQ(sha256sum_check(set.sticks[i].store, check_name(static_cast<int>(i) + 1)), 0) << i;
    std::string joined;
    const Exit_Status join = join_set(set, set.sticks, "out.bin", {}, &joined);
    EXPECT_EQ(join.code, 0) << describe(join) << "\n" << visible(joined);
    EXPECT_TRUE(files_concatenate_to({set.scratch.path("out.bin")}, set.source()));
  }
}

// A resumed split goes on only from a stick of its own source's split, with the source as it was
// up to the end of that stick's section; anything else is refused in one line, exit 1, with
// nothing written and no disk asked for. The last stick of a whole split has nothing to go on
// with.
TEST(Resume, ASplitGoesOnOnlyFromAStickOfItsSourceAsItWas) {
  REQUIRE_VOLUMES();
  enum class Harm {
    none,
    other_name,
    other_size,
    changed_in_section,
    changed_in_section_no_digest_so_far,
    changed_before,
    no_record
  };
  struct Case {
    const char* what;
    int stick;  // in the drive
    Harm harm;
    int recovery;  // recovery sections of the split
    int code;
    const char* told;
  } const cases[] = {
      {"a stick of another file's split", 2, Harm::other_name, 0, 1,
       "ERROR! The disk holds sections of another split, none of other.bin: put in the last "
       "stick of its split that was written whole."},
      {"a big.bin of another size", 2, Harm::other_size, 0, 1,
       "ERROR! The disk holds VORN2.SUB of another big.bin: the source is not the file it was "
       "split from."},
      {"a source changed in the stick's section", 2, Harm::changed_in_section, 0, 1,
       "ERROR! The source is not what VORN2.SUB was made of: it has changed since"},
      // Only the section's own digest can tell it then.
      {"a source changed in the section of a stick whose record has no digest of the source "
       "up to it",
       2, Harm::changed_in_section_no_digest_so_far, 0, 1,
       "ERROR! The source is not what VORN2.SUB was made of: it has changed since"},
      {"a source changed before the stick's section", 2, Harm::changed_before, 0, 1,
       "ERROR! The source is not what VORN2.SUB was made of: it has changed since"},
      {"a stick whose section has no check record, as an interrupted one", 2, Harm::no_record, 0, 1,
       "ERROR! The disk holds no check file of a split of big.bin: put in the last stick of its "
       "split that was written whole."},
      {"a stick of a split with recovery sections", 2, Harm::none, 1, 1,
       "ERROR! big.bin was split with recovery sections, which a resumed split cannot make"},
      {"the last stick of a whole split", 4, Harm::none, 0, 0,
       "big.bin is split whole already: VORN4.SUB holds its end."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Split_Set set(source_bytes, section_bytes, 4, c.recovery, 3 * MiB);
    ASSERT_EQ(split_set(set).code, 0);
    const Disk& stick = set.sticks[static_cast<std::size_t>(c.stick - 1)];
    std::string source = "big.bin";
    if (c.harm == Harm::other_name) {
      source = "other.bin";
      fs::copy_file(set.source(), set.scratch.path(source));
    }
    if (c.harm == Harm::other_size) make_pattern_file(set.source(), source_bytes + 1);
    if (c.harm == Harm::changed_in_section) flip_byte(set.source(), section_bytes + 100);
    if (c.harm == Harm::changed_before) flip_byte(set.source(), 100);
    if (c.harm == Harm::changed_in_section_no_digest_so_far) {
      flip_byte(set.source(), section_bytes + 100);
      const fs::path check = stick.store / check_name(c.stick);
      Check_Record record;
      ASSERT_TRUE(Parse_Check_Record(read_file(check), record));
      record.Has_So_Far = false;
      write_file(check, Format_Check_Record(record));
    }
    if (c.harm == Harm::no_record) {
      fs::resize_file(stick.store / section_name(c.stick), 1000);
      fs::remove(stick.store / check_name(c.stick));
    }
    const auto before = file_digests({stick});
    change_disk(set.drive, stick);
    Pty_Session s;
    ASSERT_TRUE(start(s, vorn_options(set.scratch.root, {"--resume", source, "A:"}, {&set.drive})));
    const Exit_Status status = wait_exit(s, 60s);
    const std::string shown = without_status_lines(screen(s));
    EXPECT_EQ(status.code, c.code) << describe(status) << "\n" << visible(shown);
    EXPECT_NE(shown.find(c.told), std::string::npos) << visible(shown);
    EXPECT_EQ(shown.find(" Target Disk is now Full."), std::string::npos) << visible(shown);
    if (c.code != 0) {
      EXPECT_EQ(shown.find(completion_line()), std::string::npos) << visible(shown);
    }
    EXPECT_EQ(file_digests({stick}), before);
  }
}

// The bytes the program wrote to out.bin in the run strace logged with -y: the sum of its writes
// to that file.
std::uint64_t bytes_written_to_out(const fs::path& log) {
  std::istringstream in(read_file(log));
  std::uint64_t bytes = 0;
  for (std::string entry; std::getline(in, entry);) {
    if (entry.find("write(") == std::string::npos || entry.find("/out.bin>") == std::string::npos)
      continue;
    const std::size_t equals = entry.rfind(") = ");
    if (equals != std::string::npos) bytes += std::stoull(entry.substr(equals + 4));
  }
  return bytes;
}

// A join stopped while it joins section 3 goes on into the file it was rebuilding, from stick 1
// (each section in the file checked where it lies) or from stick 3 (the sections before it read
// for the whole file's digest): the file is the source, and the run writes only sections 3 and 4.
// strace holds the third read of VORN3.SUB, so that some of it is joined when Ctrl-C comes.
TEST(Resume, AJoinInterruptedInASectionGoesOnAndWritesOnlyWhatIsNotThere) {
  REQUIRE_VOLUMES();
  REQUIRE_STRACE();
  for (const int first : {1, 3}) {
    SCOPED_TRACE("stick " + std::to_string(first) + " in first");
    Split_Set set(source_bytes, section_bytes, 4);
    ASSERT_EQ(split_set(set).code, 0);
    const fs::path out = set.scratch.path("out.bin");
    {
      change_disk(set.drive, set.sticks[0]);
      Pty_Session s;
      ASSERT_TRUE(
          start(s, traced(vorn_options(set.scratch.root, {"D", "A:", "out.bin"}, {&set.drive}),
                          {"-P", (set.drive.dir / "VORN3.SUB").string(), "-e", "trace=pread64",
                           "-e", "inject=pread64:delay_enter=1000000:when=3+"})));
      const pid_t program = traced_program(s);
      for (const int next : {2, 3})
        ASSERT_TRUE(swap_disk_and_answer(s, missing_section_prompt(next), set.drive,
                                         set.sticks[static_cast<std::size_t>(next - 1)],
                                         key_enter));
      ASSERT_TRUE(wait_until_held_in_call_on(s, program, SYS_pread64, "VORN3.SUB"));
      ASSERT_TRUE(send(s, key_ctrl_c));
      const Exit_Status stopped = wait_exit(s, 60s);
      EXPECT_EQ(stopped.code, 255) << describe(stopped);
      ASSERT_GT(fs::file_size(out), 2 * section_bytes) << "nothing of section 3 was joined";
      ASSERT_LT(fs::file_size(out), 3 * section_bytes) << "section 3 was joined whole";
    }
    std::string shown;
    const Exit_Status status = join_set(
        set, set.sticks, "out.bin", {"--resume"}, &shown, static_cast<std::size_t>(first - 1),
        {"-y", "-e", "trace=write"}, set.scratch.path("strace.log"));
    EXPECT_EQ(status.code, 0) << describe(status) << "\n" << visible(shown);
    EXPECT_NE(shown.find(whole_sha_line("big.bin", set.source()) + completion_line()),
              std::string::npos)
        << visible(shown);
    EXPECT_TRUE(files_concatenate_to({out}, set.source()));
    EXPECT_EQ(bytes_written_to_out(set.scratch.path("strace.log")),
              source_bytes - 2 * section_bytes);
    for (const int number : {1, 2}) {
      const bool checked = first == 1;
      EXPECT_EQ(shown.find(line(section_name(number) +
                                " is in out.bin already: checked where it lies, not copied "
                                "again.")) != std::string::npos,
                checked)
          << visible(shown);
    }
  }
}

// A join goes on only into a file that holds the set's bytes where it lies: a file of other bytes
// (or one the sticks of another split do not make) is refused in one line, with exit 1, and left
// as it is, whichever stick is in first.
TEST(Resume, AJoinGoesOnOnlyIntoAFileOfItsSet) {
  REQUIRE_VOLUMES();
  enum class Harm { other_file, other_split };
  struct Case {
    const char* what;
    Harm harm;
    int first;
  } const cases[] = {
      {"a file of other bytes, stick 1 in first", Harm::other_file, 1},
      {"a file of other bytes, stick 3 in first", Harm::other_file, 3},
      {"the sticks of another split of a big.bin of the same size", Harm::other_split, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Split_Set set(source_bytes, section_bytes, 4);
    Split_Set other(source_bytes, section_bytes, 4, 0, 0, 2);
    ASSERT_EQ(split_set(set).code, 0);
    ASSERT_EQ(split_set(other).code, 0);
    const fs::path out = set.scratch.path("out.bin");
    // What a join of the set stopped in section 3 leaves, or another file as long.
    if (c.harm == Harm::other_file)
      make_pattern_file(out, 2 * section_bytes + 300000, 3);
    else
      write_file(out, read_file(set.source()).substr(0, 2 * section_bytes + 300000));
    const std::string kept = sha256_hex(out);
    std::string shown;
    const Exit_Status status =
        join_set(set, c.harm == Harm::other_split ? other.sticks : set.sticks, "out.bin",
                 {"--resume"}, &shown, static_cast<std::size_t>(c.first - 1));
    EXPECT_EQ(status.code, 1) << describe(status) << "\n" << visible(shown);
    EXPECT_NE(shown.find("ERROR! out.bin holds other bytes than VORN" + std::to_string(c.first) +
                         ".SUB at its place: it is no join of this set, and is left as it is."),
              std::string::npos)
        << visible(shown);
    EXPECT_EQ(shown.find(completion_line()), std::string::npos) << visible(shown);
    EXPECT_EQ(sha256_hex(out), kept);
  }
}

// A join going on reads what its target holds from the target's stick, not from the kernel's
// cache: on a stick that keeps the pages written in memory and holds other bytes from its second
// page on, what an earlier join left reads right only from memory. The join tells the target as
// no join of the set, ends with 1, and takes no section for joined.
TEST(Resume, AJoinGoingOnChecksItsTargetAsTheStickHoldsItNotAsMemoryDoes) {
  REQUIRE_LOSSY_DISKS();
  Split_Set set(source_bytes, section_bytes, 4);
  ASSERT_EQ(split_set(set).code, 0);
  const Disk stick = make_lying_disk(set.scratch, 8 << 20, Lie::xor_past, 4096, Lie_Cache::cached);
  const fs::path out = stick.store / "out.bin";
  // What a join stopped in section 3 left, in whole pages, so that all of it stays cached.
  write_file(out, read_file(set.source()).substr(0, 2 * section_bytes + std::uint64_t{73} * 4096));
  std::string shown;
  const Exit_Status status = join_set(set, set.sticks, out.string(), {"--resume"}, &shown);
  EXPECT_EQ(status.code, 1) << describe(status) << "\n" << visible(shown);
  EXPECT_NE(shown.find("ERROR! " + out.string() +
                       " holds other bytes than VORN1.SUB at its place: it is no join of this "
                       "set, and is left as it is."),
            std::string::npos)
      << visible(shown);
  EXPECT_EQ(shown.find(" is in " + out.string() + " already"), std::string::npos)
      << "a section was checked as memory held it:\n"
      << visible(shown);
  EXPECT_EQ(shown.find(completion_line()), std::string::npos) << visible(shown);
}

}  // namespace
