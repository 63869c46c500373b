// A section being written: what an end of the run that comes before its record is written leaves
// of it. Its check file holds only a placeholder until then, and no such file may stay beside a
// section that is not whole: a user or sha256sum would take the pair for a section of the set.
#pragma once

#include <string_view>

#include "platform/files.h"

// From now until Section_Whole, Section is being written and Check (when open) holds the place of
// its check file: an end of the run meanwhile, by Halt or by a signal that ends the program,
// removes Check (while its name still leads to that very file) and writes Line as the run's last
// line. Both stay open until Section_Whole, or until EraseFile takes either.
void Section_Underway(const Span_File& Section, const Span_File& Check, std::string_view Line);

// The section's record is written, or its files are gone: an end of the run leaves them as they
// are.
void Section_Whole();

// Inside platform/: EraseFile of F; a section underway whose file or placeholder it is is no longer
// underway.
void cut_off_erased(const Span_File& F);

// Inside platform/: at Halt, removes the placeholder of a section underway and gives its line, for
// Halt to write; empty when no section is underway.
std::string_view cut_off_at_halt();

// Inside platform/: the same from a signal handler that ends the program, with only
// async-signal-safe calls, the line written to Console_Fd (the terminal, or standard error).
void cut_off_at_signal(int Console_Fd);
