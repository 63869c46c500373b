// Section lookups: what the disks show of a set, asked by name and identity before a file of the
// run is opened: which section file a file is, and where a join's sections lie.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/open_files.h"

// The number of the section file, or check file, under Span_Dest_Path that is the file Id, or that
// the name Name
// of that file spells: whatever name or link leads to it, in whatever letter case its entry is
// written; by its name also on a volume whose driver gives each spelling of a name another
// identity (exFAT through FUSE), where the folder folds case. 0 when no section file there is
// that file.
int Section_Number_Of_File(const File_Id& Id, const std::string& Name);

// True when Name, a join's target, is one of the section files or check files under Span_Dest_Path
// (see Section_Number_Of_File) or names the place where one of them would be: creating it would
// empty a section before it is read, or make the join read what it writes.
bool Is_A_Section_File(const std::string& Name);

// The prefix of the section file names for a join's source: exactly as typed, but for a folder
// typed without its closing separator, as for its split, which gets a slash unless the name plus
// VORN1.SUB is there as it is.
std::string Join_Prefix(const std::string& Source);

// True when the drive holds, under Span_Dest_Path, a check file of a section (2 on) or of a
// recovery section of a set with recovery sections: its first section may then be skipped.
bool Recovery_Set_Here();

// The numbers of the check files of sections, and of recovery sections, that stand under
// Span_Dest_Path, each in order; none where the folder cannot be read.
void Check_Files_Here(std::vector<int>& Sections, std::vector<int>& Recoveries);

// The section a join that goes on starts with, in a file being rebuilt that holds Size bytes: the
// first whose check file stands under Span_Dest_Path with its place within those bytes (the
// sections before it are then in the file), else section 1.
uint16_t First_Section_Within(int64_t Size);
