// The program under a pseudo-terminal on a slow stick: its status line's rate, and Ctrl-C.
#pragma once

#include "bench/cases.h"

namespace bench {

// A split and a join under a terminal of 120 columns: the status line's last rate against the
// medium's, and the run's own.
Section status_line(const Setup& setup, Place& place);

// Ctrl-C typed at the terminal during a split, once in each phase of the table of phases: the
// time to the exit, the exit status, and what the program wrote.
Section ctrl_c(const Setup& setup, Place& place);

}  // namespace bench
