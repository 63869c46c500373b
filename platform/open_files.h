// Open files: which files the run has open, so that none of them is emptied, removed or read as
// another, and so that a drive can tell the volumes of those files from the disk it stands for.
#pragma once

#include <cstdint>

#include "platform/drive_number.h"

// Which file of which volume: two names lead to the same file exactly when their identities are
// equal.
struct File_Id {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  friend bool operator==(const File_Id&, const File_Id&) = default;
};

// Notes a file the run has just opened: for reading or for writing, and through which drive's name
// (0 for a host name).
void Remember_Open(const File_Id& Id, bool Writing, Drive_Number Drive);

// Forgets it again once it is closed.
void Forget_Open(const File_Id& Id, bool Writing);

// True when the run has the file open (only for writing, when asked so).
bool Is_Open(const File_Id& Id, bool Only_Writing);

// True when the volume Device holds a file the run has open through a name that is not on drive
// Drive.
bool Holds_Other_Open_File(uint64_t Device, Drive_Number Drive);
