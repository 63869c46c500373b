// Letter case: the one fold of case the program knows, a to z against A to Z; every other byte is
// no letter to it, as a drive letter and a FAT volume's names see it.
#pragma once

#include <string_view>

// True for A to Z and a to z.
inline bool Is_Letter(char C) {
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
}

// a to z become A to Z; every other code is returned unchanged.
inline char UpperCaseChar(char C) {
  return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C;
}

// A letter in its other case (a becomes A, A becomes a); every other code unchanged.
inline char Other_Case_Char(char C) {
  return Is_Letter(C) ? static_cast<char>(C ^ ('a' - 'A')) : C;
}

// True when A and B are the same but for the case of their letters.
inline bool Same_In_Any_Case(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (UpperCaseChar(A[I]) != UpperCaseChar(B[I])) return false;
  return true;
}
