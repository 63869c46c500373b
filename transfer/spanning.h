// Spanning: the splitting run, one section per disk.
#pragma once

#include "platform/files.h"
#include "state/program_state.h"

// Copies the whole of Source (open at its first byte) into section files on successive disks,
// Target being section file 1 on entry. Each section is as long as the free space of its disk, the
// last one holds the rest. Beside each goes its check file, in Check, made before the section's
// disk is measured and written once the section, flushed, has read back from its medium as it went
// out; a section that reads back otherwise is erased and written again on another disk. Section
// files of an earlier split that follow a section where it went are removed. All files are closed
// on return. OK is true when the whole source was written, its SHA-256 shown; when the user
// stopped at a disk prompt first, the bytes left are reported and OK stays false.
void Create_Span(Span_File& Source, Span_File& Target, Span_File& Check, Drive_Number T_Disk,
                 bool& OK, bool& Stop);

// The length of a section: the free space of its disk, or the source bytes left when fewer; 0 when
// the free space could not be measured (negative).
int64_t Section_Length(int64_t Source_Left, int64_t Disk_Size);
