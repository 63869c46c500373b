// Command-line arguments.
#include "platform/arguments.h"

#include <vector>

namespace {
// Holds the kept arguments, which Arguments_Start replaces and the other two read.
std::vector<std::string> arguments;
// ParamStr returns a reference, so its empty answer must outlive the call.
const std::string no_argument;
}  // namespace

void Arguments_Start(int Argc, const char* const* Argv) {
  arguments.clear();
  for (int I = 1; I < Argc; ++I) {
    std::string A = Argv[I];
    bool Has_Word = false;
    // Unsigned, so bytes above 127 are not negative.
    for (unsigned char C : A) Has_Word = Has_Word || C > 32;
    if (Has_Word) arguments.push_back(std::move(A));
  }
}

int ParamCount() {
  return static_cast<int>(arguments.size());
}

const std::string& ParamStr(int N) {
  if (N < 1 || N > ParamCount()) return no_argument;
  return arguments[static_cast<size_t>(N - 1)];
}
