// The prefix of a join's section files, decided in-process against a real folder.
#include "sections/section_lookups.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/harness/volumes.h"

namespace {

namespace fs = std::filesystem;

TEST(SectionLookups, AJoinPrefixIsAsTypedButForAFolderTypedWithoutItsSeparator) {
  harness::Scratch scratch;
  const std::string dir = scratch.path("dir").string();
  fs::create_directory(dir);
  const std::string own = scratch.path("own").string();
  fs::create_directory(own);
  harness::write_file(own + "VORN1.SUB", "a prefix of its own beside the folder");
  struct Case {
    std::string Name, Prefix;
  } const Cases[] = {
      {"A:\\", "A:\\"},
      {"A:\\DIR", "A:\\DIR"},  // no drive A here: nothing there, so as typed
      {"/media/usb/", "/media/usb/"},
      {dir, dir + "/"},
      {dir + "/", dir + "/"},
      {own, own},
  };
  for (const Case& C : Cases) EXPECT_EQ(Join_Prefix(C.Name), C.Prefix) << C.Name;
}

}  // namespace
