// Command-line arguments.
#include "platform/arguments.h"

#include <vector>

namespace {
std::vector<std::string> Arguments;
const std::string No_Argument;
}  // namespace

void Arguments_Start(int Argc, const char* const* Argv) {
  Arguments.clear();
  for (int I = 1; I < Argc; ++I) {
    std::string A = Argv[I];
    bool Has_Word = false;
    for (unsigned char C : A) Has_Word = Has_Word || C > 32;
    if (Has_Word) Arguments.push_back(std::move(A));
  }
}

int ParamCount() {
  return static_cast<int>(Arguments.size());
}

const std::string& ParamStr(int N) {
  if (N < 1 || N > ParamCount()) return No_Argument;
  return Arguments[static_cast<size_t>(N - 1)];
}
