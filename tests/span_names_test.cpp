// Section file names and the prefix rules of both modes.
#include "sections/span_names.h"

#include <gtest/gtest.h>

namespace {

struct Name_Case {
  std::string Prefix;
  // Sixteen bits wide, like the section number itself, so 65535 is the highest a case can ask for.
  uint16_t Number;
  std::string Expected;
};

TEST(SpanNames, NameIsPrefixVornNumberAndExtension) {
  const std::string Long_Prefix(300, 'x');
  const Name_Case Cases[] = {
      {"A:\\", 12, "A:\\VORN12.SUB"},
      {"A:", 1, "A:VORN1.SUB"},
      {"", 1, "VORN1.SUB"},
      {"A:\\", 100, "A:\\VORN100.SUB"},
      {"/media/usb/", 65535, "/media/usb/VORN65535.SUB"},
      // A long prefix is never cut: every section keeps its own name.
      {Long_Prefix, 12, Long_Prefix + "VORN12.SUB"},
  };
  for (const Name_Case& C : Cases) {
    // Current_Span_Filename takes no arguments: it builds the name from these two globals, so both
    // must be set before each call.
    Span_Dest_Path = C.Prefix;
    Span_No = C.Number;
    EXPECT_EQ(Current_Span_Filename(), C.Expected) << C.Prefix << " " << C.Number;
  }
  // The globals outlive this test, so later tests in the same process get an empty prefix and
  // number 1.
  Span_Dest_Path.clear();
  Span_No = 1;
}

// Only a final backslash counts as already there; a final slash still gets one, so "/media/usb/"
// becomes "/media/usb/\".
TEST(SpanNames, SplittingAppendsOneBackslashToTheDestination) {
  struct Case {
    std::string Name, Prefix;
  } const Cases[] = {
      {"A:", "A:\\"},
      {"A:\\", "A:\\"},
      {"a:\\BACKUP", "a:\\BACKUP\\"},
      {"SUBDIR", "SUBDIR\\"},
      {"/media/usb/", "/media/usb/\\"},
  };
  for (const Case& C : Cases) EXPECT_EQ(Split_Prefix(C.Name), C.Prefix) << C.Name;
}

// Zero means no section number: 65536 is out of range, "01" has a leading zero, and lower case
// does not match. Only the ending counts, so "DIRVORN3.SUB" gives 3.
TEST(SpanNames, TheNumberOfANameThatEndsLikeASectionFile) {
  struct Case {
    std::string Name;
    int Number;
  } const Cases[] = {
      {"VORN1.SUB", 1},
      {"A:\\VORN12.SUB", 12},
      {"A:\\DIRVORN3.SUB", 3},
      {"/x/VORN65535.SUB", 65535},
      {"VORN65536.SUB", 0},
      {"VORN01.SUB", 0},
      {"VORN.SUB", 0},
      {"VORN1.sub", 0},
      {"vorn1.SUB", 0},
      {"big.iso", 0},
      {"1.SUB", 0},
      {"", 0},
  };
  for (const Case& C : Cases) EXPECT_EQ(Number_In_Section_Name(C.Name), C.Number) << C.Name;
}

}  // namespace
