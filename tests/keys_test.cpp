// Key decoding: escape sequences to scan codes, and what an ESC begins.
#include "platform/keys.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Keys, EscapeSequencesGiveTheirScanCodes) {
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

// The bytes after an ESC, served one at a time; none left is a byte that did not come in time.
std::string Input;
size_t Input_At = 0;
int Next_Input_Byte(int) {
  return Input_At < Input.size() ? static_cast<unsigned char>(Input[Input_At++]) : -1;
}

TEST(Keys, AnEscBeginsAnExtendedKeyOnlyWhenASequenceFollowsAtOnce) {
  struct Case {
    const char* What;
    std::string After_Esc;
    int Scan, Pushed;
    size_t Bytes_Read;
  } const Cases[] = {
      {"nothing: the Escape key", "", -1, -1, 0},
      {"Up", "[A", 72, -1, 2},
      {"F12, and the key after it left alone", "[24~x", 134, -1, 4},
      {"a sequence that names no key is one Escape", "[Z", -1, -1, 2},
      {"another byte begins the next key", "q", -1, 'q', 1},
      {"a sequence cut short is one Escape", "[2", -1, -1, 2},
  };
  for (const Case& C : Cases) {
    Input = C.After_Esc;
    Input_At = 0;
    const Escape_Key Key = Read_Escape(Next_Input_Byte);
    EXPECT_EQ(Key.Scan, C.Scan) << C.What;
    EXPECT_EQ(Key.Pushed, C.Pushed) << C.What;
    EXPECT_EQ(Input_At, C.Bytes_Read) << C.What;
  }
}

}  // namespace
