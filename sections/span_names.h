// Section file names: prefix, VORN, number, .SUB.
#pragma once

#include <string>

#include "state/program_state.h"

// The name of the current section file: Span_Dest_Path, Span_Name, Span_No in decimal and Span_Ext
// ("A:\VORN12.SUB"). Never cut, however long.
std::string Current_Span_Filename();

// The name of section file Number under Span_Dest_Path.
std::string Span_Filename(uint16_t Number);

// The name of section file Number without its prefix: "VORN12.SUB".
std::string Section_Entry(uint16_t Number);

// The number in a name that ends like a section file name (VORN12.SUB gives 12, A:\DIRVORN3.SUB 3);
// 0 for any other name.
int Number_In_Section_Name(const std::string& Name);

// The name of the check file beside section file Number under Span_Dest_Path: "A:\VORN12.SUM".
std::string Check_Filename(uint16_t Number);

// The name of check file Number without its prefix: "VORN12.SUM".
std::string Check_Entry(uint16_t Number);

// The number in a check file's name, as Number_In_Section_Name (VORN12.SUM gives 12).
int Number_In_Check_Name(const std::string& Name);

// The prefix of the section file names for a split's destination: one backslash appended unless it
// already ends in one (A: becomes A:\, /media/usb/ becomes /media/usb/\).
std::string Split_Prefix(const std::string& Destination);

// The name of recovery section Number under Span_Dest_Path ("A:\VORNR1.SUB"), and of its check
// file ("A:\VORNR1.SUM").
std::string Recovery_Filename(int Number);
std::string Recovery_Check_Filename(int Number);
