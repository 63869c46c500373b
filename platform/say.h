// Saying: a line to the user at the console, and the end of the run when it cannot be written.
#pragma once

#include <initializer_list>

#include "platform/console.h"
#include "platform/io_check.h"

// Writes a line and checks it: WriteLine, then CheckIO. Always inlined, so that a line that cannot
// be written is reported at the line that wrote it.
[[gnu::always_inline]] inline void Say(std::initializer_list<Line_Piece> Pieces) {
  WriteLine(Pieces);
  CheckIO();
}
