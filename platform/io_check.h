// I/O checking: the check that turns a pending error (InOutRes) into the fatal report.
#pragma once

#include <initializer_list>

#include "platform/console.h"
#include "platform/error_numbers.h"

// Does nothing while InOutRes is 0; otherwise ends the run with the fatal report "Runtime error NNN
// at SSSS:OOOO." on standard output and exit status NNN, where SSSS:OOOO is the offset in the
// program image of the call to this check (so `addr2line -e vorn 0xSSSSOOOO` names the calling
// line).
void CheckIO();

// Writes a line and checks it: WriteLine, then CheckIO. Always inlined, so that a line that cannot
// be written is reported at the line that wrote it.
[[gnu::always_inline]] inline void Say(std::initializer_list<Line_Piece> Pieces) {
  WriteLine(Pieces);
  CheckIO();
}
