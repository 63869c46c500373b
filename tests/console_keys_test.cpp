// Key decoding: escape sequences to scan codes, and upper-casing.
#include <gtest/gtest.h>

#include "platform/console.h"

namespace {

TEST(ConsoleKeys, EscapeSequencesGiveTheirScanCodes) {
  struct Case {
    const char* Sequence;
    int Scan;
  } const Cases[] = {
      {"[A", 72},
      {"[B", 80},
      {"[D", 75},
      {"[C", 77},
      {"[H", 71},
      {"[F", 79},
      {"OA", 72},
      {"OH", 71},
      {"[1~", 71},
      {"[2~", 82},
      {"[3~", 83},
      {"[4~", 79},
      {"[5~", 73},
      {"[6~", 81},
      {"OP", 59},
      {"OS", 62},
      {"[15~", 63},
      {"[17~", 64},
      {"[21~", 68},
      {"[23~", 133},
      {"[24~", 134},
      {"[[A", 59},
      {"[[E", 63},
      // A modifier (here Ctrl) leaves the key as it is.
      {"[1;5A", 72},
      {"[3;2~", 83},
      // Sequences that name no key.
      {"[Z", -1},
      {"[99~", -1},
      {"x", -1},
      {"[", -1},
  };
  for (const Case& C : Cases) EXPECT_EQ(Scan_Code_Of(C.Sequence), C.Scan) << C.Sequence;
}

TEST(ConsoleKeys, OnlyLowerCaseLettersAreUpperCased) {
  EXPECT_EQ(UpperCaseChar('q'), 'Q');
  EXPECT_EQ(UpperCaseChar('a'), 'A');
  EXPECT_EQ(UpperCaseChar('z'), 'Z');
  EXPECT_EQ(UpperCaseChar('Q'), 'Q');
  for (int C : {0, 13, 27, int{'{'}, int{'`'}, int{'@'}, 0xE4, 0xFF})
    EXPECT_EQ(UpperCaseChar(static_cast<char>(C)), static_cast<char>(C)) << C;
}

}  // namespace
