// The set check: every section of a set read from its disk, as a join reads it, and checked
// against its check file, the recovery sections too, with nothing written anywhere.
#pragma once

#include "platform/files.h"

// Checks the set whose section 1 is open in Source (or was skipped at its prompt: Source closed),
// asking for each disk in turn as a join does; S at a prompt skips a section (it is then told
// missing), Q stops the check. Ends with one line for each section (or recovery section) that is
// not there or not right, and OK true only when the whole set is there and right: each section
// as its check file names it, their bytes laid end to end the source, and every recovery section
// as its own check file names it. Stop is set when the user quit at a prompt.
void Check_Set(Span_File& Source, bool& OK, bool& Stop);
