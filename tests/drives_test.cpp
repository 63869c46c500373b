// Drive letters: which names begin with one.
#include "platform/drives.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Drives, OnlyALeadingLetterAndColonNameADrive) {
  struct Case {
    std::string Name;
    int Drive;
  } const Cases[] = {
      {"C:\\X.DAT", 3}, {"c:\\X.DAT", 3},   {"\\X.DAT", 0}, {"X:Y", 24}, {"A:", 1}, {"z:", 26},
      {"\\A:B", 0},     {"/media/a:b/", 0}, {"1:X", 0},     {"ab:", 0},  {"A", 0},  {"", 0},
  };
  for (const Case& C : Cases) EXPECT_EQ(Drive_Of_Name(C.Name), C.Drive) << C.Name;
}

}  // namespace
