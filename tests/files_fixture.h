// In-process file tests: a drive letter bound for the test's own process, a file of the run that
// is closed whatever the test's end, and a fixture with drive A bound to a drive of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/error_numbers.h"
#include "platform/files.h"
#include "tests/harness/volumes.h"

namespace files_fixture {

namespace fs = std::filesystem;
using namespace harness;

// Binds (or unbinds) a drive letter for this process while it lives, then puts back what the
// environment held before.
class Drive_Binding {
 public:
  Drive_Binding(char letter, const std::optional<fs::path>& dir)
      : name_(std::string("VORN_DRIVE_") + letter) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (dir) {
      setenv(name_.c_str(), dir->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ~Drive_Binding() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  Drive_Binding(const Drive_Binding&) = delete;
  Drive_Binding& operator=(const Drive_Binding&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A Span_File that is closed when the test is done with it, even after a failed assertion, so
// no file stays counted as being read by a later test.
struct Held_File {
  Span_File f;
  Held_File() = default;
  Held_File(const Held_File&) = delete;
  Held_File& operator=(const Held_File&) = delete;
  ~Held_File() { Close_Keeping_Error(f); }
};

// Every test: a scratch folder and drive A bound to an empty drive of its own; drive B unbound.
class Files_On_Drive_A : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_VOLUMES();
    scratch_.emplace();
    drive_ = make_drive(*scratch_, 'A');
    bind_a_.emplace('A', drive_.dir);
    unbind_b_.emplace('B', std::nullopt);
    InOutRes = 0;
  }
  void TearDown() override { InOutRes = 0; }

  // A fresh tmpfs disk of `bytes`, put in drive A.
  Disk insert_new_disk(std::uint64_t bytes) {
    Disk disk = make_tmpfs_disk(*scratch_, bytes);
    insert(drive_, disk);
    return disk;
  }

  // NOLINTBEGIN(misc-non-private-member-variables-in-classes): a GoogleTest fixture hands its
  // members to its tests, which are classes derived from it.
  std::optional<Scratch> scratch_;
  Drive drive_;
  std::optional<Drive_Binding> bind_a_, unbind_b_;
  // NOLINTEND(misc-non-private-member-variables-in-classes)
};

}  // namespace files_fixture
