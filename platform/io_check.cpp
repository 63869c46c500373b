// I/O checking and the ends of a run.
#include "platform/io_check.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/console.h"

// Start of the loaded program image, placed by the linker; return addresses
// minus this are the addresses addr2line knows, position-independent or not.
extern "C" char __executable_start;

void Format_Runtime_Error(uint16_t E, uint64_t Where, char (&Text)[40]) {
  std::snprintf(Text, sizeof Text, "Runtime error %03u at %04X:%04X.", static_cast<unsigned>(E),
                static_cast<unsigned>((Where >> 16) & 0xFFFF),
                static_cast<unsigned>(Where & 0xFFFF));
}

[[noreturn]] static void Fatal_Report(uint16_t E, uint64_t Where) {
  Console_Stop();
  char Text[40];
  Format_Runtime_Error(E, Where, Text);
  char Line[44];
  int N = std::snprintf(Line, sizeof Line, "%s\r\n", Text);
  for (int Done = 0; Done < N;) {
    ssize_t W = write(STDOUT_FILENO, Line + Done, static_cast<size_t>(N - Done));
    if (W < 0 && errno == EINTR) {
      // An output that never drains must not outlast Ctrl-C.
      if (Break_Requested()) std::exit(255);
      continue;
    }
    if (W <= 0) break;  // nowhere left to report to; the status still tells
    Done += static_cast<int>(W);
  }
  std::exit(E);
}

__attribute__((noinline)) void CheckIO() {
  if (InOutRes == 0) return;
  // One byte back from the return address lies inside the call itself, so
  // addr2line names the line of the check, not the line after it.
  uint64_t Where = reinterpret_cast<uintptr_t>(__builtin_return_address(0)) - 1 -
                   reinterpret_cast<uintptr_t>(&__executable_start);
  Fatal_Report(InOutRes, Where);
}

void Halt(int Status) {
  Console_Stop();
  std::exit(Status);
}
