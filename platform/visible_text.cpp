// Visible text: control characters in caret or octal notation.
#include "platform/visible_text.h"

#include <cstddef>

namespace {

void append_octal(std::string& Line, unsigned char Byte) {
  Line += '\\';
  Line += static_cast<char>('0' + (Byte >> 6));
  Line += static_cast<char>('0' + ((Byte >> 3) & 7));
  Line += static_cast<char>('0' + (Byte & 7));
}

// The length of the UTF-8 character that starts at Text[At], or 0 when no well-formed one starts
// there.
size_t utf8_length(std::string_view Text, size_t At) {
  auto Byte = [&](size_t I) { return static_cast<unsigned char>(Text[I]); };
  unsigned char Lead = Byte(At);
  size_t Length = Lead >= 0xF0 && Lead <= 0xF4 ? 4 : Lead >= 0xE0 ? 3 : Lead >= 0xC2 ? 2 : 0;
  if (Lead >= 0xF5 || Length == 0 || At + Length > Text.size()) return 0;
  for (size_t I = 1; I < Length; ++I)
    if ((Byte(At + I) & 0xC0) != 0x80) return 0;
  // Overlong forms and surrogates are no characters.
  unsigned char Second = Byte(At + 1);
  if ((Lead == 0xE0 && Second < 0xA0) || (Lead == 0xED && Second > 0x9F) ||
      (Lead == 0xF0 && Second < 0x90) || (Lead == 0xF4 && Second > 0x8F))
    return 0;
  return Length;
}

}  // namespace

void Append_Visible(std::string& Line, std::string_view Text) {
  for (size_t I = 0; I < Text.size();) {
    auto Byte = static_cast<unsigned char>(Text[I]);
    if (Byte < 0x20 || Byte == 0x7F) {
      Line += '^';
      Line += static_cast<char>(Byte ^ 0x40);
      ++I;
    } else if (Byte < 0x80) {
      Line += static_cast<char>(Byte);
      ++I;
    } else if (size_t Length = utf8_length(Text, I); Length > 0) {
      // U+0080 to U+009F, the C1 controls, come as C2 80 to C2 9F.
      bool C1 = Byte == 0xC2 && static_cast<unsigned char>(Text[I + 1]) <= 0x9F;
      for (size_t K = 0; K < Length; ++K) {
        if (C1)
          append_octal(Line, static_cast<unsigned char>(Text[I + K]));
        else
          Line += Text[I + K];
      }
      I += Length;
    } else {
      // A byte outside UTF-8: an 8-bit terminal takes 0x80 to 0x9F for C1 codes.
      if (Byte <= 0x9F)
        append_octal(Line, Byte);
      else
        Line += static_cast<char>(Byte);
      ++I;
    }
  }
}
