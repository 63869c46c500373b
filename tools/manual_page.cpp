// The manual page as installed: its error table is written from the program's own, so the two
// never disagree.
//
//   manual_page TEMPLATE OUTPUT
//
// Copies TEMPLATE to OUTPUT with the line ".\" error table" replaced by one entry per error
// number.
#include <fstream>
#include <iostream>
#include <string>

#include "platform/error_numbers.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: manual_page TEMPLATE OUTPUT\n";
    return 2;
  }
  std::ifstream In(argv[1]);
  std::ofstream Out(argv[2]);
  std::string Line;
  int Tables = 0;
  while (std::getline(In, Line)) {
    if (Line != ".\\\" error table") {
      Out << Line << '\n';
      continue;
    }
    ++Tables;
    for (size_t I = 0; I < Error_Meaning_Count; ++I)
      Out << ".TP 5\n.B " << Error_Meanings[I].Number << '\n' << Error_Meanings[I].Meaning << ".\n";
  }
  if (!In.eof() || !Out.flush() || Tables != 1) {
    std::cerr << "manual_page: cannot write " << argv[2] << " from " << argv[1] << '\n';
    return 1;
  }
  return 0;
}
