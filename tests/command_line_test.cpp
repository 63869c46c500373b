// The command line, through the terminal: how many arguments make a split, a join or the usage
// text, and what counts as an argument at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/harness/volumes.h"
#include "tests/harness/vorn_runs.h"

namespace {

using namespace harness;
namespace fs = std::filesystem;

std::string help_text() {
  return line(std::string(35, ' ') + "VORN") +
         line("           Splits a large file up into manageable sections that") +
         line("             can be split (spanned) over several floppy disks.") + line("");
}

std::string usage_text() {
  return line(" Useage: VORN <Source File> <Destination> -> to span the files") +
         line("         VORN D <Source> <Destination>    -> to despan a spanned file");
}

// Each run happens in a fresh folder holding a 1000-byte file "my file.bin", an empty folder
// "empty" (no section files in it) and an empty folder "out".
constexpr int source_size = 1000;

struct Case {
  const char* what;
  std::vector<std::string> args;
  std::string after_banner;  // the whole screen after the banner
  int exit_code;
  const char* quit_key = nullptr;  // answers the missing-section prompt of a join
  const char* made = nullptr;      // a section file this run must have made of "my file.bin"
};

TEST(CommandLine, TheArgumentsChooseSplitJoinOrUsage) {
  const std::string join_quit = missing_section_prompt(1) + invalid_name_line("empty/");
  const Case cases[] = {
      {"no arguments", {}, help_text() + usage_text(), 1},
      {"only empty or blank arguments", {"", "  \t", " "}, help_text() + usage_text(), 1},
      {"one argument", {"my file.bin"}, usage_text(), 1},
      {"one argument and an empty one", {"a", ""}, usage_text(), 1},
      {"two arguments split: a missing source", {"A", "B"}, invalid_name_line("A"), 1},
      // A join without the file to rebuild is the likelier slip: how a join is typed follows.
      {"two arguments split even when the first is D",
       {"D", "A:"},
       invalid_name_line("D") + join_typed_line("A:"),
       1},
      {"D and two names join", {"D", "empty/", "whole.bin"}, join_quit, 1, "Q"},
      {"d and two names join", {"d", "empty/", "whole.bin"}, join_quit, 1, "q"},
      {"a blank argument before the names is no argument",
       {"D", " ", "empty/", "whole.bin"},
       join_quit,
       1,
       "Q"},
      {"three arguments led by DD", {"DD", "empty/", "whole.bin"}, usage_text(), 1},
      {"three arguments led by D:", {"D:", "empty/", "whole.bin"}, usage_text(), 1},
      {"three arguments led by -d", {"-d", "empty/", "whole.bin"}, usage_text(), 1},
      {"four arguments led by D", {"D", "empty/", "whole.bin", "x"}, usage_text(), 1},
      {"a name with blanks is one source name",
       {"my file.bin", "out"},
       plan_line("my file.bin", source_size, 1) + section_lines(1, source_size, source_size) +
           line("SHA-256 of my file.bin: " + sha256_hex_of(pattern_bytes(source_size))) +
           completion_line(),
       0,
       nullptr,
       "out/VORN1.SUB"},
      {"an option that is not one of the program's",
       {"--fast", "my file.bin", "out"},
       usage_text() + line(" The option --fast is not one of vorn's: vorn --help lists them."),
       1},
      {"a count of recovery sections out of range",
       {"--recovery=9", "my file.bin", "out"},
       usage_text() + line(" The option --recovery takes a number of recovery sections, 1 to 8."),
       1},
      {"recovery sections asked of a join",
       {"--recovery", "1", "D", "empty/", "whole.bin"},
       usage_text() + line(" The option --recovery is for a split: a join finds the recovery "
                           "sections itself."),
       1},
      {"a name after -- is a name, whatever it begins with",
       {"--", "--fast", "out"},
       invalid_name_line("--fast"),
       1},
      {"a missing name with blanks is shown whole",
       {"no such file.bin", "out"},
       invalid_name_line("no such file.bin"),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    make_pattern_file(scratch.path("my file.bin"), source_size);
    fs::create_directory(scratch.path("empty"));
    fs::create_directory(scratch.path("out"));

    Pty_Session s;
    ASSERT_TRUE(start(s, vorn_options(scratch.root, c.args)));
    if (c.quit_key) {
      ASSERT_TRUE(answer(s, missing_section_prompt(1), c.quit_key));
    }
    const Exit_Status status = wait_exit(s);
    EXPECT_TRUE(status.exited) << describe(status);
    EXPECT_EQ(status.code, c.exit_code) << describe(status);
    EXPECT_EQ(screen(s), banner() + c.after_banner);
    EXPECT_EQ(stdout_text(s), "");
    // A run that did not get to its job leaves nothing behind.
    EXPECT_FALSE(fs::exists(scratch.path("whole.bin")));
    if (c.made) {
      EXPECT_TRUE(files_concatenate_to({scratch.path(c.made)}, scratch.path("my file.bin")));
    } else {
      EXPECT_TRUE(fs::is_empty(scratch.path("out")));
    }
  }
}

// The help is asked for by name as well: --help and -h write it on standard output, for a pager,
// and end with 0, as the job asked for is done. It opens with the help and usage text the console
// shows, and names every option, the drives and the check files; the console gets nothing.
// --version writes one line and nothing else.
TEST(CommandLine, HelpAndVersionAreAskedForByName) {
  auto on_standard_output = [](std::string text) {
    std::string plain;
    for (std::size_t at = 0; at < text.size(); ++at)
      if (!(text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) plain += text[at];
    return plain;
  };
  const std::string help = on_standard_output(help_text() + usage_text());
  const struct {
    std::vector<std::string> args;
    std::string screen;
    std::string out_start;
  } cases[] = {
      {{"--help"}, "", help},
      {{"-h"}, "", help},
      {{"--version"}, line("vorn 1.0"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    Scratch scratch;
    Pty_Session s;
    ASSERT_TRUE(start(s, vorn_options(scratch.root, c.args)));
    const Exit_Status status = wait_exit(s);
    EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
    EXPECT_EQ(screen(s), c.screen);
    const std::string out = stdout_text(s);
    EXPECT_TRUE(out.starts_with(c.out_start)) << out;
    if (c.out_start.empty()) {
      EXPECT_EQ(out, "");
      continue;
    }
    for (const char* named : {"--recovery N", "--resume", "--section N", "--check", "--help",
                              "--version", "A:", "VORN_DRIVE_A", "VORNn.SUM", "sha256sum -c"})
      EXPECT_NE(out.find(named), std::string::npos) << named;
    EXPECT_EQ(out.find('\r'), std::string::npos) << "lines for a pager end in LF alone";
  }
}

}  // namespace
