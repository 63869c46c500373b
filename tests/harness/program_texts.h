// The program's texts and names as tests expect them: transcript lines as the program writes
// them, the set's file names, the SHA-256 lines, and the status updates taken out of a screen.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

// Text as one transcript line: the text and CR LF.
std::string line(std::string_view text);

// The three banner lines.
std::string banner();

// The two lines at the start of a split section.
std::string section_lines(int number, std::int64_t remaining, std::int64_t transferring);

// About how many sections a set has, as the program tells it: `done` sections and as many more as
// `left` bytes take at `per_section` bytes each; 0 (not known) when per_section is not positive.
std::int64_t sections_about(std::int64_t done, std::int64_t left, std::int64_t per_section);

// The line at a split's start: the source `name` of `bytes` bytes takes about `disks` disks like
// the one in the drive (and `recovery` more for its recovery sections).
std::string plan_line(std::string_view name, std::int64_t bytes, std::int64_t disks,
                      int recovery = 0);

// The plan line of a split of `name`, `bytes` bytes, whose first disk takes `first_section` bytes
// (all of the source when it has room for it; none when it has no room, or the source is empty).
std::string split_plan(std::string_view name, std::int64_t bytes, std::int64_t first_section);

// The line before a prompt: section `number` of about `about` comes next; none when `about` is
// less than `number` (not known).
std::string next_section_line(int number, std::int64_t about);

// The line at a join's start, once a check record names the set: the source `name`, `bytes` bytes,
// rebuilt as `target`.
std::string rebuild_line(std::string_view name, std::int64_t bytes, std::string_view target);

// The start of a split of big.bin, `source_bytes` bytes, whose first disk takes `first_section`
// bytes: the banner, the plan line (split_plan) and section 1's two lines.
std::string split_opening(std::int64_t source_bytes, std::int64_t first_section);

// The two lines of the disk-full prompt (splitting).
std::string disk_full_prompt();

// The disk-full prompt with the line before it: section `next` of about `about` comes next.
std::string disk_full_prompt(int next, std::int64_t about);

// The two lines of the disk error (a section file cannot be created).
std::string disk_error_prompt();

// The disk error with the line before it: section `next` of about `about` comes next.
std::string disk_error_prompt(int next, std::int64_t about);

// The free-space line (the new disk has no free byte).
std::string no_free_space_prompt();

// The free-space line with the line before it: section `next` of about `about` comes next.
std::string no_free_space_prompt(int next, std::int64_t about);

// The two lines asking for the disk with section file Number (joining).
std::string missing_section_prompt(int number);

// The same with the line before them: section `number` of about `about` comes next.
std::string missing_section_prompt(int number, std::int64_t about);

// The line of a split that ends because a section was cut off: `section` (as the program names
// it) is cut off, and the command that goes on from it resumes `source` onto `destination`.
std::string cut_off_line(std::string_view section, std::string_view source,
                         std::string_view destination);

// The line of a split about to write over, or remove, the file `entry` (VORN2.SUB, VORN2.SUM) of
// another split.
std::string another_split_line(std::string_view entry, bool written_over);

// The line of a split that cannot look at the disk for a file `entry` of another split.
std::string another_split_unknown_line(std::string_view entry);

// The line after the report of a source named D that is a join without its target.
std::string join_typed_line(std::string_view drive);

// The report of a name that cannot be used.
std::string invalid_name_line(std::string_view name);

// The line after a fatal report of error `number` that says what it means: "Error 101: the disk is
// full."
std::string meaning_line(int number);

// The same for error `number` left by `doing` ("writing") the file `name`, as the program shows it.
std::string meaning_line(int number, std::string_view doing, std::string_view name);

// The line after a prompt or a refused name on a drive folder with no stick mounted in it.
std::string no_stick_line(const std::filesystem::path& folder);

// The line after a prompt or a refused name on a drive folder with these sticks in it, by label.
std::string sticks_line(const std::filesystem::path& folder,
                        const std::vector<std::string>& labels);

// The line after a prompt or a refused name on a drive folder whose only stick holds the source.
std::string source_stick_line(const std::filesystem::path& folder);

// The line after a prompt or a refused name on a drive letter bound to no folder.
std::string unbound_line(char letter);

// The line after a prompt or a refused name in a host folder that was a mount point at the start
// and has no disk mounted on it now.
std::string no_disk_line(const std::filesystem::path& folder);

// The line after a refused join target that is a file of the set being joined.
std::string belongs_line(std::string_view target);

// The line that says a section read back from its disk other than it was written.
std::string lost_data_line(std::string_view section);

// The line after the first section read back through a stick's driver only (a FUSE stick whose
// block device cannot be opened), not from the stick itself.
std::string driver_read_back_line();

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

// The line of a split that removed the check files of sections `first` to `last` of an earlier
// split.
std::string stale_checks_removed_line(int first, int last);

// The check file of section `number` of an earlier split of another source, old.bin, in 100-byte
// sections, as the program writes one: a record that reads as one.
std::string earlier_check_record(int number);

// The name of check file Number: VORN<number>.SUM.
std::string check_name(int number);

// The name of section file Number: VORN<number>.SUB.
std::string section_name(int number);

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

}  // namespace harness
