// Program state: the variables every part of the run shares, with their start values, and the
// program's constants.
#pragma once

#include <cstdint>
#include <string>

#include "platform/drives.h"
#include "platform/files.h"

// The unit of every copy: one read and one write of this many bytes.
constexpr int64_t Block_Size = 4096;
// Section files are named Span_Dest_Path + Span_Name + number + Span_Ext.
constexpr const char* Span_Name = "VORN";
constexpr const char* Span_Ext = ".SUB";
// Beside each section file, its check file: the same name with this extension.
constexpr const char* Check_Ext = ".SUM";
// The highest section number; numbers are never reused.
constexpr uint16_t Last_Span_No = 65535;

// The two modes of a run.
enum class Span_Direction_Type { Make_Span = 0, Un_Span = 1 };

// What the options before the names ask of the run. A run without options asks for none of it.
struct Run_Options {
  int Recovery_Sections = 0;  // a split: recovery sections to write after the last section
  bool Resume = false;        // a split or join goes on where an earlier run of it stopped
  uint16_t Only_Section = 0;  // a split writes this one section of its set again, alone
  bool Check_Only = false;    // the sections of a set are checked, and nothing is written
};

extern Run_Options Options;                   // the run's options; starts with none
extern uint16_t Span_No;                      // current section file; starts at 1
extern std::string Span_Dest_Path;            // prefix of section file names; starts empty
extern Span_Direction_Type Span_Direction;    // selected mode; starts Make_Span
extern bool Input_OK;                         // arguments, then names, usable
extern bool Completed_OK;                     // the transfer reached its end
extern bool User_Stop;                        // the user pressed Q at a disk prompt
extern Span_File Source_File, Target_File;    // file read from, file written to
extern Span_File Check_File;                  // splitting: the check file of the section written
extern std::string Source_Name, Target_Name;  // the two names from the command line
extern Drive_Number Target_Drive;             // drive of the target
extern int64_t Sections_About;  // the set's sections as far as they can be told now; 0: not known
