// The program's own texts and runs, for the tests.
#include "tests/harness/vorn_steps.h"

namespace harness {

// Spells out the texts the program shows, so that tests can compare a transcript with them
// character by character. The texts are built from line, which adds the CR LF a terminal shows at
// a line's end, so a prompt of two lines is one string with both ends in it. vorn_options stands
// apart from them and prepares a run in a given folder.
std::string line(std::string_view text) {
  return std::string(text) + "\r\n";
}

std::string banner() {
  return line("Copyright (C) 2026 the VORN authors. Free to use, copy and change.") +
         line(">> VORN << Splits big files over small disks and joins them back.") + line("");
}

std::string section_lines(int number, std::int64_t remaining, std::int64_t transferring) {
  // The 26 spaces put both byte counts in one column while the section number has one digit: 18
  // characters before the number, 1 for it and 7 after it. From section 10 on the first count
  // stands one column further right.
  return line("Spanning Section (" + std::to_string(number) + ")..... " +
              std::to_string(remaining) + " Bytes remaining.") +
         line(std::string(26, ' ') + std::to_string(transferring) + " Bytes transferring.");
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

std::string stopped_line(std::int64_t bytes_left) {
  return line("Spanning stopped: " + std::to_string(bytes_left) +
              " Bytes of the source were not written.");
}

std::string completion_line() {
  return line("File Successfully VORNned to specified area!");
}

Start_Options vorn_options(const std::filesystem::path& folder, std::vector<std::string> args,
                           const std::vector<const Drive*>& drives) {
  // The binary is left unset here; each drive adds one variable to the environment.
  Start_Options options;
  options.args = std::move(args);
  options.cwd = folder;
  for (const Drive* d : drives) options.env.push_back(drive_env(*d));
  return options;
}

}  // namespace harness
