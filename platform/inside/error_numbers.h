// Error numbers, inside platform/: the failed system call's errno left as the pending error.
#pragma once

#include "platform/error_numbers.h"

// Leaves the error number of the system call that just failed (errno) in InOutRes.
void fail_with_errno(Io_Kind Kind);

// True when the system call that just failed (errno) found nothing at its name: no entry there, or
// a step on the way that is no folder.
bool nothing_there();
