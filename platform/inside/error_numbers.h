// Error numbers, inside platform/: the failed system call's errno left as the pending error.
#pragma once

#include <string_view>

#include "platform/error_numbers.h"

// Leaves the error number of the system call that just failed (errno) in InOutRes.
void fail_with_errno(Io_Kind Kind);

// Notes, with the error now pending, the file it came from (Name, as the program shows it) and what
// was being done with it ("writing"), for the meaning line of a fatal report of that error.
void note_failure(std::string_view Name, const char* Doing);

// True when the system call that just failed (errno) found nothing at its name: no entry there, or
// a step on the way that is no folder.
bool nothing_there();
