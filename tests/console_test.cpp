// The console of the real program: keys read from the terminal (or from standard input when
// there is none), Ctrl-C and ending signals, and standard output kept for the fatal report.
#include "platform/console.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/letter_case.h"
#include "tests/harness/pty_session.h"
#include "tests/harness/volumes.h"
#include "tests/harness/vorn_runs.h"

namespace {

using namespace harness;
namespace fs = std::filesystem;

// A 20000-byte source over 16 KiB disks: a first full section, then the rest on a second disk.
constexpr int source_size = 20000;
constexpr int disk_size = 16384;
constexpr int rest = source_size - disk_size;

// Terminal settings unlike any the program could fall back to by itself, so that only putting
// back what it found matches them.
termios unusual_settings() {
  termios t = cooked_settings();
  t.c_cc[VERASE] = 0x08;
  t.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
  return t;
}

TEST(Console, OnlyLowerCaseLettersAreUpperCased) {
  EXPECT_EQ(UpperCaseChar('q'), 'Q');
  EXPECT_EQ(UpperCaseChar('a'), 'A');
  EXPECT_EQ(UpperCaseChar('z'), 'Z');
  EXPECT_EQ(UpperCaseChar('Q'), 'Q');
  for (int C : {0, 13, 27, int{'{'}, int{'`'}, int{'@'}, 0xE4, 0xFF})
    EXPECT_EQ(UpperCaseChar(static_cast<char>(C)), static_cast<char>(C)) << C;
}

TEST(Console, EveryWayOfEndingAtAPromptPutsTheTerminalBack) {
  struct Case {
    const char* what;
    int signal;  // sent to the program; 0: Ctrl-C typed at the terminal
    std::string after_prompt;
  } const cases[] = {
      {"Ctrl-C typed at the prompt", 0, "^C\r\n"},
      {"SIGTERM", SIGTERM, ""},
      {"SIGHUP", SIGHUP, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    fs::create_directory(scratch.path("empty"));
    Start_Options options = vorn_options(scratch.root, {"D", "empty/", "whole.bin"});
    options.settings = unusual_settings();

    Pty_Session s;
    ASSERT_TRUE(start(s, options));
    ASSERT_TRUE(wait_for(s, missing_section_prompt(1)));
    ASSERT_TRUE(wait_until_reading_key(s));
    if (c.signal == 0) {
      ASSERT_TRUE(send(s, key_ctrl_c));
    } else {
      ASSERT_TRUE(send_signal(s, c.signal));
    }
    const Exit_Status status = wait_exit(s);
    if (c.signal == 0) {
      EXPECT_TRUE(status.exited && status.code == 255) << describe(status);
    } else {
      EXPECT_EQ(status.signal, c.signal) << describe(status);
    }
    EXPECT_EQ(screen(s), banner() + missing_section_prompt(1) + c.after_prompt);
    EXPECT_EQ(stdout_text(s), "");
    EXPECT_TRUE(same_settings(options.settings, terminal_settings(s)));
    EXPECT_FALSE(fs::exists(scratch.path("whole.bin")));
  }
}

// Without a controlling terminal the answers are standard input, read in order and never
// dropped; its end is Q where Q is offered and Ctrl-C where it is not.
TEST(Console, WithoutATerminalKeysAreStandardInputAndItsEndQuitsOrBreaks) {
  REQUIRE_VOLUMES();
  const std::string split_start = split_opening(source_size, disk_size) + disk_full_prompt(2, 2);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string stdin_text;
    std::string expected_screen;
    int exit_code;
  } const cases[] = {
      {"an arrow key is one answer",
       {"D", "parts/", "whole.bin"},
       std::string(key_up),
       banner() + missing_section_prompt(2) + missing_section_prompt(2) + completion_line(),
       0},
      {"F2, whose sequence ends in Q, is one answer that does not quit",
       {"D", "parts/", "whole.bin"},
       "\x1bOQ\r",
       banner() + missing_section_prompt(2) + missing_section_prompt(2) +
           missing_section_prompt(2) + completion_line(),
       0},
      {"a lone Escape keeps the key after it",
       {"D", "parts/", "whole.bin"},
       "\x1b\r",
       banner() + missing_section_prompt(2) + missing_section_prompt(2) +
           missing_section_prompt(2) + completion_line(),
       0},
      {"the end of input quits at the disk-full prompt",
       {"big.bin", "A:"},
       "",
       split_start + stopped_line(rest),
       1},
      {"Enter goes on, x retries the full disk, then the end of input breaks",
       {"big.bin", "A:"},
       "\rx",
       split_start + no_free_space_prompt(2, 2) + no_free_space_prompt(2, 2) + "^C\r\n",
       255},
      {"two Enters look again twice, then the end of input quits the join",
       {"D", "parts/", "whole.bin"},
       "\r\r",
       banner() + missing_section_prompt(2) + missing_section_prompt(2) +
           missing_section_prompt(2) + completion_line(),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    const Disk disk = make_section_disk(scratch, disk_size);
    Drive drive = make_drive(scratch, 'A');
    insert(drive, disk);
    make_pattern_file(scratch.path("big.bin"), source_size);
    fs::create_directory(scratch.path("parts"));
    make_pattern_file(scratch.path("parts/VORN1.SUB"), 5000);

    Start_Options options = vorn_options(scratch.root, c.args, {&drive});
    options.console = Console::no_terminal;
    options.stdin_text = c.stdin_text;
    Pty_Session s;
    ASSERT_TRUE(start(s, options));
    const Exit_Status status = wait_exit(s);
    EXPECT_TRUE(status.exited) << describe(status);
    EXPECT_EQ(status.code, c.exit_code) << describe(status);
    EXPECT_EQ(screen(s), c.expected_screen);
    EXPECT_EQ(stdout_text(s), "");
    // A section file made on a disk with no room is not left there.
    EXPECT_FALSE(fs::exists(disk.store / "VORN2.SUB"));
    if (c.exit_code == 0) {
      EXPECT_TRUE(
          files_concatenate_to({scratch.path("parts/VORN1.SUB")}, scratch.path("whole.bin")));
    }
  }
}

// The first line addr2line gives for an address of the program image.
std::string source_line_of(const std::string& binary, const std::string& hex_address) {
  const std::string command = "addr2line -e '" + binary + "' 0x" + hex_address + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "(cannot run addr2line)";
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
  pclose(pipe);
  return text.substr(0, text.find('\n'));
}

// A join of a 10000-byte section onto a 4 KiB disk in drive A: the target's disk fills.
struct Join_Onto_A_Full_Disk {
  Scratch scratch;
  Disk disk = make_tmpfs_disk(scratch, 4096);
  Drive drive = make_drive(scratch, 'A');
  Join_Onto_A_Full_Disk() {
    insert(drive, disk);
    fs::create_directory(scratch.path("parts"));
    make_pattern_file(scratch.path("parts/VORN1.SUB"), 10000);
  }
  Start_Options options() const {
    return vorn_options(scratch.root, {"D", "parts/", "A:\\whole.bin"}, {&drive});
  }
};

TEST(Console, AFatalErrorIsTheOnlyThingOnStandardOutputAndNamesTheFailedCheck) {
  REQUIRE_VOLUMES();
  const Join_Onto_A_Full_Disk join;
  Start_Options options = join.options();
  options.settings = unusual_settings();
  Pty_Session s;
  ASSERT_TRUE(start(s, options));
  const Exit_Status status = wait_exit(s);
  EXPECT_TRUE(status.exited && status.code == 101) << describe(status);

  const std::string address = fatal_report_address(stdout_text(s), 101);
  EXPECT_FALSE(address.empty()) << "standard output: " << visible(stdout_text(s));
  EXPECT_TRUE(screen(s).starts_with(banner())) << visible(screen(s));
  EXPECT_EQ(screen(s).find("Runtime error"), std::string::npos) << visible(screen(s));
  EXPECT_TRUE(same_settings(options.settings, terminal_settings(s)));
  if (!address.empty()) {
    // The join's write onto the full disk failed: the report names the check after that write,
    // in the block copy's own source, not a line of the reporting code.
    const std::string where = source_line_of(vorn_binary(), address);
    const std::size_t colon = where.rfind(':');
    ASSERT_NE(colon, std::string::npos) << where;
    const std::string file = where.substr(0, colon);
    EXPECT_TRUE(file.ends_with("transfer/block_transfer.cpp")) << where;
    std::ifstream source(file);
    std::string text;
    for (int number = std::atoi(where.c_str() + colon + 1);
         number > 0 && std::getline(source, text);)
      --number;
    EXPECT_NE(text.find("CheckIO()"), std::string::npos) << where << " is: " << text;
  }
}

// Ctrl-Z where the job cannot stop (a process group no shell watches, as the harness's session
// leader is): the program stays in key mode, so the next key still answers at once.
TEST(Console, CtrlZWhereTheJobCannotStopKeepsKeyMode) {
  REQUIRE_VOLUMES();
  Split_Setup split(source_size, 1, disk_size);
  Start_Options options = split.options();
  Pty_Session s;
  ASSERT_TRUE(start(s, options));
  ASSERT_TRUE(wait_for(s, disk_full_prompt()));
  ASSERT_TRUE(wait_until_reading_key(s));
  const termios key_mode = terminal_settings(s);
  ASSERT_FALSE(same_settings(options.settings, key_mode));
  for (int press_count = 1; press_count <= 2; ++press_count) {
    SCOPED_TRACE("Ctrl-Z number " + std::to_string(press_count));
    ASSERT_TRUE(send(s, "\x1a"));
    ASSERT_TRUE(wait_until_reading_key(s));
    EXPECT_TRUE(same_settings(key_mode, terminal_settings(s)));
  }
  ASSERT_TRUE(send(s, "q"));
  const Exit_Status status = wait_exit(s);
  EXPECT_EQ(status.code, 1) << describe(status);
  EXPECT_EQ(screen(s),
            split_opening(source_size, disk_size) + disk_full_prompt(2, 2) + stopped_line(rest));
  EXPECT_TRUE(same_settings(options.settings, terminal_settings(s)));
}

// A storm of Ctrl-Z where the job cannot stop, sent in a tight loop during a long copy: each stop
// is taken after the one before, never inside it. Handlers that nested would pile up on the stack
// until it overflowed; the program is given a stack of 64 KiB, so that a few dozen overflow it
// where 8 MiB takes thousands, and how deep a storm drives them matters little.
TEST(Console, AStormOfCtrlZWhereTheJobCannotStopNeverOverflowsTheStack) {
  REQUIRE_VOLUMES();
  // Sparse, so it costs no disk; its copy costs only the memory of what was copied.
  constexpr std::uint64_t endless_section = (std::uint64_t{4} << 30) - 4096;
  Scratch scratch;
  const Disk disk = make_tmpfs_disk(scratch, endless_section + (1 << 20));
  make_sparse_file(scratch.path("big.bin"), endless_section);
  Start_Options options = vorn_options(scratch.root, {"big.bin", disk.store.string()});
  options.stack_limit = 64 << 10;

  Pty_Session s;
  ASSERT_TRUE(start(s, options));
  ASSERT_TRUE(wait_for(s, section_lines(1, endless_section, endless_section)));
  // A program that has ended stays a zombie, open to signals, until the session reaps it.
  const auto storm_end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < storm_end) ASSERT_EQ(kill(s.pid, SIGTSTP), 0);
  ASSERT_TRUE(send(s, key_ctrl_c));
  const Exit_Status status = wait_exit(s, std::chrono::seconds(60));
  EXPECT_TRUE(status.exited && status.code == 255) << describe(status);
  EXPECT_TRUE(screen(s).ends_with(
      "^C\r\n" + cut_off_line(disk.store.string() + "\\VORN1.SUB", "big.bin", disk.store.string())))
      << visible(screen(s));
  EXPECT_EQ(stdout_text(s), "");
  EXPECT_TRUE(same_settings(options.settings, terminal_settings(s)));
}

// A Ctrl-Z or a continue that comes just after the end has put the terminal back (held there by a
// delay in that very call) does not put key mode on again: after Q at a prompt, and in the
// handler of an ending signal.
TEST(Console, NoSignalPutsKeyModeBackOnceTheEndHasBegun) {
  REQUIRE_VOLUMES();
  REQUIRE_STRACE();
  struct Case {
    const char* what;
    int ending;  // the signal that ends the run at the prompt; 0: Q typed there
    int late;    // the signal that follows while the terminal is being put back
  } const cases[] = {
      {"SIGCONT after Q", 0, SIGCONT},
      {"SIGTSTP after Q", 0, SIGTSTP},
      {"SIGCONT in the end by SIGTERM", SIGTERM, SIGCONT},
      {"SIGTSTP in the end by SIGTERM", SIGTERM, SIGTSTP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Split_Setup split(source_size, 1, disk_size);
    // Each terminal call is held 300 ms once it is done.
    const Start_Options options =
        traced(split.options(), {"-e", "trace=ioctl", "-e", "inject=ioctl:delay_exit=300000"});
    Pty_Session s;
    ASSERT_TRUE(start(s, options));
    ASSERT_TRUE(wait_for(s, disk_full_prompt()));
    ASSERT_TRUE(wait_until_reading_key(s));
    const pid_t program = traced_program(s);
    ASSERT_GT(program, 0);
    if (c.ending == 0) {
      ASSERT_TRUE(send(s, "q"));
    } else {
      ASSERT_EQ(kill(program, c.ending), 0);
    }
    // The first setting of the terminal from here on is the one that puts it back.
    ASSERT_TRUE(wait_until_held_in_ioctl(s, program, TCSETS));
    ASSERT_EQ(kill(program, c.late), 0);
    const Exit_Status status = wait_exit(s);
    if (c.ending == 0) {
      EXPECT_TRUE(status.exited && status.code == 1) << describe(status);
    } else {
      EXPECT_EQ(status.signal, c.ending) << describe(status);
    }
    EXPECT_TRUE(same_settings(options.settings, terminal_settings(s)));
  }
}

// A join of a folder that holds section 1 only: the prompt for section 2 follows at once.
Start_Options join_asking_for_section_2(const Scratch& scratch) {
  fs::create_directory(scratch.path("parts"));
  make_pattern_file(scratch.path("parts/VORN1.SUB"), 5000);
  return vorn_options(scratch.root, {"D", "parts/", "whole.bin"});
}

// A terminal that refuses the program's reads (EIO: a job left in the background) is no answer:
// not Q, not the end of a join, but the end of the run with 255.
TEST(Console, ATerminalThatRefusesItsReadsEndsTheRun) {
  Scratch scratch;
  Start_Options options = join_asking_for_section_2(scratch);
  options.in_background = true;

  Pty_Session s;
  ASSERT_TRUE(start(s, options));
  const Exit_Status status = wait_exit(s);
  EXPECT_TRUE(status.exited && status.code == 255) << describe(status);
  EXPECT_EQ(screen(s), banner() + missing_section_prompt(2));
  EXPECT_EQ(stdout_text(s), "");
  EXPECT_TRUE(same_settings(options.settings, terminal_settings(s)));
}

// A terminal that hangs up at a prompt (its window closed, or hung up) under nohup gives no answer
// and no end of input: not Q, which would end the join with the completion message, but the end
// of the run with 255. The program's own writes, logged by strace, show that it never tries the
// message, which the terminal could no longer show.
TEST(Console, ATerminalThatHangsUpAtAPromptEndsTheRunWith255) {
  REQUIRE_STRACE();
  for (const Hang_Up how : {Hang_Up::master_closed, Hang_Up::vhangup}) {
    SCOPED_TRACE(how == Hang_Up::master_closed ? "the window closed" : "the terminal hung up");
    if (how == Hang_Up::vhangup && geteuid() != 0) {
      std::cout << "skipped: only root may hang up a terminal\n";
      continue;
    }
    Scratch scratch;
    const fs::path writes = scratch.path("writes.log");
    Start_Options options =
        traced(join_asking_for_section_2(scratch), {"-e", "trace=write", "-s", "200"}, writes);
    options.ignored_signals = {SIGHUP};

    Pty_Session s;
    ASSERT_TRUE(start(s, options));
    ASSERT_TRUE(wait_for(s, missing_section_prompt(2)));
    ASSERT_TRUE(wait_until_reading_key(s));
    ASSERT_TRUE(hang_up(s, how));
    const Exit_Status status = wait_exit(s);
    EXPECT_TRUE(status.exited && status.code == 255) << describe(status);
    EXPECT_EQ(screen(s), banner() + missing_section_prompt(2));
    EXPECT_EQ(stdout_text(s), "");
    const std::string log = read_file(writes);
    EXPECT_NE(log.find("cannot be found"), std::string::npos) << "writes not logged:\n" << log;
    EXPECT_EQ(log.find("Successfully"), std::string::npos) << log;
  }
}

// Lines as a terminal shows them that still adds a CR before each LF: one that refused key mode.
std::string with_cr_added(std::string_view lines) {
  std::string shown;
  for (const char c : lines) shown += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return shown;
}

// A job left in the background without its shell (its process group orphaned, SIGTTIN and SIGTTOU
// at their defaults) is refused key mode and every read by its terminal, and every write where the
// terminal stops background output: no failure of a file, and no answer either. The run ends with
// 255 at the prompt, or at the first line it cannot show, and the terminal keeps its settings.
TEST(Console, AJobLeftInTheBackgroundWithoutItsShellEndsTheRunWith255) {
  termios stops_background_output = cooked_settings();
  stops_background_output.c_lflag |= TOSTOP;
  struct Case {
    const char* what;
    termios settings;
    std::string shown;
  } const cases[] = {
      {"at the first prompt", cooked_settings(),
       with_cr_added(banner() + missing_section_prompt(2))},
      {"at the first line, on a terminal that stops background output", stops_background_output,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    Start_Options options = join_asking_for_section_2(scratch);
    options.settings = c.settings;
    options.orphaned_in_background = true;

    Pty_Session s;
    ASSERT_TRUE(start(s, options));
    const Exit_Status status = wait_exit(s);
    EXPECT_TRUE(status.exited && status.code == 255) << describe(status);
    EXPECT_EQ(screen(s), c.shown);
    EXPECT_EQ(stdout_text(s), "");
    EXPECT_TRUE(same_settings(options.settings, terminal_settings(s)));
  }
}

// The fatal report waits for an output that never drains; Ctrl-C still ends the run.
TEST(Console, CtrlCEndsAFatalReportThatCannotBeWritten) {
  REQUIRE_VOLUMES();
  const Join_Onto_A_Full_Disk join;
  Start_Options options = join.options();
  options.stdout_full = true;

  Pty_Session s;
  ASSERT_TRUE(start(s, options));
  // The disk is full: the program is now blocked writing its report.
  ASSERT_TRUE(wait_until_blocked_in_write(s));
  ASSERT_TRUE(send(s, key_ctrl_c));
  const Exit_Status status = wait_exit(s);
  EXPECT_TRUE(status.exited && status.code == 255) << describe(status);
  EXPECT_TRUE(same_settings(options.settings, terminal_settings(s)));
}

// A non-blocking standard input that has no answer yet is waited for, not taken for its end.
TEST(Console, ANonBlockingInputIsWaitedFor) {
  Scratch scratch;
  Start_Options options = join_asking_for_section_2(scratch);
  options.console = Console::no_terminal;
  options.keep_stdin_open = true;
  options.nonblocking_stdin = true;

  Pty_Session s;
  ASSERT_TRUE(start(s, options));
  ASSERT_TRUE(answer(s, missing_section_prompt(2), key_enter));
  ASSERT_TRUE(answer(s, missing_section_prompt(2), "Q"));
  const Exit_Status status = wait_exit(s);
  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_EQ(screen(s),
            banner() + missing_section_prompt(2) + missing_section_prompt(2) + completion_line());
}

}  // namespace
