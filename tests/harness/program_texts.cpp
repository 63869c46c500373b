// The program's texts and names as tests expect them: transcript lines, the set's file names,
// the SHA-256 lines, and the status updates taken out of a screen.
#include "tests/harness/program_texts.h"

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "platform/error_numbers.h"
#include "sections/check_record.h"
#include "tests/harness/pty_session.h"
#include "tests/harness/volumes.h"

namespace harness {

std::string line(std::string_view text) {
  // The view is copied into a std::string first because a string_view cannot simply be joined to a
  // literal with +. The other builders end in this call, so CR LF is added in one place and their
  // own texts carry no line end.
  return std::string(text) + "\r\n";
}

std::string banner() {
  return line("Copyright (C) 2026 the VORN authors. Free to use, copy and change.") +
         line(">> VORN << Splits big files over small disks and joins them back.") + line("");
}

std::string section_lines(int number, std::int64_t remaining, std::int64_t transferring) {
  // The 26 spaces are as wide as "Spanning Section (1)..... " with a one-digit number, so the two
  // byte counts start in the same column for sections 1 to 9. From section 10 on the first line is
  // a column wider and the second does not follow it.
  return line("Spanning Section (" + std::to_string(number) + ")..... " +
              std::to_string(remaining) + " Bytes remaining.") +
         line(std::string(26, ' ') + std::to_string(transferring) + " Bytes transferring.");
}

std::int64_t sections_about(std::int64_t done, std::int64_t left, std::int64_t per_section) {
  // Returns before the division, which a zero per_section would break. The 0 also makes
  // next_section_line give no text, since section numbers start at 1.
  if (per_section <= 0) return 0;
  // Adding per_section - 1 rounds the division up, so a partly filled last section counts as one.
  // With done 1, left 250 and per_section 100 this is 1 + 349 / 100 = 4; with left 0 it is just
  // done.
  return done + (left + per_section - 1) / per_section;
}

std::string plan_line(std::string_view name, std::int64_t bytes, std::int64_t disks, int recovery) {
  const std::string more =
      recovery == 0   ? ""
      : recovery == 1 ? ", and 1 more for the recovery section"
                      : ", and " + std::to_string(recovery) + " more for the recovery sections";
  return line(std::string(name) + " is " + std::to_string(bytes) + " Bytes: about " +
              std::to_string(disks) + (disks == 1 ? " disk" : " disks") +
              " like the one in the drive" + more + ".");
}

std::string split_plan(std::string_view name, std::int64_t bytes, std::int64_t first_section) {
  // The empty source has to be tested before the room on the disk: its first section is 0 bytes as
  // well, and the next test would report a disk without room. It is planned as one disk.
  if (bytes == 0) return plan_line(name, 0, 1);
  if (first_section <= 0)
    return line(std::string(name) + " is " + std::to_string(bytes) +
                " Bytes: the disk in the drive has no room for it.");
  // No section is done yet, so the estimate is the whole size over the first section's, rounded
  // up: 250 bytes at 100 make 3 disks, and a first section that takes the whole source makes 1.
  return plan_line(name, bytes, sections_about(0, bytes, first_section));
}

std::string next_section_line(int number, std::int64_t about) {
  // An estimate below the section about to come is of no use, so the line is left out altogether.
  // The prompt overloads that take `about` then give the same text as those without it.
  if (about < number) return "";
  return line("Section " + std::to_string(number) + " of about " + std::to_string(about) +
              " comes next.");
}

std::string rebuild_line(std::string_view name, std::int64_t bytes, std::string_view target) {
  return line("Rebuilding " + std::string(name) + " (" + std::to_string(bytes) + " Bytes) as " +
              std::string(target) + ".");
}

std::string split_opening(std::int64_t source_bytes, std::int64_t first_section) {
  return banner() + split_plan("big.bin", source_bytes, first_section) +
         section_lines(1, source_bytes, first_section);
}

std::string disk_full_prompt(int next, std::int64_t about) {
  return next_section_line(next, about) + disk_full_prompt();
}

std::string disk_error_prompt(int next, std::int64_t about) {
  return next_section_line(next, about) + disk_error_prompt();
}

std::string no_free_space_prompt(int next, std::int64_t about) {
  return next_section_line(next, about) + no_free_space_prompt();
}

std::string missing_section_prompt(int number, std::int64_t about) {
  return next_section_line(number, about) + missing_section_prompt(number);
}

std::string cut_off_line(std::string_view section, std::string_view source,
                         std::string_view destination) {
  return line(std::string(section) + " is cut off, not a whole section: vorn --resume " +
              std::string(source) + " " + std::string(destination) + " goes on from it.");
}

std::string another_split_line(std::string_view entry, bool written_over) {
  return line("The disk holds " + std::string(entry) + " of another split: this split " +
              (written_over ? "writes over it." : "removes it."));
}

std::string another_split_unknown_line(std::string_view entry) {
  return line("Whether the disk holds " + std::string(entry) +
              " of another split cannot be told: it cannot be looked at.");
}

std::string join_typed_line(std::string_view drive) {
  return line("A join names the file to rebuild after the sections: vorn D " + std::string(drive) +
              " restored.iso");
}

std::string disk_full_prompt() {
  return line(" Target Disk is now Full. Insert new disk.") +
         line(" Press <ENTER> to continue or press 'Q' to quit");
}

std::string disk_error_prompt() {
  return line("ERROR! The disk cannot be accessed - Please check!!!") +
         line("       Press a key to continue.");
}

std::string no_free_space_prompt() {
  return line("Disk has no free space...........Press a key to continue.");
}

std::string missing_section_prompt(int number) {
  return line(" The spanned component " + std::to_string(number) + " cannot be found.") +
         line(" Please insert the correct disk and press <ENTER> or press 'Q' to quit");
}

std::string invalid_name_line(std::string_view name) {
  return line("ERROR! The Filename '" + std::string(name) + "' is invalid or cannot be found.");
}

std::string meaning_line(int number) {
  // The number is narrowed to 16 bits for the lookup, while the line prints it as passed in. A
  // null meaning is shown as "?".
  const char* meaning = Meaning_Of(static_cast<std::uint16_t>(number));
  return line("Error " + std::to_string(number) + ": " + (meaning ? meaning : "?") + ".");
}

std::string meaning_line(int number, std::string_view doing, std::string_view name) {
  // Needs a number that has a meaning: the result goes straight into a std::string, without the
  // "?" that the one-argument form falls back on.
  const std::string meaning = Meaning_Of(static_cast<std::uint16_t>(number));
  // Keeps the sentence to one "while". A meaning without the word is followed by " while writing
  // NAME"; one that already has it is followed by ", writing NAME".
  const bool has_while = meaning.find(" while ") != std::string::npos;
  return line("Error " + std::to_string(number) + ": " + meaning + (has_while ? ", " : " while ") +
              std::string(doing) + " " + std::string(name) + ".");
}

std::string no_stick_line(const std::filesystem::path& folder) {
  return line("No stick is mounted in " + folder.string() + ".");
}

std::string sticks_line(const std::filesystem::path& folder,
                        const std::vector<std::string>& labels) {
  std::string names;
  // The separator goes before each label but the first, so an empty list gives no names and one
  // label no comma. Labels keep the caller's order, which must therefore be the order the program
  // prints them in.
  for (const std::string& label : labels) names += (names.empty() ? "" : ", ") + label;
  return line("More than one stick is mounted in " + folder.string() + ": " + names + ".");
}

std::string source_stick_line(const std::filesystem::path& folder) {
  return line("The stick in " + folder.string() +
              " holds the source: plug in another for the sections, and keep this one in.");
}

std::string unbound_line(char letter) {
  const std::string l(1, letter);
  return line(l + ": is not bound to a folder: set VORN_DRIVE_" + l + ".");
}

std::string no_disk_line(const std::filesystem::path& folder) {
  return line("No disk is mounted on " + folder.string() + ".");
}

std::string belongs_line(std::string_view target) {
  return line(std::string(target) + " belongs to the set being joined.");
}

std::string lost_data_line(std::string_view section) {
  return line("ERROR! " + std::string(section) +
              " reads back other bytes than were written - the disk loses data.");
}

std::string driver_read_back_line() {
  return line(
      "The sections on this stick were read back through its driver, not from the stick itself: "
      "check them with sha256sum -c once it is plugged in again.");
}

std::string folder_in_use_line(std::string_view section) {
  return line("ERROR! The folder of '" + std::string(section) +
              "' is in use by another VORN - Please wait for it.");
}

std::string stopped_line(std::int64_t bytes_left) {
  return line("Spanning stopped: " + std::to_string(bytes_left) +
              " Bytes of the source were not written.");
}

std::string completion_line() {
  return line("File Successfully VORNned to specified area!");
}

std::string join_stopped_line(std::int64_t joined, std::int64_t source_bytes, std::string_view name,
                              int next) {
  return line("Joining stopped: " + std::to_string(joined) + " of " + std::to_string(source_bytes) +
              " Bytes of " + std::string(name) + " are joined; " + section_name(next) +
              " comes next.");
}

std::string unchecked_line(int number, bool missing) {
  return line(section_name(number) + " could not be checked: its check file is " +
              (missing ? "missing." : "unreadable."));
}

std::string unchecked_whole_line(std::string_view name) {
  return line("Joining stopped: the joined file cannot be checked against the SHA-256 of " +
              std::string(name) + ".");
}

std::string unchecked_source_line() {
  return unchecked_whole_line("its source");
}

std::string gap_unknown_line(int missing) {
  // The section that cannot be looked at is taken to be the one right after the missing one, so
  // only the first number is passed in.
  return line("Joining stopped: " + section_name(missing) + " is missing, and whether " +
              section_name(missing + 1) + " is there cannot be told.");
}

std::string stale_kept_line(std::string_view section) {
  return line("ERROR! " + std::string(section) +
              " of an earlier split cannot be removed - remove it before joining.");
}

namespace {

// Shared by the section and check file lines, which differ only in the naming function and the
// noun. The range includes both ends, and first must not be above last. Sections 3 to 5 count as 3
// and read "VORN3.SUB to VORN5.SUB", 3 to 4 are joined by "and", and a single file drops the
// plural "s".
std::string removed_line(int first, int last, std::string (*name)(int), const std::string& what) {
  const int count = last - first + 1;
  std::string names = name(first);
  if (count == 2) names += " and " + name(last);
  if (count > 2) names += " to " + name(last);
  return line("Removed " + std::to_string(count) + " stale " + what + (count == 1 ? "" : "s") +
              " of an earlier split: " + names + ".");
}

}  // namespace

std::string stale_removed_line(int first, int last) {
  return removed_line(first, last, section_name, "section file");
}

std::string stale_checks_removed_line(int first, int last) {
  return removed_line(first, last, check_name, "check file");
}

std::string earlier_check_record(int number) {
  Check_Record record;
  // A fixed set id, bytes 0xa0 to 0xaf, the same for every number, so records made by separate
  // calls belong to one and the same set.
  for (int i = 0; i < 16; ++i) record.Set[i] = static_cast<std::uint8_t>(0xa0 + i);
  record.Source_Name = "old.bin";
  // 65535 is the largest number the 16-bit cast below can keep, so every section from 1 up to it
  // lies inside the source: the last has offset 6553400 and ends exactly at 6553500.
  record.Source_Size = std::int64_t{100} * 65535;
  record.Number = static_cast<std::uint16_t>(number);
  // Numbers start at 1 and offsets at 0: section 3 starts at byte 200.
  record.Offset = std::int64_t{100} * (number - 1);
  record.Length = 100;
  record.Entry = section_name(number);
  return Format_Check_Record(record);
}

namespace {

// Lower-case hex of an EVP digest, as sha256sum writes it.
std::string hex_digest(EVP_MD_CTX* context) {
  // Takes over the context: it is finished and freed here, so the caller must not use it again.
  // EVP_DigestFinal_ex sets the real length, 32 bytes for SHA-256, which become 64 digits.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of the byte goes first, so 0x3f is written "3f". The bytes are unsigned, which
    // keeps both indexes within 0 to 15.
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 15];
  }
  return hex;
}

EVP_MD_CTX* new_sha256() {
  // The caller owns the context and hands it to hex_digest, which frees it.
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  return context;
}

}  // namespace

std::string sha256_hex(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // Checked before the context is made, so the throw has nothing to free.
  if (!in) throw std::runtime_error("cannot read " + file.string());
  EVP_MD_CTX* context = new_sha256();
  std::vector<char> chunk(1 << 20);
  // The last read usually comes up short and fails, yet still delivers bytes; the gcount test lets
  // that tail be hashed. The read after it delivers none and ends the loop. An empty file gives
  // the digest of no bytes.
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
    EVP_DigestUpdate(context, chunk.data(), static_cast<std::size_t>(in.gcount()));
  return hex_digest(context);
}

std::string sha256_hex_of(std::string_view bytes) {
  EVP_MD_CTX* context = new_sha256();
  EVP_DigestUpdate(context, bytes.data(), bytes.size());
  return hex_digest(context);
}

std::string split_completion(std::uint64_t source_bytes, std::uint32_t seed) {
  // The digest comes from the pattern made again in memory, not from a file, so size and seed must
  // be those the source file was made with.
  return line("SHA-256 of big.bin: " + sha256_hex_of(pattern_bytes(source_bytes, seed))) +
         completion_line();
}

std::string check_name(int number) {
  return "VORN" + std::to_string(number) + ".SUM";
}

std::string whole_sha_line(std::string_view name, const std::filesystem::path& file) {
  return line("SHA-256 of " + std::string(name) + ": " + sha256_hex(file));
}

std::string finished_split(const std::filesystem::path& source,
                           const std::vector<std::int64_t>& sections) {
  std::string expected = banner();
  auto remaining = static_cast<std::int64_t>(std::filesystem::file_size(source));
  // at(0) throws std::out_of_range for an empty list, so the caller must name at least one
  // section, even for an empty source.
  expected += split_plan(source.filename().string(), remaining, sections.at(0));
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i > 0) {
      const auto done = static_cast<std::int64_t>(i);
      // The estimate rests on the section just written, not the one about to come. For 250 bytes
      // in sections of 100, 100 and 50, the prompt before section 2 has 1 done and 150 left, so 1
      // + 2 = 3; before section 3 it is 2 + 1 = 3.
      expected += disk_full_prompt(static_cast<int>(i + 1),
                                   sections_about(done, remaining, sections[i - 1]));
    }
    expected += section_lines(static_cast<int>(i + 1), remaining, sections[i]);
    // Lowered only after the section's lines are built, as they show what remained before it. The
    // lengths are not checked against the file's size, so they must add up to it.
    remaining -= sections[i];
  }
  // Hashes the source as it is now, so it must still be there and unchanged when the expected text
  // is built.
  return expected + whole_sha_line(source.filename().string(), source) + completion_line();
}

Status_Split split_status_lines(const std::string& screen) {
  Status_Split result;
  std::size_t i = 0;
  while (i < screen.size()) {
    // CR LF is an ordinary line end and stays in the transcript; only a CR without LF can open a
    // status update. For example, "A\r50%\e[K\r\e[KB\r\n" gives the one status "50%" and the
    // transcript "AB\r\n".
    if (screen[i] == '\r' && (i + 1 == screen.size() || screen[i + 1] != '\n')) {
      const std::size_t end = screen.find("\x1b[K", i + 1);
      // The erase must come before any further CR or LF, or it belongs to a later update. In
      // "\rab\rcd\e[K" the first CR and "ab" stay in the transcript and only "cd" is a status.
      // With no line break left, find_first_of gives npos, which is above any end.
      if (end != std::string::npos && screen.find_first_of("\r\n", i + 1) > end) {
        if (end > i + 1) result.statuses.push_back(screen.substr(i + 1, end - i - 1));
        // Skips the three characters of the erase sequence (ESC, [ and K), whether or not a text
        // was stored.
        i = end + 3;
        continue;
      }
    }
    // Everything that is not a complete update is copied unchanged, including a lone CR with no
    // erase after it.
    result.transcript += screen[i++];
  }
  return result;
}

std::string without_status_lines(const std::string& screen) {
  return split_status_lines(screen).transcript;
}

std::string fatal_report_address(std::string_view out, int number) {
  char digits[8];
  // Pads to three digits, so error 5 is looked for as "005".
  std::snprintf(digits, sizeof digits, "%03d", number);
  const std::string lead = std::string("Runtime error ") + digits + " at ";
  // 12 is the nine characters of SSSS:OOOO plus the full stop, CR and LF. Requiring the exact
  // length rejects output before or after the report and makes the fixed positions read below
  // valid.
  if (out.size() != lead.size() + 12 || !out.starts_with(lead) || !out.ends_with(".\r\n"))
    return "";
  const std::string_view where = out.substr(lead.size(), 9);
  if (where[4] != ':') return "";
  std::string hex;
  for (std::size_t i = 0; i < where.size(); ++i) {
    if (i == 4) continue;
    const char c = where[i];
    // Lower-case hex digits are refused too, so an address in the wrong case does not count as a
    // report.
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return "";
    hex += c;
  }
  return hex;
}

::testing::AssertionResult is_fatal_report(std::string_view out, int number) {
  // A matched report always gives eight digits, so an empty string can only mean no match.
  if (!fatal_report_address(out, number).empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "standard output is \"" << visible(out) << "\", not the report of error " << number;
}

std::string section_name(int number) {
  return "VORN" + std::to_string(number) + ".SUB";
}

}  // namespace harness
