// Random bytes from the kernel, for the identity that every section of one split shares.
#pragma once

#include <cstddef>

// Fills Bytes with N random bytes from the kernel's generator; false when it gives none.
bool Random_Bytes(void* Bytes, size_t N);
