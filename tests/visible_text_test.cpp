// Visible text: control characters of names shown, never sent.
#include "platform/visible_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each row is appended to a line that already holds ">", so a pass shows both the translation and
// that Append_Visible keeps what the line held before.
TEST(VisibleText, ControlCharactersAreShownAndTheRestIsKept) {
  struct Case {
    const char* What;
    // Strings, not pointers: one row ends in a NUL byte, which has to count as text and come out
    // as ^@.
    std::string Text, Shown;
  } const Cases[] = {
      {"plain text", "big file.iso", "big file.iso"},
      {"C0 codes and DEL in caret notation", std::string("a\x1b[2J\a\t\n\r\x7f", 10) + '\0',
       "a^[[2J^G^I^J^M^?^@"},
      {"UTF-8 letters kept", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xbe",
       "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xbe"},
      {"C1 codes written in UTF-8",
       "x\xc2\x9b"
       "2J\xc2\x85",
       "x\\302\\2332J\\302\\205"},
      {"lone bytes that an 8-bit terminal takes for C1",
       "x\x9b"
       "2J\x84",
       "x\\2332J\\204"},
      {"other bytes outside UTF-8 kept", "\xff\xa0\xc3(", "\xff\xa0\xc3("},
      {"an overlong ESC is no character", "\xc0\x9b", "\xc0\\233"},
      {"U+00A0, just past C1, kept", "\xc2\xa0", "\xc2\xa0"},
  };
  // What is streamed into the expectation, so a failure names its row.
  for (const Case& C : Cases) {
    std::string Line = ">";
    Append_Visible(Line, C.Text);
    EXPECT_EQ(Line, ">" + C.Shown) << C.What;
  }
}

}  // namespace
