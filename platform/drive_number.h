// Drive numbers: how the program names a drive.
#pragma once

#include <cstdint>

// A drive: 0 the host's own tree, 1 for A, 2 for B, and so on.
using Drive_Number = uint8_t;
