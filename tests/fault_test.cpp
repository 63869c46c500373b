// Faults provoked on real volumes through the terminal: a disk that fails under an open section,
// a join whose target fills, ending signals, and random command lines under the sanitizers. Each
// run must keep its promises: the exit status, the message, what is on the disks, the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sections/check_record.h"
#include "tests/harness/pty_session.h"
#include "tests/harness/volumes.h"
#include "tests/harness/vorn_runs.h"

namespace {

using namespace harness;
namespace fs = std::filesystem;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;
constexpr std::uint64_t GiB = 1024 * MiB;

// Copies of a GiB take seconds under the sanitizers; the run is ended long before that, but a
// program that ignores the fault must still be given time to show it.
constexpr std::chrono::milliseconds long_copy = std::chrono::seconds(60);

// Makes every further write, flush and read on the volume holding `dir` fail with EIO, as a
// medium that dies or is pulled out mid-write does. Gives errno when the file system cannot.
int shut_down_volume(const fs::path& dir) {
  // FS_IOC_SHUTDOWN with FS_SHUTDOWN_FLAGS_NOLOGFLUSH; older kernel headers lack the names.
  constexpr unsigned long shutdown_request = _IOR('X', 125, std::uint32_t);
  std::uint32_t flags = 2;
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int result = ioctl(fd, shutdown_request, &flags);
  const int saved = errno;
  close(fd);
  return result == 0 ? 0 : saved;
}

// Linux lets neither a read-only remount nor a lazy unmount stop writes to a file already open
// for writing (the remount fails with EBUSY; a detached volume stays writable), so the disk is
// made to fail the way broken media do: its file system is shut down under the open section.
TEST(Faults, ADiskFailingUnderAnOpenSectionEndsTheRunWithAWriteFault) {
  REQUIRE_EXT2_DISKS();
  Scratch scratch;
  Disk first = make_section_disk(scratch, 64 * KiB);
  Disk second = make_ext2_disk(scratch, 512 * MiB);
  // Less the block of the section's check file.
  struct statvfs info {};
  ASSERT_EQ(statvfs(second.store.c_str(), &info), 0);
  const std::uint64_t second_free = free_bytes(second.store) - info.f_frsize;
  Drive drive = make_drive(scratch, 'A');
  make_sparse_file(scratch.path("big.bin"), GiB, 128 * KiB);
  insert(drive, first);

  Pty_Session s;
  Start_Options options = vorn_options(scratch.root, {"big.bin", "A:"}, {&drive});
  ASSERT_TRUE(start(s, options));
  ASSERT_TRUE(swap_disk_and_answer(s, disk_full_prompt(), drive, second, key_enter));
  ASSERT_TRUE(wait_for(s, section_lines(2, GiB - 64 * KiB, second_free)));
  if (const int error = shut_down_volume(drive.dir); error != 0)
    GTEST_SKIP() << "this kernel cannot shut down an ext2 volume: " << std::strerror(error);

  Exit_Status status = wait_exit(s, long_copy);
  EXPECT_TRUE(status.exited && status.code == 160) << describe(status);
  EXPECT_TRUE(is_fatal_report(stdout_text(s), 160));
  const std::string after = screen(s).substr(s.cursor);
  EXPECT_EQ(after.find(completion_line()), std::string::npos) << visible(after);
  EXPECT_EQ(after.find("Target Disk"), std::string::npos) << visible(after);
  EXPECT_TRUE(same_settings(options.settings, terminal_settings(s)));
  // The section closed before the fault is whole on its disk.
  EXPECT_EQ(read_file(first.store / "VORN1.SUB"), pattern_bytes(64 * KiB));
  // The last line names the section the fault cut off; what reached the stick holds no check
  // record beside it, so sha256sum -c passes nothing of it.
  EXPECT_TRUE(screen(s).ends_with(meaning_line(160, "writing", "A:\\VORN2.SUB") +
                                  cut_off_line("A:\\VORN2.SUB", "big.bin", "A:")))
      << visible(screen(s));
  const Disk pulled = pulled_copy(scratch, second);
  if (fs::exists(pulled.store / check_name(2))) {
    Check_Record record;
    EXPECT_FALSE(Parse_Check_Record(read_file(pulled.store / check_name(2)), record));
  }
  EXPECT_NE(sha256sum_check(pulled.store, check_name(2)), 0);
}

TEST(Faults, AJoinWhoseTargetDiskFillsEndsWithDiskFullAndKeepsWhatWasWritten) {
  REQUIRE_VOLUMES();
  Scratch scratch;
  fs::create_directory(scratch.path("parts"));
  make_pattern_file(scratch.path("parts/VORN1.SUB"), 6000, 1);
  // The second is whole blocks: a full medium must end the run, not pass for a short block.
  make_pattern_file(scratch.path("parts/VORN2.SUB"), 8192, 2);
  Disk small = make_tmpfs_disk(scratch, 8192);
  Drive drive = make_drive(scratch, 'A');
  insert(drive, small);

  Pty_Session s;
  Start_Options options = vorn_options(scratch.root, {"D", "parts/", "A:\\big.bin"}, {&drive});
  ASSERT_TRUE(start(s, options));
  Exit_Status status = wait_exit(s);
  EXPECT_TRUE(status.exited && status.code == 101) << describe(status);
  EXPECT_TRUE(is_fatal_report(stdout_text(s), 101));
  // Nothing but the banner and what the error means: no prompt for a third section, no completion.
  EXPECT_EQ(screen(s), banner() + meaning_line(101, "writing", "A:\\big.bin"));
  EXPECT_TRUE(same_settings(options.settings, terminal_settings(s)));
  const std::string sections =
      read_file(scratch.path("parts/VORN1.SUB")) + read_file(scratch.path("parts/VORN2.SUB"));
  EXPECT_EQ(read_file(small.store / "big.bin"), sections.substr(0, 8192));
}

// A file-size limit (ulimit -f) is a medium that takes no more: a split ends each section at the
// limit and asks for the next disk, a join ends with the disk-full error. Nothing is killed.
TEST(Faults, AFileSizeLimitEndsEachSectionAtTheLimit) {
  REQUIRE_VOLUMES();
  constexpr std::uint64_t limit = 8192;
  for (const bool join : {false, true}) {
    for (const bool terminal : {true, false}) {
      SCOPED_TRACE(std::string(join ? "a join" : "a split") +
                   (terminal ? " on a terminal" : " without a terminal"));
      Scratch scratch;
      const Disk disk = make_tmpfs_disk(scratch, 64 * KiB);
      Drive drive = make_drive(scratch, 'A');
      insert(drive, disk);
      make_pattern_file(scratch.path("big.bin"), 20000);
      fs::create_directory(scratch.path("parts"));
      make_pattern_file(scratch.path("parts/VORN1.SUB"), 20000);
      Start_Options options =
          vorn_options(scratch.root,
                       join ? std::vector<std::string>{"D", "parts/", "A:\\big.bin"}
                            : std::vector<std::string>{"big.bin", "A:"},
                       {&drive});
      options.file_size_limit = limit;
      if (!terminal) {
        options.console = Console::no_terminal;
        options.stdin_text = "\r\r";
      }

      Pty_Session s;
      ASSERT_TRUE(start(s, options));
      if (terminal && !join) {
        ASSERT_TRUE(answer(s, disk_full_prompt(), key_enter));
        ASSERT_TRUE(answer(s, disk_full_prompt(), key_enter));
      }
      const Exit_Status status = wait_exit(s);
      if (terminal) {
        EXPECT_TRUE(same_settings(options.settings, terminal_settings(s)));
      }
      if (join) {
        EXPECT_TRUE(status.exited && status.code == 101) << describe(status);
        EXPECT_TRUE(is_fatal_report(stdout_text(s), 101));
        EXPECT_EQ(screen(s), banner() + meaning_line(101, "writing", "A:\\big.bin"));
        EXPECT_EQ(read_file(disk.store / "big.bin"), pattern_bytes(20000).substr(0, limit));
        continue;
      }
      EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
      // The disk has room for all; each section, at the limit, tells of the disks to come.
      EXPECT_EQ(screen(s), split_opening(20000, 20000) + disk_full_prompt(2, 3) +
                               section_lines(2, 11808, 11808) + disk_full_prompt(3, 3) +
                               section_lines(3, 3616, 3616) + split_completion(20000));
      EXPECT_EQ(stdout_text(s), "");
      const std::vector<fs::path> sections = {disk.store / "VORN1.SUB", disk.store / "VORN2.SUB",
                                              disk.store / "VORN3.SUB"};
      for (const fs::path& section : sections) EXPECT_LE(fs::file_size(section), limit);
      EXPECT_TRUE(files_concatenate_to(sections, scratch.path("big.bin")));
    }
  }
}

// The last section is flushed to its medium before the run goes on: a volume that fails between
// the section's last write and its close (here shut down while the flush is held back) makes the
// close fail with a write fault.
TEST(Faults, AVolumeThatFailsBeforeASectionIsFlushedEndsTheRunWithAWriteFault) {
  REQUIRE_EXT2_DISKS();
  REQUIRE_STRACE();
  Scratch scratch;
  Disk disk = make_ext2_disk(scratch, 4 * MiB);
  Drive drive = make_drive(scratch, 'A');
  insert(drive, disk);
  make_pattern_file(scratch.path("big.bin"), 100 * KiB);

  // Each flush waits two seconds before it runs: time to take the volume down first.
  const Start_Options options =
      traced(vorn_options(scratch.root, {"big.bin", "A:"}, {&drive}),
             {"-e", "trace=fsync", "-e", "inject=fsync:delay_enter=2000000"});
  Pty_Session s;
  ASSERT_TRUE(start(s, options));
  ASSERT_TRUE(wait_for(s, section_lines(1, 100 * KiB, 100 * KiB)));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  if (const int error = shut_down_volume(drive.dir); error != 0)
    GTEST_SKIP() << "this kernel cannot shut down an ext2 volume: " << std::strerror(error);

  const Exit_Status status = wait_exit(s, long_copy);
  EXPECT_TRUE(status.exited && status.code == 160) << describe(status);
  EXPECT_TRUE(is_fatal_report(stdout_text(s), 160));
  EXPECT_EQ(screen(s).find(completion_line()), std::string::npos) << visible(screen(s));
  EXPECT_TRUE(same_settings(options.settings, terminal_settings(s)));
}

// Where the program is when an ending signal arrives.
enum class Moment { copying, prompting };

struct Ending_Signal {
  int signal;
  Moment moment;
};

class EndingSignals : public ::testing::TestWithParam<Ending_Signal> {};

TEST_P(EndingSignals, RestoreTheTerminalAndEndTheProgramByThatSignal) {
  REQUIRE_VOLUMES();
  const Ending_Signal& c = GetParam();
  Scratch scratch;
  Drive drive = make_drive(scratch, 'A');
  Disk disk;
  Pty_Session s;
  Start_Options options = vorn_options(scratch.root, {"big.bin", "A:"}, {&drive});
  if (c.moment == Moment::copying) {
    disk = make_section_disk(scratch, GiB);
    make_sparse_file(scratch.path("big.bin"), GiB, 4096);
    insert(drive, disk);
    ASSERT_TRUE(start(s, options));
    ASSERT_TRUE(wait_for(s, section_lines(1, GiB, GiB)));
  } else {
    disk = make_tmpfs_disk(scratch, 4096);
    make_pattern_file(scratch.path("big.bin"), 8192);
    insert(drive, disk);
    ASSERT_TRUE(start(s, options));
    ASSERT_TRUE(wait_for(s, disk_full_prompt()));
    ASSERT_TRUE(wait_until_reading_key(s));
  }
  // The program has the terminal in key mode now, so settings as before prove a restore.
  ASSERT_FALSE(same_settings(options.settings, terminal_settings(s)));
  ASSERT_TRUE(send_signal(s, c.signal));

  Exit_Status status = wait_exit(s);
  EXPECT_FALSE(status.exited) << describe(status);
  EXPECT_EQ(status.signal, c.signal) << describe(status);
  EXPECT_TRUE(same_settings(options.settings, terminal_settings(s)));
  EXPECT_EQ(stdout_text(s), "");
}

std::string signal_name(int signal) {
  if (signal == SIGRTMIN) return "RTMIN";
  if (signal == SIGRTMAX) return "RTMAX";
  const char* abbreviation = sigabbrev_np(signal);
  return abbreviation ? abbreviation : std::to_string(signal);
}

void PrintTo(const Ending_Signal& c, std::ostream* out) {
  *out << "SIG" << signal_name(c.signal)
       << (c.moment == Moment::copying ? " during a copy" : " at a prompt");
}

std::string signal_case_name(const ::testing::TestParamInfo<Ending_Signal>& info) {
  return "SIG" + signal_name(info.param.signal) +
         (info.param.moment == Moment::copying ? "DuringACopy" : "AtAPrompt");
}

// Every signal whose default ends the program, the faults among them; SIGINT is Ctrl-Break, and
// SIGPIPE and SIGXFSZ are ignored so that they come as errors of a write.
std::vector<Ending_Signal> ending_signals() {
  std::vector<Ending_Signal> cases;
  for (const int signal : {SIGHUP,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,   SIGFPE,
                           SIGUSR1, SIGSEGV, SIGUSR2, SIGALRM, SIGTERM,   SIGXCPU,  SIGVTALRM,
                           SIGPROF, SIGIO,   SIGPWR,  SIGSYS,  SIGSTKFLT, SIGRTMIN, SIGRTMAX})
    cases.push_back({signal, Moment::prompting});
  for (const int signal : {SIGHUP, SIGTERM, SIGUSR1, SIGSEGV, SIGXCPU, SIGALRM})
    cases.push_back({signal, Moment::copying});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, EndingSignals, ::testing::ValuesIn(ending_signals()),
                         signal_case_name);

// A section cut off ---------------------------------------------------------------------------

// A split ended while section 2 is being copied, by Ctrl-C or by an ending signal, leaves no check
// file beside the cut-off section (so sha256sum -c passes nothing of it) and names the section in
// its last line; a join of what is left then counts only section 1, which it checked, as joined,
// and names the cut-off section as the one that comes next.
TEST(Faults, ASectionCutOffKeepsNoCheckFileIsNamedAndIsNotCountedByAJoin) {
  REQUIRE_VOLUMES();
  const struct {
    const char* what;
    int signal;  // sent to the program; SIGINT is Ctrl-C typed at the terminal
  } cases[] = {{"Ctrl-C", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    const std::vector<Disk> disks = {make_section_disk(scratch, 64 * KiB),
                                     make_section_disk(scratch, GiB)};
    Drive drive = make_drive(scratch, 'A');
    make_sparse_file(scratch.path("big.bin"), GiB, 128 * KiB);
    insert(drive, disks[0]);

    Pty_Session s;
    ASSERT_TRUE(start(s, vorn_options(scratch.root, {"big.bin", "A:"}, {&drive})));
    ASSERT_TRUE(swap_disk_and_answer(s, disk_full_prompt(), drive, disks[1], key_enter));
    ASSERT_TRUE(wait_for(s, section_lines(2, GiB - 64 * KiB, GiB - 64 * KiB)));
    ASSERT_TRUE(c.signal == SIGINT ? send(s, key_ctrl_c) : send_signal(s, c.signal));
    const Exit_Status status = wait_exit(s, long_copy);
    if (c.signal == SIGINT) {
      EXPECT_TRUE(status.exited && status.code == 255) << describe(status);
    } else {
      EXPECT_EQ(status.signal, c.signal) << describe(status);
    }
    const std::string shown = without_status_lines(screen(s));
    EXPECT_TRUE(shown.ends_with(cut_off_line("A:\\VORN2.SUB", "big.bin", "A:"))) << visible(shown);
    EXPECT_EQ(names_in(disks[1].store), std::vector<std::string>{"VORN2.SUB"});
    EXPECT_NE(sha256sum_check(disks[1].store, check_name(2)), 0);
    const auto cut_off = fs::file_size(disks[1].store / "VORN2.SUB");
    EXPECT_LT(cut_off, GiB - 64 * KiB) << "the section was whole before the signal came";

    Pty_Session join;
    change_disk(drive, disks[0]);
    ASSERT_TRUE(start(join, vorn_options(scratch.root, {"D", "A:", "joined.bin"}, {&drive})));
    ASSERT_TRUE(swap_disk_and_answer(join, missing_section_prompt(2), drive, disks[1], key_enter));
    ASSERT_TRUE(answer(join, missing_section_prompt(3), "Q", long_copy));
    const Exit_Status joined = wait_exit(join, long_copy);
    EXPECT_EQ(joined.code, 1) << describe(joined);
    EXPECT_TRUE(without_status_lines(screen(join))
                    .ends_with(unchecked_line(2, true) +
                               missing_section_prompt(3, sections_about(0, GiB, 64 * KiB)) +
                               join_stopped_line(64 * KiB, GiB, "big.bin", 2)))
        << visible(screen(join));
  }
}

// Random command lines ----------------------------------------------------------------------

// A name that cannot reach outside the folder it is used in: no leading separator (also after
// leading blanks, in case blanks were ever dropped), no drive letter, no "..".
std::string kept_inside(std::string name) {
  auto repair_start = [&](std::size_t at) {
    if (at >= name.size()) return;
    if (name[at] == '/' || name[at] == '\\') name[at] = 'x';
    const unsigned char c = static_cast<unsigned char>(name[at]);
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (letter && at + 1 < name.size() && name[at + 1] == ':') name[at + 1] = '_';
  };
  repair_start(0);
  std::size_t first_word = 0;
  while (first_word < name.size() && static_cast<unsigned char>(name[first_word]) <= 32)
    ++first_word;
  repair_start(first_word);
  for (std::size_t at = name.find(".."); at != std::string::npos; at = name.find("..", at))
    name[at + 1] = '_';
  return name;
}

// Bytes 1-255 of a random length from none to 5,000, mostly printable so that separators, dots
// and colons turn up in useful places.
std::string random_bytes(std::mt19937_64& random) {
  auto pick = [&](std::uint64_t below) { return random() % below; };
  static const std::uint64_t longest[] = {0, 8, 64, 300, 5000};
  const std::uint64_t length = pick(longest[pick(std::size(longest))] + 1);
  std::string bytes;
  for (std::uint64_t i = 0; i < length; ++i)
    bytes += static_cast<char>(pick(3) != 0 ? 32 + pick(95) : 1 + pick(255));
  return bytes;
}

// One of the words given or random bytes, either way kept inside the folder.
std::string random_name(std::mt19937_64& random, const std::vector<std::string>& words) {
  if (random() % 2 == 0) return kept_inside(words[random() % words.size()]);
  return kept_inside(random_bytes(random));
}

// A random command line. In a prepared folder most lines are a split of "s" or a join of the
// section, so that names reach creation, the copy and the prompts, not only the first check.
std::vector<std::string> random_command_line(std::mt19937_64& random, bool prepared) {
  const std::vector<std::string> words = {
      "D", "d",   "",    "   ",   "\t",    ".",         "./",          ".\\",
      "s", "s\\", "sub", "sub\\", "sub/x", "VORN1.SUB", "VORN1.SUB\\", "VORN"};
  // The folder's own names, the file being read among them.
  const std::vector<std::string> here = {".", "./", "sub", "sub\\", "s", "VORN1.SUB", "t"};
  const std::uint64_t shape = prepared ? random() % 3 : 2;
  if (shape == 0) return {random() % 2 ? "s" : "VORN1.SUB", random_name(random, here)};
  if (shape == 1) {
    const std::vector<std::string> prefixes = {"./", ".\\", "", "sub\\", "."};
    const std::string& prefix = prefixes[random() % prefixes.size()];
    return {random() % 2 ? "D" : "d", prefix, random_name(random, here)};
  }
  std::vector<std::string> args;
  const std::uint64_t count = random() % 6;
  for (std::uint64_t i = 0; i < count; ++i)
    args.push_back(random() % 4 == 0 ? random_name(random, words)
                                     : kept_inside(random_bytes(random)));
  if (count > 0 && random() % 4 == 0) args[0] = random() % 2 ? "D" : "d";
  return args;
}

// Everything under `dir`, leaving out the subtree `skip`.
std::set<fs::path> listing(const fs::path& dir, const fs::path& skip) {
  std::set<fs::path> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(dir, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->path() == skip) it.disable_recursion_pending();
    if (it->path() != skip) found.insert(it->path());
  }
  return found;
}

// The entries of `dir` now.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error))
    names.insert(entry.path().filename().string());
  return names;
}

// New entries of a folder others write in too (the file system root, the folder of temporary
// files) that the runs could have made: section files, or names taken from their arguments.
std::vector<std::string> strays(const fs::path& dir, const std::set<std::string>& before,
                                const std::vector<std::string>& arguments) {
  std::vector<std::string> found;
  for (const std::string& name : entries(dir)) {
    if (before.count(name) != 0) continue;
    const bool from_a_run =
        name.rfind("VORN", 0) == 0 ||
        std::any_of(arguments.begin(), arguments.end(), [&](const std::string& argument) {
          return argument.find(name) != std::string::npos;
        });
    if (from_a_run) found.push_back(visible(name));
  }
  return found;
}

bool is_allowed_exit(int code) {
  static const std::set<int> allowed = {0,   1,   255, 2,   3,   4,   5,   6,   15,
                                        100, 101, 103, 150, 152, 160, 161, 162, 201};
  return allowed.count(code) != 0;
}

std::string describe_args(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += " [" + visible(arg) + "]";
  return text.empty() ? " (none)" : text;
}

// One random run and what it was given.
struct Random_Run {
  int number = 0;
  fs::path folder;
  bool prepared = false;  // holds a source "s", a section "VORN1.SUB" and a folder "sub"
  std::vector<std::string> args;
  Pty_Session session;
};

// Checks one finished random run: no sanitizer report, no crash or hang, a known exit status,
// standard output empty or the one fatal report matching the status; and in a prepared folder
// the two files still hold one of the two contents they started with (a join may write the
// section over "s", a split may write "s" over "VORN1.SUB"), so none was emptied or mangled.
void check_random_run(Random_Run& run) {
  Pty_Session& s = run.session;
  const Exit_Status status = wait_exit(s, std::chrono::seconds(10));
  SCOPED_TRACE("run " + std::to_string(run.number) + ", arguments" + describe_args(run.args));
  const std::string all = screen(s) + stdout_text(s);
  for (const char* report :
       {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:"})
    EXPECT_EQ(all.find(report), std::string::npos) << visible(screen(s));
  EXPECT_TRUE(status.exited && is_allowed_exit(status.code)) << describe(status);
  if (status.exited) {
    const bool reported = status.code != 0 && status.code != 1 && status.code != 255;
    if (reported) {
      EXPECT_TRUE(is_fatal_report(stdout_text(s), status.code));
    } else {
      EXPECT_EQ(stdout_text(s), "");
    }
  }
  if (!run.prepared) return;
  const std::string source = pattern_bytes(5000, 1), section = pattern_bytes(3000, 2);
  for (const char* name : {"s", "VORN1.SUB"}) {
    const std::string now = read_file(run.folder / name);
    EXPECT_TRUE(now == source || now == section)
        << name << " now holds " << now.size() << " other bytes";
  }
}

TEST(Faults, RandomCommandLinesNeverCrashHangOrWriteOutsideTheirFolder) {
  constexpr std::uint64_t seed = 20260514;
  constexpr int runs = 500;
  constexpr int at_once = 8;
  std::cout << "random command lines from seed " << seed << "\n";
  std::mt19937_64 random(seed);

  Scratch scratch;
  // The runs' folders sit two levels down, so a name that climbed out would land in a folder
  // watched here.
  const fs::path fence = scratch.path("fence");
  const fs::path runs_dir = fence / "inner" / "runs";
  fs::create_directories(runs_dir);
  make_pattern_file(fence / "inner" / "keep.bin", 100);
  const fs::path outside = scratch.root.parent_path();
  const auto root_before = entries("/");
  const auto outside_before = entries(outside);
  const auto fence_before = listing(scratch.root, runs_dir);
  std::vector<std::string> all_arguments;

  for (int first = 0; first < runs && !HasFailure(); first += at_once) {
    std::vector<std::unique_ptr<Random_Run>> batch;
    for (int number = first; number < std::min(runs, first + at_once); ++number) {
      auto& run = batch.emplace_back(std::make_unique<Random_Run>());
      run->number = number;
      run->folder = runs_dir / std::to_string(number);
      fs::create_directory(run->folder);
      // Every other folder starts empty; the rest are prepared so that splits and joins run.
      run->prepared = number % 2 == 1;
      if (run->prepared) {
        make_pattern_file(run->folder / "s", 5000, 1);
        make_pattern_file(run->folder / "VORN1.SUB", 3000, 2);
        fs::create_directory(run->folder / "sub");
      }
      run->args = random_command_line(random, run->prepared);
      all_arguments.insert(all_arguments.end(), run->args.begin(), run->args.end());
      Start_Options options = vorn_options(run->folder, run->args);
      options.console = Console::no_terminal;  // standard input empty: at once at its end
      ASSERT_TRUE(start(run->session, options));
    }
    // The first failing batch tells enough; the seed repeats it.
    for (auto& run : batch) check_random_run(*run);
  }

  EXPECT_EQ(strays("/", root_before, all_arguments), std::vector<std::string>{});
  EXPECT_EQ(strays(outside, outside_before, all_arguments), std::vector<std::string>{});
  EXPECT_EQ(listing(scratch.root, runs_dir), fence_before);
  EXPECT_EQ(read_file(fence / "inner" / "keep.bin"), pattern_bytes(100));
}

}  // namespace
