// The cases of a source over a set of slow sticks: recovery sections, and runs that go on where an
// earlier one stopped; and the speed of the parity arithmetic alone.
#pragma once

#include "bench/cases.h"

namespace bench {

// A split with --recovery 1 over four sticks and a fifth, and a join that rebuilds a lost section
// from it, against the sticks' limits.
Section recovery_copies(const Setup& setup, Place& place);

// A split stopped at the prompt after section 2 and resumed, and a join stopped at the prompt for
// section 3 and resumed, against the limits of what is left to do.
Section resumed_copies(const Setup& setup, Place& place);

// The program's erasure-code arithmetic (Combine), 4 data columns into 1 and into 2, on one core.
Section parity_speed(const Setup& setup, Place& place);

}  // namespace bench
