// The program under a pseudo-terminal on a slow stick: its status line in each phase, and Ctrl-C.
#pragma once

#include "bench/cases.h"

namespace bench {

// A split and a join under a terminal of 120 columns: the status line's rate in each phase (the
// copy, the read-back; the join) against the medium's, how far each line gets, and the time left
// shown during the copy against the time the run then took.
Section status_line(const Setup& setup, Place& place);

// Ctrl-C typed at the terminal in each phase of the table of phases (a split's copy, flush and
// read-back, a join's copy, a check's read), once each: the time to the exit, the exit status,
// and what the program wrote.
Section ctrl_c(const Setup& setup, Place& place);

}  // namespace bench
