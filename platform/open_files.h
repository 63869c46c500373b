// Open files: which files the run has open, so that none of them is emptied, removed or read as
// another, and so that a drive can tell the volumes of those files from the disk it stands for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/drive_number.h"

// Which file of which volume: two names lead to the same file exactly when their identities are
// equal, but on a volume whose driver gives a file another identity for each spelling of its name
// (exFAT through FUSE does), where the names must be compared too.
struct File_Id {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  friend bool operator==(const File_Id&, const File_Id&) = default;
};

// Notes a file the run has just opened: for reading or for writing, through which drive's name
// (0 for a host name), as which entry of which folder, and whether it is a split's source (a file
// read by the name the user typed: a join reads only its sections).
void Remember_Open(const File_Id& Id, bool Writing, Drive_Number Drive, const File_Id& Folder,
                   std::string_view Entry, bool Source = false);

// Forgets it again once it is closed.
void Forget_Open(const File_Id& Id, bool Writing);

// True when the run has the file open (only for writing, when asked so).
bool Is_Open(const File_Id& Id, bool Only_Writing);

// True when the run has a file open (only for writing, when asked so) as the entry Entry of the
// folder Folder, or as a spelling of it in other letter case when Any_Case.
bool Is_Open_As(const File_Id& Folder, std::string_view Entry, bool Any_Case, bool Only_Writing);

// Notes that the run will write on the volume Device through a name on drive Drive (0 for a host
// name) before it has a file open there: a join's target, created only once section 1 is found.
void Remember_Volume(uint64_t Device, Drive_Number Drive);

// True when the volume Device holds a file the run has open, or a volume it will write on (see
// Remember_Volume), through a name that is not on drive Drive.
bool Holds_Other_Open_File(uint64_t Device, Drive_Number Drive);

// True when the volume Device holds the split's source (see Remember_Open), opened through a name
// that is not on drive Drive.
bool Holds_Source(uint64_t Device, Drive_Number Drive);
