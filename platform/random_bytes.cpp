// Random bytes on getrandom.
#include "platform/random_bytes.h"

#include <sys/random.h>

#include "platform/retry.h"

// Asks getrandom for the rest until N reaches zero, since one call may give fewer bytes.
bool Random_Bytes(void* Bytes, size_t N) {
  auto* P = static_cast<unsigned char*>(Bytes);
  while (N > 0) {
    ssize_t Got = retry_eintr([&] { return getrandom(P, N, 0); });
    // A zero result would otherwise loop forever.
    if (Got <= 0) return false;
    P += Got;
    N -= static_cast<size_t>(Got);
  }
  return true;
}
