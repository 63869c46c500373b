// Error numbers, inside platform/: the failed system call's errno left as the pending error.
#pragma once

#include "platform/error_numbers.h"

// Leaves the error number of the system call that just failed (errno) in InOutRes.
void fail_with_errno(Io_Kind Kind);
