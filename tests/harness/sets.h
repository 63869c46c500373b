// A set split by the program for tests of what comes after a split: its sticks, its recovery
// sticks, the drive they go in, and the user's part in joins of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/harness/volumes.h"

namespace harness {

// A split of big.bin, a pattern file of `source_bytes` (made with `seed`), over `stick_count`
// tmpfs sticks that each take a section of `section_bytes` beside its check file, and
// `recovery_count` recovery sticks of `recovery_bytes` each; drive A, empty until a split or a
// join puts a stick in.
struct Split_Set {
  Scratch scratch;
  std::vector<Disk> sticks, recovery;
  Drive drive;
  Split_Set(std::uint64_t source_bytes, std::uint64_t section_bytes, std::size_t stick_count,
            int recovery_count = 0, std::uint64_t recovery_bytes = 0, std::uint32_t seed = 1);
  // The source, big.bin in the scratch folder.
  std::filesystem::path source() const { return scratch.path("big.bin"); }
};

// Splits the set's source with `options` before the names (--recovery N with recovery sticks),
// stick 1 in the drive at the start, the next stick put in at each disk-full prompt and each
// recovery stick at its prompt; the last stick stays in. Gives the exit status, the screen in
// `shown` (without status lines).
Exit_Status split_set(Split_Set& set, std::string* shown = nullptr,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Joins from drive A into `target` (in the scratch folder) with `options` before the names, as a
// user who puts disks[k - 1] in at the prompt for section k (disks[first] is in the drive at the
// start) and presses Q at a prompt past them, or at the fourth for one of them; under strace with
// `strace_args` (see traced) where there are any. Gives the exit status, the screen in `shown`.
Exit_Status join_set(Split_Set& set, const std::vector<Disk>& disks, const std::string& target,
                     const std::vector<std::string>& options = {}, std::string* shown = nullptr,
                     std::size_t first = 0, const std::vector<std::string>& strace_args = {},
                     const std::filesystem::path& strace_log = "/dev/null");

// The number in the screen just after the cursor: the N of " The spanned component N" just
// waited for.
int number_at_cursor(const Pty_Session& s);

// Flips a bit of the byte of `file` at `at`.
void flip_byte(const std::filesystem::path& file, std::uint64_t at);

// The SHA-256 of every file on the disks, by path: equal before and after a run that wrote
// nothing there.
std::map<std::filesystem::path, std::string> file_digests(const std::vector<Disk>& disks);

}  // namespace harness
