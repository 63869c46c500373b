// The fatal report's text.
#include "platform/io_check.h"

#include <gtest/gtest.h>

namespace {

TEST(FatalReport, NamesTheErrorInThreeDigitsAndTheOffsetInTwoHexGroups) {
  char Text[40];
  Format_Runtime_Error(2, 0x1A2B, Text);
  EXPECT_STREQ(Text, "Runtime error 002 at 0000:1A2B.");
  Format_Runtime_Error(101, 0x0012ABCD, Text);
  EXPECT_STREQ(Text, "Runtime error 101 at 0012:ABCD.");
  Format_Runtime_Error(201, 0xFFFFFFFF, Text);
  EXPECT_STREQ(Text, "Runtime error 201 at FFFF:FFFF.");
}

}  // namespace
