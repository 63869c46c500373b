// The live status line of a long section copy: shown in place on a terminal only, erased before
// the next transcript line, and no obstacle to Ctrl-C.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/harness/volumes.h"
#include "tests/harness/vorn_runs.h"

namespace {

using namespace harness;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough to copy for a few seconds in the sanitized build; sparse, so it costs no disk, but
// its copy on tmpfs costs as much memory.
constexpr std::uint64_t long_section = std::uint64_t{2} << 30;
// A section for runs stopped long before its end: only what was copied costs memory.
constexpr std::uint64_t endless_section = (std::uint64_t{4} << 30) - 4096;
// Time enough for such a copy on a loaded machine.
constexpr auto long_timeout = 90s;
// The copy must last this long for a status line to be owed (it appears after one second).
constexpr auto owes_a_status_line = 1500ms;

bool digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// "1.1 GiB", "512.0 KiB", "37 B".
bool is_size(std::string_view s) {
  const std::size_t space = s.find(' ');
  if (space == std::string_view::npos) return false;
  const std::string_view number = s.substr(0, space), unit = s.substr(space + 1);
  if (unit == "B") return digits(number);
  const std::size_t dot = number.find('.');
  return (unit == "KiB" || unit == "MiB" || unit == "GiB" || unit == "TiB") &&
         dot != std::string_view::npos && digits(number.substr(0, dot)) &&
         number.substr(dot + 1).size() == 1 && digits(number.substr(dot + 1));
}

// Checks a status text has the shape "  37%  1.1 GiB of 3.0 GiB  21.4 MiB/s  1:31 left" (the time
// left optional, and the rate with it on a narrow terminal), "flushing 96.0 MiB" in place of the
// time left once the copy is done, or " read back" after the total while the section is read back;
// gives its percentage and total, and whether it is of the read-back.
::testing::AssertionResult status_shape(const std::string& text, int& percent, std::string& total,
                                        bool& read_back) {
  auto bad = [&] { return ::testing::AssertionFailure() << "status text '" << text << "'"; };
  std::string_view t = text;
  // The job's field, last where there is room: "  section 2" or "  section 2 of about 3".
  if (const std::size_t job = t.find("  section "); job != std::string_view::npos) {
    std::string_view place = t.substr(job + 10);
    const std::size_t of = place.find(" of about ");
    if (!digits(place.substr(0, of)) ||
        (of != std::string_view::npos && !digits(place.substr(of + 10))))
      return bad();
    t = t.substr(0, job);
  }
  const std::size_t first = t.find_first_not_of(' ');
  const std::size_t mark = t.find("%  ");
  if (first == std::string_view::npos || mark == std::string_view::npos ||
      !digits(t.substr(first, mark - first)))
    return bad();
  percent = std::stoi(std::string(t.substr(first, mark - first)));
  t.remove_prefix(mark + 3);
  const std::size_t of = t.find(" of ");
  if (of == std::string_view::npos || !is_size(t.substr(0, of))) return bad();
  t.remove_prefix(of + 4);
  const std::size_t gap = std::min(t.find("  "), t.size());
  std::string_view of_what = t.substr(0, gap);
  read_back = of_what.ends_with(" read back");
  if (read_back) of_what.remove_suffix(std::string_view(" read back").size());
  if (!is_size(of_what)) return bad();
  total = std::string(of_what);
  if (gap == t.size()) return ::testing::AssertionSuccess();
  t.remove_prefix(gap + 2);
  const std::size_t rate = t.find(" MiB/s");
  const std::size_t dot = t.find('.');
  if (rate == std::string_view::npos || dot > rate || !digits(t.substr(0, dot)) ||
      !digits(t.substr(dot + 1, rate - dot - 1)))
    return bad();
  t.remove_prefix(rate + 6);
  if (t.starts_with("  flushing "))
    return is_size(t.substr(11)) ? ::testing::AssertionSuccess() : bad();
  if (!t.empty()) {
    if (t.substr(0, 2) != "  " || t.size() < 7 || t.substr(t.size() - 5) != " left") return bad();
    const std::string_view left = t.substr(2, t.size() - 7);
    const std::size_t colon = left.find(':');
    if (colon == std::string_view::npos || !digits(left.substr(0, colon))) return bad();
    for (std::string_view rest = left.substr(colon + 1); !rest.empty();) {
      const std::size_t next = rest.find(':');
      if (!digits(rest.substr(0, next)) || rest.substr(0, next).size() != 2) return bad();
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    }
  }
  return ::testing::AssertionSuccess();
}

std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

TEST(ProgressLine, ALongSectionShowsAStatusLineInPlaceAndErasesItBeforeTheNextLine) {
  REQUIRE_VOLUMES();
  const struct {
    const char* what;
    bool join;
  } cases[] = {{"splitting", false}, {"joining", true}};
  std::string too_quick;  // cases whose copy was too short to prove anything
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    const Disk disk = make_tmpfs_disk(scratch, long_section + (1 << 20));
    Start_Options options;
    std::string next_line;  // the transcript line the last status must be erased before
    std::string transcript = banner();
    if (c.join) {
      fs::create_directory(scratch.path("parts"));
      make_sparse_file(scratch.path("parts/VORN1.SUB"), long_section);
      options = vorn_options(scratch.root, {"D", "parts/", (disk.store / "out.bin").string()});
      next_line = missing_section_prompt(2);
      transcript += missing_section_prompt(2) + completion_line();
    } else {
      make_sparse_file(scratch.path("big.bin"), long_section);
      options = vorn_options(scratch.root, {"big.bin", disk.store.string()});
      next_line = whole_sha_line("big.bin", scratch.path("big.bin"));
      transcript = split_opening(long_section, long_section) + next_line + completion_line();
    }

    Pty_Session s;
    const Clock::time_point started = Clock::now();
    ASSERT_TRUE(start(s, options));
    if (c.join) {
      ASSERT_TRUE(answer(s, missing_section_prompt(2), "Q", long_timeout));
    }
    const Exit_Status status = wait_exit(s, long_timeout);
    const auto took = since(started);
    ASSERT_EQ(status.code, 0) << describe(status);
    EXPECT_EQ(stdout_text(s), "");
    EXPECT_EQ(fs::file_size(c.join ? disk.store / "out.bin" : disk.store / "VORN1.SUB"),
              long_section);

    const Status_Split out = split_status_lines(screen(s));
    if (out.statuses.empty() && took < owes_a_status_line) {
      too_quick +=
          std::string(" ") + c.what + " took only " + std::to_string(took.count()) + " ms;";
      continue;
    }
    EXPECT_EQ(visible(out.transcript), visible(transcript));
    ASSERT_FALSE(out.statuses.empty()) << "no status line in " << took.count() << " ms";
    int last_percent = 0;
    bool reading_back = false;
    // The whole job shows too: the section of about how many, or its number alone in a join
    // without check files, which cannot tell how many there are.
    const std::string job = c.join ? "  section 1" : "  section 1 of about 1";
    bool job_shown = false;
    for (const std::string& text : out.statuses) {
      if (text.ends_with(job)) job_shown = true;
      int percent = -1;
      std::string total;
      bool read_back = false;
      ASSERT_TRUE(status_shape(text, percent, total, read_back));
      EXPECT_EQ(total, "2.0 GiB") << text;
      EXPECT_TRUE(read_back || !reading_back) << "the copy after its read-back: " << text;
      // The read-back counts anew from 0.
      if (read_back && !reading_back) last_percent = 0;
      reading_back = read_back;
      EXPECT_GE(percent, last_percent) << text;
      EXPECT_LE(percent, 100) << text;
      EXPECT_LT(text.size(), 80U) << "a status line that wraps cannot be rewritten in place";
      last_percent = percent;
    }
    EXPECT_TRUE(job_shown) << "no status line shows the section of the job";
    // A join's copy, which is not read back, shows it is whole before its flush.
    if (c.join) {
      EXPECT_TRUE(std::any_of(out.statuses.begin(), out.statuses.end(),
                              [](const std::string& text) {
                                return text.starts_with("  100%") &&
                                       text.find("flushing") == std::string::npos;
                              }))
          << "the join's copy never shows 100 %";
    }
    EXPECT_NE(screen(s).find("\x1b[K\r\x1b[K" + next_line), std::string::npos)
        << "the status line is not erased right before the next line:\n"
        << visible(screen(s).substr(screen(s).size() > 400 ? screen(s).size() - 400 : 0));
  }
  if (!too_quick.empty())
    GTEST_SKIP() << "too short to owe a status line (a bigger section is needed):" << too_quick;
}

TEST(ProgressLine, NoStatusLineWithoutATerminal) {
  REQUIRE_VOLUMES();
  Scratch scratch;
  const Disk disk = make_tmpfs_disk(scratch, endless_section + (1 << 20));
  make_sparse_file(scratch.path("big.bin"), endless_section);
  Start_Options options = vorn_options(scratch.root, {"big.bin", disk.store.string()});
  options.console = Console::no_terminal;

  Pty_Session s;
  ASSERT_TRUE(start(s, options));
  const std::string section = section_lines(1, endless_section, endless_section);
  ASSERT_TRUE(wait_for(s, section));
  std::this_thread::sleep_for(owes_a_status_line + 500ms);
  ASSERT_TRUE(send_signal(s, SIGTERM));
  const Exit_Status status = wait_exit(s);
  ASSERT_EQ(status.signal, SIGTERM)
      << "the copy was expected to be still running: " << describe(status);
  EXPECT_EQ(visible(screen(s)), visible(split_opening(endless_section, endless_section) +
                                        cut_off_line(disk.store.string() + "\\VORN1.SUB", "big.bin",
                                                     disk.store.string())));
  EXPECT_EQ(stdout_text(s), "");
}

// A section copied within a second shows no status line, though it takes long enough for several
// updates: each of its seven parts of 256 KiB is held back 80 ms as it is read.
TEST(ProgressLine, NoStatusLineForASectionCopiedWithinASecond) {
  REQUIRE_VOLUMES();
  REQUIRE_STRACE();
  Scratch scratch;
  const std::uint64_t bytes = 1792 << 10;
  const Disk disk = make_tmpfs_disk(scratch, bytes + (1 << 20));
  make_pattern_file(scratch.path("big.bin"), bytes);
  const Start_Options options =
      traced(vorn_options(scratch.root, {"big.bin", disk.store.string()}),
             {"-e", "trace=pread64", "-e", "inject=pread64:delay_exit=80000"});

  Pty_Session s;
  ASSERT_TRUE(start(s, options));
  ASSERT_TRUE(wait_for(
      s, section_lines(1, static_cast<std::int64_t>(bytes), static_cast<std::int64_t>(bytes))));
  const Clock::time_point started = Clock::now();
  const Exit_Status status = wait_exit(s);
  const auto took = since(started);
  ASSERT_EQ(status.code, 0) << describe(status);
  EXPECT_GE(took, 450ms) << "the steps were not held back";
  if (took >= 1s) GTEST_SKIP() << "the copy took " << took.count() << " ms, a second or more";
  EXPECT_EQ(visible(screen(s)), visible(split_opening(static_cast<std::int64_t>(bytes),
                                                      static_cast<std::int64_t>(bytes)) +
                                        split_completion(bytes)));
}

// Ctrl-C during a copy ends the run before the section is done, with or without a status line
// (TERM=dumb draws none, so only the copy itself can notice the key).
TEST(ProgressLine, CtrlCDuringALongCopyEndsTheRunBeforeTheSectionIsDone) {
  REQUIRE_VOLUMES();
  for (const char* term : {"xterm", "dumb"}) {
    SCOPED_TRACE(std::string("TERM=") + term);
    Scratch scratch;
    const Disk disk = make_tmpfs_disk(scratch, endless_section + (1 << 20));
    make_sparse_file(scratch.path("big.bin"), endless_section);
    Start_Options options = vorn_options(scratch.root, {"big.bin", disk.store.string()});
    options.env.emplace_back("TERM", term);

    Pty_Session s;
    ASSERT_TRUE(start(s, options));
    ASSERT_TRUE(wait_for(s, section_lines(1, endless_section, endless_section)));
    // Well under way: after the first status update, or after the time one would take.
    if (std::string(term) == "xterm") {
      ASSERT_TRUE(wait_for(s, "\x1b[K", long_timeout));
    } else {
      std::this_thread::sleep_for(owes_a_status_line);
    }
    ASSERT_TRUE(send(s, key_ctrl_c));
    const Exit_Status status = wait_exit(s, long_timeout);
    EXPECT_TRUE(status.exited && status.code == 255) << describe(status);
    EXPECT_LT(fs::file_size(disk.store / "VORN1.SUB"), endless_section) << "the copy went on";
    const std::string& shown = screen(s);
    // The section cut off is named last.
    const std::string ending =
        (std::string(term) == "xterm" ? "\r\x1b[K^C\r\n" : "^C\r\n") +
        cut_off_line(disk.store.string() + "\\VORN1.SUB", "big.bin", disk.store.string());
    EXPECT_TRUE(shown.ends_with(section_lines(1, endless_section, endless_section) + ending) ||
                (std::string(term) == "xterm" && shown.ends_with(ending)))
        << visible(shown.substr(shown.size() > 200 ? shown.size() - 200 : 0));
    EXPECT_TRUE(same_settings(cooked_settings(), terminal_settings(s)));
    EXPECT_EQ(stdout_text(s), "");
  }
}

// Ctrl-C while the last flush of a section cannot be broken off (here it is held back by strace)
// ends the run once the flush is done: "^C" and 255, and no completion message before or after
// it, the terminal as it was.
TEST(ProgressLine, CtrlCDuringTheLastFlushEndsTheRunWithoutACompletion) {
  REQUIRE_VOLUMES();
  REQUIRE_STRACE();
  for (const bool joining : {false, true}) {
    SCOPED_TRACE(joining ? "joining" : "splitting");
    Scratch scratch;
    make_pattern_file(scratch.path("big.bin"), 20000);
    fs::create_directory(scratch.path("parts"));
    make_pattern_file(scratch.path("parts/VORN1.SUB"), 20000);
    const std::vector<std::string> args = joining
                                              ? std::vector<std::string>{"D", "parts/", "out.bin"}
                                              : std::vector<std::string>{"big.bin", "parts"};
    const Start_Options options =
        traced(vorn_options(scratch.root, args),
               {"-e", "trace=fsync", "-e", "inject=fsync:delay_enter=1500000"});

    Pty_Session s;
    ASSERT_TRUE(start(s, options));
    if (joining) {
      ASSERT_TRUE(answer(s, missing_section_prompt(2), "Q"));
    } else {
      ASSERT_TRUE(wait_for(s, section_lines(1, 20000, 20000)));
    }
    std::this_thread::sleep_for(500ms);  // into the held flush
    ASSERT_TRUE(send(s, key_ctrl_c));
    const Exit_Status status = wait_exit(s);
    EXPECT_TRUE(status.exited && status.code == 255) << describe(status);
    EXPECT_EQ(screen(s).find(completion_line()), std::string::npos) << visible(screen(s));
    // A section whose flush was not done is cut off: no record was written for it.
    EXPECT_TRUE(screen(s).ends_with(
        "^C\r\n" + (joining ? "" : cut_off_line("parts\\VORN1.SUB", "big.bin", "parts"))))
        << visible(screen(s));
    EXPECT_TRUE(same_settings(options.settings, terminal_settings(s)));
  }
}

// The status line never wraps: it fits the terminal's width less one, shortens by dropping the
// time left and then the rate, follows a change of the width, and is not drawn at all on a
// terminal narrower than 20 columns or one that cannot erase a line (TERM=dumb).
TEST(ProgressLine, TheStatusLineFitsTheTerminalOrIsNotDrawn) {
  REQUIRE_VOLUMES();
  struct Case {
    const char* what;
    unsigned short columns;
    unsigned short resized_to;  // after the first status update; 0: never
    const char* term;
    std::size_t widest;  // the widest status text; 0: no status line at all
  } const cases[] = {
      {"30 columns", 30, 0, "xterm", 29},
      {"80 columns, then 30", 80, 30, "xterm", 29},
      {"19 columns", 19, 0, "xterm", 0},
      {"TERM=dumb", 80, 0, "dumb", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    const Disk disk = make_tmpfs_disk(scratch, endless_section + (1 << 20));
    make_sparse_file(scratch.path("big.bin"), endless_section);
    Start_Options options = vorn_options(scratch.root, {"big.bin", disk.store.string()});
    options.columns = c.columns;
    options.env.emplace_back("TERM", c.term);

    Pty_Session s;
    ASSERT_TRUE(start(s, options));
    const std::string section = section_lines(1, endless_section, endless_section);
    ASSERT_TRUE(wait_for(s, section));
    std::size_t from = s.cursor;
    if (c.resized_to != 0) {
      ASSERT_TRUE(wait_for(s, "\x1b[K", long_timeout));
      ASSERT_TRUE(resize(s, c.resized_to));
      ASSERT_TRUE(wait_for(s, "\x1b[K", long_timeout));  // may have been measured before
      from = s.cursor;
    }
    if (c.widest != 0) {
      ASSERT_TRUE(wait_for(s, "\x1b[K", long_timeout));
      ASSERT_TRUE(wait_for(s, "\x1b[K", long_timeout));
    } else {
      std::this_thread::sleep_for(owes_a_status_line + 500ms);
    }
    ASSERT_TRUE(send_signal(s, SIGTERM));
    const Exit_Status status = wait_exit(s);
    ASSERT_EQ(status.signal, SIGTERM) << describe(status);

    const Status_Split out = split_status_lines(screen(s).substr(from));
    if (c.widest == 0) {
      EXPECT_EQ(visible(screen(s)), visible(split_opening(endless_section, endless_section) +
                                            cut_off_line(disk.store.string() + "\\VORN1.SUB",
                                                         "big.bin", disk.store.string())));
      continue;
    }
    ASSERT_FALSE(out.statuses.empty());
    for (const std::string& text : out.statuses) {
      int percent = -1;
      std::string total;
      bool read_back = false;
      EXPECT_TRUE(status_shape(text, percent, total, read_back));
      EXPECT_LE(text.size(), c.widest) << text;
    }
  }
}

}  // namespace
