// The clock on CLOCK_MONOTONIC.
#include "platform/clock.h"

#include <ctime>

// Whole milliseconds, the rest dropped: 2 s and 5999999 ns give 2005.
int64_t Clock_Ms() {
  struct timespec Now;
  clock_gettime(CLOCK_MONOTONIC, &Now);
  return static_cast<int64_t>(Now.tv_sec) * 1000 + Now.tv_nsec / 1000000;
}
