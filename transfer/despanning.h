// Despanning: the joining run, section files appended in number order.
#pragma once

#include "platform/files.h"
#include "state/program_state.h"

// Appends Source (section file 1 on entry) and every following section file whole to Target, asking
// for each disk, until the user presses Q at the prompt for a section. Both files are closed (the
// rebuilt one flushed to its medium) before OK is set true; when the section after the one Q was
// pressed for is there, a line says which one is missing and OK stays false.
void De_Span(Span_File& Source, Span_File& Target, bool& OK, bool& User_Stop);
