// Runs of the program for tests that drive it through the terminal: start options for a run in
// a scratch folder with drives bound, runs under strace, a user changing disks at the prompts.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/harness/program_texts.h"
#include "tests/harness/pty_session.h"
#include "tests/harness/volumes.h"

namespace harness {

// The space a check file (VORNn.SUM) takes on a tmpfs disk, beside its section: one page.
inline constexpr std::uint64_t check_file_space = 4096;

// The exit status of `sha256sum -c --strict check` run in `folder`: 0 when every file it names
// there has the digest it gives.
int sha256sum_check(const std::filesystem::path& folder, std::string_view check);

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
