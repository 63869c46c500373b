// Digests.
#include "transfer/digests.h"

#include <algorithm>

namespace {

// The bytes are hashed a mebibyte at a time through a buffer of the run's own: allocated once,
// with the program.
constexpr int64_t Part = 1 << 20;
unsigned char Part_Buffer[Part];

}  // namespace

int64_t Add_Range(Span_File& F, int64_t Offset, int64_t Length, const Copy_Digests& Digests) {
  int64_t Done = 0;
  while (Done < Length) {
    size_t Want = static_cast<size_t>(std::min(Part, Length - Done));
    size_t Got = ReadAt(F, Part_Buffer, Want, Offset + Done);
    if (Digests.Section) Sha256_Add(*Digests.Section, Part_Buffer, Got);
    if (Digests.Whole) Sha256_Add(*Digests.Whole, Part_Buffer, Got);
    Done += static_cast<int64_t>(Got);
    if (Got < Want || InOutRes != 0) break;
  }
  return Done;
}

bool Read_Back(Span_File& F, int64_t Length, Sha256& Scratch, Sha256_Digest& Digest) {
  Drop_From_Memory(F);
  uint16_t Pending = InOutRes;
  InOutRes = 0;
  int64_t Size = FileSizeOf(F);
  bool Whole = InOutRes == 0 && Size == Length;
  if (Whole) {
    // The next part is read ahead while this one is hashed.
    Read_Ahead(F, 0, Part);
    for (int64_t Done = 0; Whole && Done < Length;) {
      Read_Ahead(F, Done + Part, Part);
      int64_t Got = Add_Range(F, Done, std::min(Part, Length - Done), {&Scratch, nullptr});
      Whole = InOutRes == 0 && Got == std::min(Part, Length - Done);
      Done += Got;
    }
    unsigned char Extra;
    Whole = Whole && ReadAt(F, &Extra, 1, Length) == 0 && InOutRes == 0;
  }
  Digest = Sha256_Finish(Scratch);
  InOutRes = Pending;
  return Whole;
}
