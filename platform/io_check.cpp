// I/O checking and the fatal report.
#include "platform/io_check.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/retry.h"
#include "platform/signals.h"

// Start of the loaded program image, placed by the linker; return addresses minus this are the
// addresses addr2line knows, position-independent or not.
extern "C" char __executable_start;  // NOLINT(bugprone-reserved-identifier): the linker's name

namespace {

[[noreturn]] void fatal_report(uint16_t E, uint64_t Where) {
  Erase_Status_Line();
  char Line[48];
  int N = std::snprintf(Line, sizeof Line, "Runtime error %03u at %04X:%04X.\r\n",
                        static_cast<unsigned>(E), static_cast<unsigned>((Where >> 16) & 0xFFFF),
                        static_cast<unsigned>(Where & 0xFFFF));
  for (int Done = 0; Done < N;) {
    // An output that never drains must not outlast Ctrl-C.
    const ssize_t W = retry_eintr(
        [&] { return write(STDOUT_FILENO, Line + Done, static_cast<size_t>(N - Done)); },
        [] {
          if (break_pending()) Halt(255);
          return false;
        });
    if (W <= 0) break;  // nowhere left to report to; the status still tells
    Done += static_cast<int>(W);
  }
  // What the number means, for the user at the console, and the file and the operation it came
  // from where a file operation left it; the report's own line stays alone.
  const char* Doing = nullptr;
  const char* Name = nullptr;
  if (const char* Meaning = Meaning_Of(E)) {
    std::string Said = "Error " + std::to_string(E) + ": " + Meaning;
    // "... while it was written, writing A:\VORN2.SUB.", not "while" twice.
    if (Failure_Of(E, Doing, Name))
      Said.append(std::string_view(Meaning).find(" while ") == std::string_view::npos ? " while "
                                                                                      : ", ")
          .append(Doing)
          .append(" ")
          .append(Name);
    Write_Last_Line(Said + ".");
  }
  Halt(E);
}

}  // namespace

__attribute__((noinline)) void CheckIO() {
  if (InOutRes == 0) {
    Forget_Failure();
    return;
  }
  // One byte back from the return address lies inside the call itself, so addr2line names the line
  // of the check, not the line after it.
  uint64_t Where = reinterpret_cast<uintptr_t>(__builtin_return_address(0)) - 1 -
                   reinterpret_cast<uintptr_t>(&__executable_start);
  fatal_report(InOutRes, Where);
}
