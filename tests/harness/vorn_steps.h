// The program's own texts and runs, for tests that drive it through the
// terminal: transcript lines as the program writes them, and start options
// for a run in a scratch folder with drives bound.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/harness/volumes.h"

namespace harness {

// Text as one transcript line: the text and CR LF.
std::string line(std::string_view text);

// The three banner lines.
std::string banner();

// The two lines at the start of a split section.
std::string section_lines(int number, std::int64_t remaining, std::int64_t transferring);

// The two lines of the disk-full prompt (splitting).
std::string disk_full_prompt();

// The two lines of the disk error (a section file cannot be created).
std::string disk_error_prompt();

// The free-space line (the new disk has no free byte).
std::string no_free_space_prompt();

// The two lines asking for the disk with section file Number (joining).
std::string missing_section_prompt(int number);

// The report of a name that cannot be used.
std::string invalid_name_line(std::string_view name);

// The line after a fatal report of error `number` that says what it means: "Error 101: the disk is
// full."
std::string meaning_line(int number);

// The line after a prompt or a refused name on a drive folder with no stick mounted in it.
std::string no_stick_line(const std::filesystem::path& folder);

// The line after a prompt or a refused name on a drive folder with these sticks in it, by label.
std::string sticks_line(const std::filesystem::path& folder, const std::vector<std::string>& labels);

// The line after a prompt or a refused name on a drive letter bound to no folder.
std::string unbound_line(char letter);

// The line after a prompt or a refused name in a host folder that was a mount point at the start
// and has no disk mounted on it now.
std::string no_disk_line(const std::filesystem::path& folder);

// The line after a refused join target that is a file of the set being joined.
std::string belongs_line(std::string_view target);

// The line that says a section read back from its disk other than it was written.
std::string lost_data_line(std::string_view section);

// The line that ends a run whose section file's folder another run holds.
std::string folder_in_use_line(std::string_view section);

// The line after a split stopped with Q.
std::string stopped_line(std::int64_t bytes_left);

// The completion message.
std::string completion_line();

// The line that ends a join of a set with check files before its source's end: how many bytes of
// the source `name` are joined and which section comes next.
std::string join_stopped_line(std::int64_t joined, std::int64_t source_bytes, std::string_view name,
                              int next);

// The line of a section joined unchecked: its check file is missing, or there but unreadable.
std::string unchecked_line(int number, bool missing);

// The line that ends a join whose whole file cannot be checked against its source's SHA-256.
std::string unchecked_whole_line(std::string_view name);

// The line that ends a join of a set with check files that stopped before it read any of them.
std::string unchecked_source_line();

// The line that ends a join of a set without check files at a missing section whose next one
// cannot be looked at.
std::string gap_unknown_line(int missing);

// The line of a split that leaves a section file of an earlier split it cannot remove.
std::string stale_kept_line(std::string_view section);

// The line of a split that removed the files of sections `first` to `last` of an earlier split.
std::string stale_removed_line(int first, int last);

// The space a check file (VORNn.SUM) takes on a tmpfs disk, beside its section: one page.
inline constexpr std::uint64_t check_file_space = 4096;

// The name of check file Number: VORN<number>.SUM.
std::string check_name(int number);

// The exit status of `sha256sum -c --strict check` run in `folder`: 0 when every file it names
// there has the digest it gives.
int sha256sum_check(const std::filesystem::path& folder, std::string_view check);

// The SHA-256 of a file in lower-case hex, as sha256sum writes it.
std::string sha256_hex(const std::filesystem::path& file);

// The SHA-256 of some bytes, in lower-case hex.
std::string sha256_hex_of(std::string_view bytes);

// The line before the completion message of a split or join that made the whole file: the
// SHA-256 of `file`, whose name the check files show as `name`.
std::string whole_sha_line(std::string_view name, const std::filesystem::path& file);

// The end of a whole split of big.bin, a pattern file of `source_bytes` (make_pattern_file with
// `seed`): its SHA-256 line and the completion message.
std::string split_completion(std::uint64_t source_bytes, std::uint32_t seed = 1);

// The whole transcript of a split of `source` that wrote sections of these lengths, in order,
// each after a disk-full prompt but the first, and ended with the source's SHA-256 and the
// completion message.
std::string finished_split(const std::filesystem::path& source,
                           const std::vector<std::int64_t>& sections);

// The console output taken apart: the live status updates ("\r" text "\e[K"; an empty text is
// the erase) and the transcript that is left once they are all taken out.
struct Status_Split {
  std::vector<std::string> statuses;  // the non-empty texts, in order
  std::string transcript;
};

// Takes the status updates out of `screen` (see Status_Split).
Status_Split split_status_lines(const std::string& screen);

// The screen without its status updates: split_status_lines(screen).transcript.
std::string without_status_lines(const std::string& screen);

// The eight hex digits of "Runtime error NNN at SSSS:OOOO." and CR LF when `out` is exactly
// that report for error `number` (NNN its three digits, the address upper-case hex); else empty.
std::string fatal_report_address(std::string_view out, int number);

// Success when `out` (standard output) is exactly the one fatal report of error `number`.
::testing::AssertionResult is_fatal_report(std::string_view out, int number);

// The name of section file Number: VORN<number>.SUB.
std::string section_name(int number);

// The section files a split over these disks in order writes: VORN<i+1>.SUB on disk i.
std::vector<std::filesystem::path> section_files(const std::vector<Disk>& disks);

// Start options for the program with Args, run in Folder, the drives bound
// through their environment variables.
Start_Options vorn_options(const std::filesystem::path& folder, std::vector<std::string> args,
                           const std::vector<const Drive*>& drives = {});

// Why the program cannot be run under strace here; empty when it can.
std::string strace_unavailable_reason();

// Skips the test (with the reason) when strace cannot run the program; fails it instead under CI
// as root, which installs strace.
#define REQUIRE_STRACE()                                                                \
  do {                                                                                  \
    if (const std::string why = ::harness::strace_unavailable_reason(); !why.empty()) { \
      if (::harness::volumes_required()) FAIL() << why;                                 \
      GTEST_SKIP() << why;                                                              \
    }                                                                                   \
  } while (0)

// The same run under strace with these options of its own ("-e", "inject=fsync:error=EIO"),
// tracing into children and logging into `log` (nowhere by default); the program's leak checks
// are off, since they cannot run traced.
Start_Options traced(Start_Options options, const std::vector<std::string>& strace_args,
                     const std::filesystem::path& log = "/dev/null");

// A user changing disks at a prompt: waits for `prompt`, puts `disk` in `drive` (taking out what
// is in), then presses `key` once the program reads it.
bool swap_disk_and_answer(Pty_Session& s, std::string_view prompt, Drive& drive, const Disk& disk,
                          std::string_view key,
                          std::chrono::milliseconds timeout = default_timeout);

// Runs the program as `options` say in `s` with the disks put in `drive` one after another: the
// first before the start (taking out any disk that is in), each next one when a disk-full prompt
// comes, which is then answered with Enter; leaves the last disk in. `copy_time` bounds the wait
// for each prompt and for the end. Gives the exit status, or a default one (code -1) when a step
// failed.
Exit_Status split_over_disks(Pty_Session& s, Drive& drive, const std::vector<Disk>& disks,
                             const Start_Options& options,
                             std::chrono::milliseconds copy_time = default_timeout);

// A tmpfs disk that takes a section of exactly `section_bytes` beside its check file.
Disk make_section_disk(Scratch& scratch, std::uint64_t section_bytes);

// A fresh scratch folder set for a split onto drive A: a pattern file big.bin of `source_bytes`
// bytes, `disk_count` empty tmpfs disks that each take a section of `section_bytes`
// (make_section_disk), drive A with the first in.
struct Split_Setup {
  Scratch scratch;
  std::vector<Disk> disks;
  Drive drive;
  Split_Setup(std::uint64_t source_bytes, std::size_t disk_count, std::uint64_t section_bytes);
  // The source, big.bin in the scratch folder.
  std::filesystem::path source() const { return scratch.path("big.bin"); }
  // Start options that split big.bin onto A: from the scratch folder, drive A bound.
  Start_Options options() const;
};

}  // namespace harness
