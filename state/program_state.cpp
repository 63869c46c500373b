// Program state and its start values.
#include "state/program_state.h"

// The single definitions behind the header's extern declarations; Options takes its start values
// from the member initializers in Run_Options.
Run_Options Options;
// Last_Span_No, 65535, is the most this type holds: one more wraps to 0.
uint16_t Span_No = 1;
std::string Span_Dest_Path;
Span_Direction_Type Span_Direction = Span_Direction_Type::Make_Span;
bool Input_OK = false;
bool Completed_OK = false;
bool User_Stop = false;
Span_File Source_File, Target_File;
Span_File Check_File;
std::string Source_Name, Target_Name;
Drive_Number Target_Drive = 0;
int64_t Sections_About = 0;
