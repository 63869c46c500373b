// Files and volumes: byte access to the source, section and rebuilt files,
// and the free space of the volume a section file is written to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/drives.h"

// A file of the run: closed (Fd -1) or open for reading or for writing.
struct Span_File {
  int Fd = -1;
  std::string Name;       // the name as the program built it, for the user
  std::string Host_Path;  // where that name lies on this host
  bool Written = false;   // opened by CreateFile: flushed to its medium on close
  uint64_t Device = 0;    // identity of the open file, so that CreateFile can
  uint64_t Inode = 0;     // refuse to empty a file this run is reading
};

// Opens an existing regular file or block device for reading, at byte 0.
// Closes F first if it is open. Gives 0 or the error number (F stays closed);
// InOutRes is left as it was.
uint16_t OpenFile(Span_File& F, std::string_view Name);

// Creates the named regular file, or empties an existing one, open for
// writing. Closes F first if it is open. Never empties a file that this run
// has open for reading: that gives 5 with the file untouched. Gives 0 or the
// error number (F stays closed); InOutRes is left as it was.
uint16_t CreateFile(Span_File& F, std::string_view Name);

// Reads the next N bytes into Buffer. Fewer (the file ended) leaves 100 in
// InOutRes; a refused read leaves the host's number; 103 when F is closed.
void ReadExact(Span_File& F, void* Buffer, size_t N);

// Writes N bytes from Buffer and gives how many the file took. A medium that
// cannot take them all (full, over quota, file too large) leaves 101 with the
// bytes taken kept; any other failure leaves the host's number.
size_t WriteExact(Span_File& F, const void* Buffer, size_t N);

// The size of F in bytes, its position kept; 0 with an error in InOutRes
// when that cannot be learned.
int64_t FileSizeOf(Span_File& F);

// The position of F in bytes from its start; 0 with an error on failure.
int64_t FilePos(Span_File& F);

// Moves F to byte Position; an error in InOutRes on failure.
void Seek(Span_File& F, int64_t Position);

// Closes F. A file that was written is first flushed, with its directory, to
// its medium; a failed flush is a failed write. F is closed all the same.
void CloseFile(Span_File& F);

// Closes F if it is open, leaving InOutRes as it was: for a file given up
// because of another failure, whose own close has nothing left to tell.
void Close_Keeping_Error(Span_File& F);

// True when the two names lead to the same entry of the same host directory
// (the directory compared by identity), whether or not that entry exists.
bool Same_Entry(std::string_view Name_A, std::string_view Name_B);

// Removes the (closed) file last bound to F from its directory.
void EraseFile(Span_File& F);

// The bytes this user may still write on the volume that holds the open file
// On, no more than the largest file that volume can hold (a FAT volume holds
// files of at most 4 GiB - 1). The open file decides the volume; Drive only
// vouches that the drive is there: -1 when it names no drive (not 0 to 26,
// unbound, nothing mounted), when On is not open, or when the volume cannot
// be asked. Drive 0, the host's own tree, is always there.
int64_t DiskFree(Drive_Number Drive, const Span_File& On);
