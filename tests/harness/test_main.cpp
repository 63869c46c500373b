// Entry point of the test binary: a private mount namespace first, then the tests.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/harness/volumes.h"

namespace {

// Stands in for a program asking for keys: prompts, lets type-ahead pile up, discards it, then
// reads one key; the harness must deliver each answer after the discard.
int ask_keys(int count) {
  termios saved{};
  tcgetattr(0, &saved);
  termios keys = saved;
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  tcsetattr(0, TCSANOW, &keys);
  for (int i = 0; i < count; ++i) {
    std::fputs("Key? ", stderr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    tcflush(0, TCIFLUSH);
    char key = 0;
    if (read(0, &key, 1) != 1) return 2;
    std::fprintf(stderr, "got %c\n", key);
  }
  tcsetattr(0, TCSANOW, &saved);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--harness-ask-keys") == 0)
    return ask_keys(std::atoi(argv[2]));
  // Namespaces can only be entered by a single-threaded process: before gtest starts anything.
  harness::enter_private_namespace();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
