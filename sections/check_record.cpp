// Check records.
#include "sections/check_record.h"

#include <limits>
#include <vector>

namespace {

constexpr std::string_view Heading = "# VORN check file 1";
constexpr size_t Most_Digits = 19;  // of an int64_t
constexpr size_t Hash_Digits = 64;

std::string Hex(const uint8_t* Bytes, size_t N) {
  static const char Digits[] = "0123456789abcdef";
  std::string Text;
  for (size_t I = 0; I < N; ++I) {
    Text += Digits[Bytes[I] >> 4];
    Text += Digits[Bytes[I] & 15];
  }
  return Text;
}

// Lower-case hex of exactly N bytes, as Hex writes it.
bool Unhex(std::string_view Text, uint8_t* Bytes, size_t N) {
  if (Text.size() != 2 * N) return false;
  auto Value = [](char C) {
    return C >= '0' && C <= '9' ? C - '0' : C >= 'a' && C <= 'f' ? C - 'a' + 10 : -1;
  };
  for (size_t I = 0; I < N; ++I) {
    int High = Value(Text[2 * I]), Low = Value(Text[2 * I + 1]);
    if (High < 0 || Low < 0) return false;
    Bytes[I] = static_cast<uint8_t>(High * 16 + Low);
  }
  return true;
}

// A decimal number as the record writes it: digits only, no leading zero, no more than an
// int64_t holds.
bool Number_Of(std::string_view Text, int64_t& Value) {
  if (Text.empty() || Text.size() > Most_Digits || (Text[0] == '0' && Text.size() > 1))
    return false;
  uint64_t N = 0;
  for (char C : Text) {
    if (C < '0' || C > '9') return false;
    N = N * 10 + static_cast<uint64_t>(C - '0');
  }
  if (N > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
  Value = static_cast<int64_t>(N);
  return true;
}

// Takes Lead off the front of Line; false when it does not begin so.
bool Take(std::string_view& Line, std::string_view Lead) {
  if (!Line.starts_with(Lead)) return false;
  Line.remove_prefix(Lead.size());
  return true;
}

// The next number of Line up to the next blank (or its end).
bool Take_Number(std::string_view& Line, int64_t& Value) {
  size_t End = Line.find(' ');
  if (End == std::string_view::npos) End = Line.size();
  if (!Number_Of(Line.substr(0, End), Value)) return false;
  Line.remove_prefix(End);
  return true;
}

// The lines of the record but its padding and its last one.
std::string Body_Of(const Check_Record& R) {
  std::string Text(Heading);
  Text += "\n# set " + Hex(R.Set, sizeof R.Set) + "\n";
  Text += "# source " + R.Source_Name + "\n";
  Text += "# source size " + std::to_string(R.Source_Size) + "\n";
  Text += "# section " + std::to_string(R.Number) + " offset " + std::to_string(R.Offset) +
          " length " + std::to_string(R.Length) + "\n";
  if (R.Offset + R.Length == R.Source_Size)
    Text += "# source sha256 " + Hex_Of(R.Source_Sha) + "\n";
  return Text;
}

}  // namespace

std::string Hex_Of(const Sha256_Digest& D) {
  return Hex(D.Bytes, sizeof D.Bytes);
}

size_t Check_Record_Size(std::string_view Source_Name, std::string_view Entry) {
  // Every line at its longest, with a padding line of at least "#".
  return Heading.size() + 1 + (6 + 32 + 1) + (9 + Source_Name.size() + 1) + (14 + Most_Digits + 1) +
         (10 + 5 + 8 + Most_Digits + 8 + Most_Digits + 1) + (16 + Hash_Digits + 1) + 2 +
         (Hash_Digits + 2 + Entry.size() + 1);
}

std::string Format_Check_Record(const Check_Record& R) {
  std::string Text = Body_Of(R);
  const std::string Last = Hex_Of(R.Section_Sha) + "  " + R.Entry + "\n";
  const size_t Size = Check_Record_Size(R.Source_Name, R.Entry);
  Text += "#" + std::string(Size - Text.size() - Last.size() - 2, ' ') + "\n";
  return Text + Last;
}

bool Parse_Check_Record(std::string_view Text, Check_Record& R) {
  const std::string_view Whole = Text;
  // Each line ends in a newline, the last one too; no other control character is in any.
  std::vector<std::string_view> Lines;
  while (!Text.empty()) {
    size_t End = Text.find('\n');
    if (End == std::string_view::npos) return false;
    Lines.push_back(Text.substr(0, End));
    Text.remove_prefix(End + 1);
  }
  for (std::string_view Line : Lines)
    for (char C : Line)
      if (static_cast<unsigned char>(C) < 0x20 || C == 0x7f) return false;
  if (Lines.size() != 7 && Lines.size() != 8) return false;
  Check_Record Got;
  int64_t Number = 0;
  std::string_view Line = Lines[1];
  if (Lines[0] != Heading || !Take(Line, "# set ") || !Unhex(Line, Got.Set, sizeof Got.Set))
    return false;
  Line = Lines[2];
  if (!Take(Line, "# source ") || Line.empty()) return false;
  Got.Source_Name = Line;
  Line = Lines[3];
  if (!Take(Line, "# source size ") || !Take_Number(Line, Got.Source_Size) || !Line.empty())
    return false;
  Line = Lines[4];
  if (!Take(Line, "# section ") || !Take_Number(Line, Number) || !Take(Line, " offset ") ||
      !Take_Number(Line, Got.Offset) || !Take(Line, " length ") || !Take_Number(Line, Got.Length) ||
      !Line.empty())
    return false;
  if (Number < 1 || Number > 65535 || Got.Offset > Got.Source_Size ||
      Got.Length > Got.Source_Size - Got.Offset)
    return false;
  Got.Number = static_cast<uint16_t>(Number);
  bool Last = Got.Offset + Got.Length == Got.Source_Size;
  if (Lines.size() != (Last ? 8u : 7u)) return false;
  if (Last) {
    Line = Lines[5];
    if (!Take(Line, "# source sha256 ") || !Unhex(Line, Got.Source_Sha.Bytes, 32)) return false;
  }
  // "<digest>  <entry>", the entry a name of a file in the folder and nothing more.
  Line = Lines.back();
  if (Line.size() < Hash_Digits + 3 ||
      !Unhex(Line.substr(0, Hash_Digits), Got.Section_Sha.Bytes, 32) ||
      Line.substr(Hash_Digits, 2) != "  ")
    return false;
  Got.Entry = Line.substr(Hash_Digits + 2);
  if (Got.Entry.find_first_of("/\\") != std::string::npos || Got.Entry == "." || Got.Entry == "..")
    return false;
  // Nothing but the record as it is written, its padding too.
  if (Format_Check_Record(Got) != Whole) return false;
  R = Got;
  return true;
}
