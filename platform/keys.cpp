// Key decoding: escape sequences of xterm, VT and the Linux console.
#include "platform/keys.h"

#include <cstddef>

namespace {

struct Key_Code {
  int Key;  // the sequence's final byte, or its number before '~'
  int Scan;
};

// "ESC [ A" and "ESC O A" name the key by their final byte.
constexpr Key_Code by_final_byte[] = {
    {'A', 72}, {'B', 80}, {'C', 77}, {'D', 75}, {'H', 71}, {'F', 79},  // arrows, Home, End
    {'P', 59}, {'Q', 60}, {'R', 61}, {'S', 62},                        // F1-F4
};

// "ESC [ 3 ~" names the key by its number.
constexpr Key_Code by_number[] = {
    {1, 71},  {7, 71},  {2, 82},  {3, 83},  {4, 79},   {8, 79},   {5, 73},
    {6, 81},  {11, 59}, {12, 60}, {13, 61}, {14, 62},  {15, 63},  {17, 64},
    {18, 65}, {19, 66}, {20, 67}, {21, 68}, {23, 133}, {24, 134},
};

template <size_t N>
int look_up(const Key_Code (&Table)[N], int Key) {
  for (const Key_Code& K : Table)
    if (K.Key == Key) return K.Scan;
  return -1;
}

constexpr int escape_wait_ms = 50;

}  // namespace

int Scan_Code_Of(std::string_view Seq) {
  if (Seq.size() < 2) return -1;
  char Final = Seq.back();
  // The Linux console sends F1-F5 as "ESC [ [ A" to "ESC [ [ E".
  if (Seq.size() == 3 && Seq[0] == '[' && Seq[1] == '[')
    return Final >= 'A' && Final <= 'E' ? 59 + (Final - 'A') : -1;
  if (Seq[0] != '[' && Seq[0] != 'O') return -1;
  if (Final != '~') return look_up(by_final_byte, Final);
  int Number = 0;
  for (size_t I = 1; I + 1 < Seq.size() && Seq[I] >= '0' && Seq[I] <= '9'; ++I)
    Number = Number * 10 + (Seq[I] - '0');
  return look_up(by_number, Number);
}

Escape_Key Read_Escape(int (*Next_Byte)(int Timeout_Ms)) {
  Escape_Key Result;
  int Next = Next_Byte(escape_wait_ms);
  if (Next < 0) return Result;
  if (Next != '[' && Next != 'O') {
    Result.Pushed = Next;
    return Result;
  }
  char Seq[16];
  size_t Len = 0;
  Seq[Len++] = static_cast<char>(Next);
  while (Len < sizeof Seq) {
    int C = Next_Byte(escape_wait_ms);
    if (C < 0) break;
    Seq[Len++] = static_cast<char>(C);
    bool Is_Final = C >= 0x40 && C <= 0x7E && !(Len == 2 && C == '[');
    if (Is_Final) break;
  }
  Result.Scan = Scan_Code_Of(std::string_view(Seq, Len));
  return Result;
}
