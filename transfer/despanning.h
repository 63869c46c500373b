// Despanning: the joining run, section files appended in number order.
#pragma once

#include "platform/files.h"
#include "state/program_state.h"

// Appends Source (section file 1 on entry) and every following section file whole to Target,
// asking for each disk. Once a section's check file names its set, each section is checked
// against it as it is joined: one of another set, out of place, damaged or too long is turned
// down with one line and asked for again (a damaged one cut off the target first), and the join
// ends by itself once the source is whole, its SHA-256 matching. Each section's digest is taken
// of the very bytes written; the whole file's of the target as it reads back from its medium,
// each step once it is there, so a medium that keeps other bytes than it was given never ends a
// join as complete. Without check files it runs until the user presses Q at the prompt for a
// section, each section's place in the target read back against its bytes. Both files are closed
// (the rebuilt one flushed to its medium) before OK is set true. OK stays false, with a line, for
// a set that stopped short or whose whole does not match, for a target that reads back otherwise
// than written, and for a Q at a section missing while the next one is there. Stop is set when
// the user quit at a prompt.
void De_Span(Span_File& Source, Span_File& Target, bool& OK, bool& Stop);
