// The clock: time as the status line and the copy's pace measure it.
#pragma once

#include <cstdint>

// Milliseconds of a clock that only goes forward.
int64_t Clock_Ms();
