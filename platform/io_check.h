// I/O checking: the check that turns a pending error (InOutRes) into the fatal report.
#pragma once

#include "platform/error_numbers.h"

// Does nothing while InOutRes is 0; otherwise ends the run with the fatal report "Runtime error NNN
// at SSSS:OOOO." on standard output and exit status NNN, where SSSS:OOOO is the offset in the
// program image of the call to this check (so `addr2line -e vorn 0xSSSSOOOO` names the calling
// line).
void CheckIO();
