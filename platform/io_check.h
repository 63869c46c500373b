// I/O checking: the check that turns a pending error (InOutRes) into the
// fatal report, and the ends of a run.
#pragma once

#include <cstdint>

#include "platform/error_numbers.h"

// Does nothing while InOutRes is 0; otherwise ends the run with the fatal
// report "Runtime error NNN at SSSS:OOOO." on standard output and exit status
// NNN, where SSSS:OOOO is the offset in the program image of the call to
// this check (so `addr2line -e vorn 0xSSSSOOOO` names the calling line).
void CheckIO();

// Ends the run with Status after putting the terminal back as it was found.
[[noreturn]] void Halt(int Status);

// The text of the fatal report for error E at image offset Where, without the
// line end: "Runtime error 101 at 0001:2A3C.".
void Format_Runtime_Error(uint16_t E, uint64_t Where, char (&Text)[40]);
