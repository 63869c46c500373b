// Section file sequence: from one section file to the next, asking the user
// for the disk that holds or takes it.
#pragma once

#include "platform/files.h"
#include "state/program_state.h"

// The report for a section file that cannot be created; waits for any key.
void Out_User_Disk_Error();

// Splitting: tells the user the target disk is full and waits for Enter or
// Q. Span_No advances either way. On Q, Stop is true and New_Target is left
// closed. Otherwise New_Target is open on the new, empty section file
// Span_No, created on a disk with at least one free byte (asking again, with
// the disk error or the free-space message, until there is one).
void New_Span_File(Span_File& New_Target, Drive_Number T_Disk, bool& Stop);

// Joining: opens section file Span_No, asking for its disk until it opens or
// the user presses Q (Stop true, New_Source not open). Span_No advances
// either way.
void Get_Next_Span_File(Span_File& New_Source, bool& Stop);
