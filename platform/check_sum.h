// Check sums: a CRC-64 of bytes, from a well-kept library (ISA-L), cheap enough to take of every
// byte a copy writes and reads back, to tell whether a medium gave back what went out to it. It
// finds the faults of a medium, not bytes made to match it: what must be the source's is told by
// a digest.
#pragma once

#include <cstddef>
#include <cstdint>

// The check sum of the N bytes at Bytes following those So_Far was the sum of (0 for none).
uint64_t Check_Sum(uint64_t So_Far, const void* Bytes, size_t N);
