// Check files: the VORNn.SUM beside each section file, made before the section's free space is
// measured and written once the section has read back as it went out, and read by the join.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files.h"
#include "sections/check_record.h"
#include "sections/recovery_record.h"

// The name of the split's source as a check file shows it: its last component, shown as the
// transcript shows names.
std::string Shown_Source_Name();

// Creates the check file of section Span_No under Span_Dest_Path at the size its record will have,
// so that it holds its place on the disk before the section measures what is left. Gives 0,
// CreateFile's error, or 101 when the disk has no room for it (it is then removed again).
uint16_t Make_Check_File(Span_File& Check);

// Creates the check file Name at Size bytes, as Make_Check_File does for a section's.
uint16_t Make_Check_Place(Span_File& Check, const std::string& Name, size_t Size);

// Erases a section file and its check file (where it is open) from their disk, as a disk given up
// for them; a failure ends the run.
void Erase_With_Check_File(Span_File& Section, Span_File& Check);

// Writes the record Text over the check file made at its size, then closes it, flushed to its
// medium with its folder.
void Write_Check_File(Span_File& Check, const std::string& Text);

// What a section's check file holds.
enum class Check_Found {
  None,        // there is no check file beside the section
  Unreadable,  // it cannot be read, or holds no record
  Record,      // a record, now in R
};

// Reads the check file of section Number under Span_Dest_Path as a record. A file too large to be
// a record is Unreadable unread.
Check_Found Read_Check_File(uint16_t Number, Check_Record& R);

// Reads the check file of section Number that stands beside the section file Section, created by
// this run, in the folder Section was created in, as a record, as strictly as Read_Check_File;
// Id is then the identity of the file read. Unreadable, with its error in InOutRes, when it could
// not be read; Unreadable and InOutRes 0 when it is no record (a link or another kind of file
// included).
Check_Found Read_Check_File_Beside(const Span_File& Section, uint16_t Number, Check_Record& R,
                                   File_Id& Id);

// Reads the check file of recovery section Number under Span_Dest_Path as a recovery record, as
// Read_Check_File reads a section's.
Check_Found Read_Recovery_Check_File(int Number, Recovery_Record& R);

// Reads the check file of recovery section Number beside the file F, created by this run, as
// Read_Check_File_Beside reads a section's.
Check_Found Read_Recovery_Check_File_Beside(const Span_File& F, int Number, Recovery_Record& R);
