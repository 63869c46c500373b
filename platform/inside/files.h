// Files, inside platform/: the guard every file operation but opening starts with, and the loop
// every read of a run of bytes goes by.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/files.h"
#include "platform/retry.h"

// True when F is open; else leaves 103 in InOutRes, as every file operation but opening does for a
// closed file.
bool must_be_open(const Span_File& F);

// Reads up to N bytes at Offset into Buffer, part after part with Read_Part (Into, Count, At),
// until they are all there or the file ends; Refused when a read was refused, errno then saying
// why.
template <typename Part_Reader>
size_t read_all_at(void* Buffer, size_t N, int64_t Offset, Part_Reader Read_Part, bool& Refused) {
  auto* P = static_cast<unsigned char*>(Buffer);
  size_t Got = 0;
  while (Got < N) {
    const auto R = retry_eintr(
        [&] { return Read_Part(P + Got, N - Got, Offset + static_cast<int64_t>(Got)); });
    if (R < 0) {
      Refused = true;
      break;
    }
    if (R == 0) break;
    Got += static_cast<size_t>(R);
  }
  return Got;
}
