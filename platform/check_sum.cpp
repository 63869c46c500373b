// Check sums on ISA-L's CRC-64.
#include "platform/check_sum.h"

#include <isa-l/crc64.h>

uint64_t Check_Sum(uint64_t So_Far, const void* Bytes, size_t N) {
  return crc64_ecma_refl(So_Far, static_cast<const unsigned char*>(Bytes), N);
}
