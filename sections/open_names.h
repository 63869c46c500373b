// Opening the names: the source and the target of the run, or the one report of a name that
// cannot be used.
#pragma once

#include <string>

#include "platform/files.h"
#include "state/program_state.h"

// Opens the source (section file 1 when joining, asking for its disk), creates the target (section
// file 1 when splitting), sets Span_Dest_Path and T_Disk (the drive the target name begins
// with), and sets Is_OK. When Is_OK is false the report has been written and no file is left open.
void Check_FileNames(const std::string& S_Name, std::string T_Name, Span_File& Source,
                     Span_File& Target, Drive_Number& T_Disk, bool& Is_OK);
