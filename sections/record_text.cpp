// Record text.
#include "sections/record_text.h"

#include <limits>

std::string Hex(const uint8_t* Bytes, size_t N) {
  static const char Digits[] = "0123456789abcdef";
  std::string Text;
  for (size_t I = 0; I < N; ++I) {
    Text += Digits[Bytes[I] >> 4];
    Text += Digits[Bytes[I] & 15];
  }
  return Text;
}

std::string Hex_Of(const Sha256_Digest& D) {
  return Hex(D.Bytes, sizeof D.Bytes);
}

bool Unhex(std::string_view Text, uint8_t* Bytes, size_t N) {
  // With the length checked first, the loop stays inside Text. A bad digit further on leaves the
  // bytes before it already written, so the parsers decode into a local record and hand it over
  // only at the end.
  if (Text.size() != 2 * N) return false;
  auto Value = [](char C) {
    // Upper-case digits give -1 like any other character, so a digest has just one accepted
    // spelling.
    return C >= '0' && C <= '9' ? C - '0' : C >= 'a' && C <= 'f' ? C - 'a' + 10 : -1;
  };
  for (size_t I = 0; I < N; ++I) {
    int High = Value(Text[2 * I]), Low = Value(Text[2 * I + 1]);
    if (High < 0 || Low < 0) return false;
    Bytes[I] = static_cast<uint8_t>(High * 16 + Low);
  }
  return true;
}

bool Record_Lines(std::string_view Text, std::vector<std::string_view>& Lines) {
  Lines.clear();
  while (!Text.empty()) {
    size_t End = Text.find('\n');
    if (End == std::string_view::npos) return false;
    // The lines are views into the caller's text, which must outlive them.
    Lines.push_back(Text.substr(0, End));
    Text.remove_prefix(End + 1);
  }
  // A tab or carriage return fails the whole text, while bytes from 0x80 up, as in a UTF-8 name,
  // pass; without the cast they would be negative where char is signed and fail too.
  for (std::string_view Line : Lines)
    for (char C : Line)
      if (static_cast<unsigned char>(C) < 0x20 || C == 0x7f) return false;
  return true;
}

bool Take(std::string_view& Line, std::string_view Lead) {
  if (!Line.starts_with(Lead)) return false;
  Line.remove_prefix(Lead.size());
  return true;
}

bool Take_Number(std::string_view& Line, int64_t& Value) {
  size_t End = Line.find(' ');
  if (End == std::string_view::npos) End = Line.size();
  const std::string_view Text = Line.substr(0, End);
  // Nineteen digits come to at most 9999999999999999999, which fits a uint64_t, so N cannot wrap
  // before it is compared with the int64_t limit.
  if (Text.empty() || Text.size() > Record_Number_Digits || (Text[0] == '0' && Text.size() > 1))
    return false;
  uint64_t N = 0;
  for (char C : Text) {
    if (C < '0' || C > '9') return false;
    N = N * 10 + static_cast<uint64_t>(C - '0');
  }
  if (N > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
  Value = static_cast<int64_t>(N);
  // The blank stays in Line, so the literal a caller takes next begins with it, as " length "
  // does.
  Line.remove_prefix(End);
  return true;
}

std::string Set_Lines(const uint8_t (&Set)[16], std::string_view Source_Name, int64_t Source_Size) {
  return "# set " + Hex(Set, sizeof Set) + "\n# source " + std::string(Source_Name) +
         "\n# source size " + std::to_string(Source_Size) + "\n";
}

bool Take_Set_Lines(const std::vector<std::string_view>& Lines, uint8_t (&Set)[16],
                    std::string& Source_Name, int64_t& Source_Size) {
  std::string_view Line = Lines[1];
  if (!Take(Line, "# set ") || !Unhex(Line, Set, sizeof Set)) return false;
  Line = Lines[2];
  if (!Take(Line, "# source ") || Line.empty()) return false;
  Source_Name = Line;
  Line = Lines[3];
  return Take(Line, "# source size ") && Take_Number(Line, Source_Size) && Line.empty();
}
