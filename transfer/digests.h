// Digests of what a run copies: the bytes of a file's range added to SHA-256 digests, and a
// section read back from its medium.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "platform/sha256.h"

// The digests a copy adds its bytes to, in order: the section's and the whole source's. Either
// may be left out (null).
struct Copy_Digests {
  Sha256* Section = nullptr;
  Sha256* Whole = nullptr;
};

// Adds the Length bytes at Offset of F to the digests, read again from F (where they are in the
// page cache, having just been copied). Gives the bytes there were: fewer where F ends early. A
// failed read is left in InOutRes.
int64_t Add_Range(Span_File& F, int64_t Offset, int64_t Length, const Copy_Digests& Digests);

// Reads the whole of the flushed file F back from its medium, its pages dropped from memory
// first, and gives the digest of what came back in Digest. False when it cannot be read whole
// (it is shorter or longer than Length, or a read fails); the failure is not left in InOutRes.
bool Read_Back(Span_File& F, int64_t Length, Sha256& Scratch, Sha256_Digest& Digest);
