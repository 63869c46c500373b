// Sets split by the program for tests, and the joins of them.
#include "tests/harness/sets.h"

#include "tests/harness/program_texts.h"
#include "tests/harness/vorn_runs.h"

namespace harness {

// Builds a set of tmpfs sticks with an empty drive A, then plays the user who changes disks while
// the program splits big.bin or joins it back. Splitting and joining both load the drive before
// the program starts, swap disks at its prompts, and finish by collecting the exit status. The
// remaining helpers read a section number off the screen, damage one byte and take digests of the
// disks.
Split_Set::Split_Set(std::uint64_t source_bytes, std::uint64_t section_bytes,
                     std::size_t stick_count, int recovery_count, std::uint64_t recovery_bytes,
                     std::uint32_t seed) {
  for (std::size_t i = 0; i < stick_count; ++i)
    sticks.push_back(make_section_disk(scratch, section_bytes));
  for (int i = 0; i < recovery_count; ++i)
    recovery.push_back(make_tmpfs_disk(scratch, recovery_bytes));
  drive = make_drive(scratch, 'A');
  make_pattern_file(source(), source_bytes, seed);
}

// Any early return gives a default Exit_Status, with exited false and code -1, so a failed step
// cannot pass for exit code 0. Needs at least one stick.
Exit_Status split_set(Split_Set& set, std::string* shown, std::chrono::milliseconds timeout) {
  std::vector<std::string> args = {"big.bin", "A:"};
  const std::size_t count = set.recovery.size();
  // With two recovery sticks the arguments become --recovery 2 big.bin A:.
  if (count > 0) args.insert(args.begin(), {"--recovery", std::to_string(count)});
  change_disk(set.drive, set.sticks.front());
  Pty_Session s;
  if (!start(s, vorn_options(set.scratch.root, args, {&set.drive}))) return {};
  // Stick 0 is already in, so three sticks mean two disk-full prompts to answer.
  for (std::size_t next = 1; next < set.sticks.size(); ++next)
    if (!swap_disk_and_answer(s, disk_full_prompt(), set.drive, set.sticks[next], key_enter,
                              timeout))
      return {};
  for (std::size_t q = 1; q <= count; ++q)
    if (!swap_disk_and_answer(s,
                              " Insert a new disk for recovery section " + std::to_string(q) +
                                  " of " + std::to_string(count) + ".",
                              set.drive, set.recovery[q - 1], key_enter, timeout))
      return {};
  const Exit_Status status = wait_exit(s, timeout);
  if (shown != nullptr) *shown = without_status_lines(screen(s));
  return status;
}

Exit_Status join_set(Split_Set& set, const std::vector<Disk>& disks, const std::string& target,
                     const std::vector<std::string>& options, std::string* shown, std::size_t first,
                     const std::vector<std::string>& strace_args,
                     const std::filesystem::path& strace_log) {
  std::vector<std::string> args = options;
  args.insert(args.end(), {"D", "A:", target});
  change_disk(set.drive, disks[first]);
  Start_Options start_options = vorn_options(set.scratch.root, args, {&set.drive});
  if (!strace_args.empty()) start_options = traced(start_options, strace_args, strace_log);
  Pty_Session s;
  if (!start(s, start_options)) return {};
  std::map<int, int> asked;  // the prompts for each section so far
  for (;;) {
    // Both negative results leave the loop: -1 when the program has ended, -2 on a timeout.
    // wait_exit then reaps the child, or kills it at its own deadline.
    const int which = wait_for_any(s, {" The spanned component "}, std::chrono::seconds(60));
    if (which < 0) break;
    const int number = number_at_cursor(s);
    // Must come before send, or the key could be lost when the program discards type-ahead.
    if (!wait_until_reading_key(s)) break;
    // A section asked for again and again, though its disk went in, is given up.
    const bool at_hand =
        number >= 1 && static_cast<std::size_t>(number) <= disks.size() && ++asked[number] <= 3;
    if (at_hand) change_disk(set.drive, disks[static_cast<std::size_t>(number - 1)]);
    send(s, at_hand ? key_enter : "Q");
  }
  const Exit_Status status = wait_exit(s, std::chrono::seconds(60));
  if (shown != nullptr) *shown = without_status_lines(screen(s));
  return status;
}

// Gives 0 when no digit follows the cursor, which join_set answers with Q.
int number_at_cursor(const Pty_Session& s) {
  std::size_t end = s.cursor;
  while (end < s.screen.size() && s.screen[end] >= '0' && s.screen[end] <= '9') ++end;
  return end > s.cursor ? std::stoi(s.screen.substr(s.cursor, end - s.cursor)) : 0;
}

// XOR with 0x10 turns 0x41 into 0x51, and a second call restores it. `at` must lie inside the
// file, whose size stays the same.
void flip_byte(const std::filesystem::path& file, std::uint64_t at) {
  std::string byte = read_file(file).substr(at, 1);
  byte[0] = static_cast<char>(byte[0] ^ 0x10);
  write_at(file, at, byte);
}

// Reads each disk's own store, so no disk needs to be in the drive. Full paths as keys keep equal
// names on different disks apart.
std::map<std::filesystem::path, std::string> file_digests(const std::vector<Disk>& disks) {
  std::map<std::filesystem::path, std::string> digests;
  for (const Disk& disk : disks)
    for (const std::string& name : names_in(disk.store))
      digests[disk.store / name] = sha256_hex(disk.store / name);
  return digests;
}

}  // namespace harness
