// Despanning: the joining run, section files appended in number order.
#pragma once

#include "platform/files.h"
#include "state/program_state.h"

// Appends Source (section file 1 on entry) and every following section file whole to Target,
// asking for each disk. Once a section's check file names its set, each section is checked
// against it as it is joined: one of another set, out of place, damaged or too long is turned
// down with one line and asked for again (a damaged one cut off the target first), and the join
// ends by itself once the source is whole, its SHA-256 matching. Without check files it runs until
// the user presses Q at the prompt for a section. Both files are closed (the rebuilt one flushed
// to its medium) before OK is set true. OK stays false, with a line, for a set that stopped
// short, and for a Q at a section missing while the next one is there.
void De_Span(Span_File& Source, Span_File& Target, bool& OK, bool& Stop);
