// The program's own texts and runs, for tests that drive it through the
// terminal: transcript lines as the program writes them, and start options
// for a run in a scratch folder with drives bound.
#pragma once

#include <cstdint>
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

// The line after a split stopped with Q.
std::string stopped_line(std::int64_t bytes_left);

// The completion message.
std::string completion_line();

// Start options for the program with Args, run in Folder, the drives bound
// through their environment variables.
Start_Options vorn_options(const std::filesystem::path& folder, std::vector<std::string> args,
                           const std::vector<const Drive*>& drives = {});

}  // namespace harness
