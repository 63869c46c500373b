// Section file names: prefix, VORN, number, .SUB.
#pragma once

#include <string>

#include "platform/files.h"
#include "state/program_state.h"

// The name of the current section file: Span_Dest_Path, Span_Name, Span_No in
// decimal and Span_Ext ("A:\VORN12.SUB"). Never cut, however long.
std::string Current_Span_Filename();

// The name of section file Number under Span_Dest_Path.
std::string Span_Filename(uint16_t Number);

// The name of section file Number without its prefix: "VORN12.SUB".
std::string Section_Entry(uint16_t Number);

// The number in a name that ends like a section file name (VORN12.SUB gives
// 12, A:\DIRVORN3.SUB 3); 0 for any other name.
int Section_Number_In(const std::string& Name);

// The number of the section file under Span_Dest_Path that is the file Id,
// whatever name or link leads to it and in whatever letter case its name is
// written; 0 when no section file there is that file.
int Section_Number_Of(const File_Id& Id);

// True when Name, a join's target, is one of the section files under
// Span_Dest_Path (compared by identity, see Section_Number_Of) or names the
// place where one of them would be: creating it would empty a section before
// it is read, or make the join read what it writes.
bool Is_A_Section_File(const std::string& Name);

// The prefix of the section file names for a destination (splitting: one
// backslash appended unless it already ends in one) or a source (joining:
// exactly as typed, but for a folder typed without its closing separator,
// which gets a slash unless the name plus VORN1.SUB is there as it is).
std::string Section_Prefix(Span_Direction_Type Mode, const std::string& Name);
