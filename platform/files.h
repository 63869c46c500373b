// Files: the source, section and rebuilt files of a run, opened and created with the checks that
// keep each one what it claims to be, and read and written byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/error_numbers.h"
#include "platform/host_names.h"
#include "platform/open_files.h"

// A file of the run: closed (Fd -1) or open for reading or for writing.
struct Span_File {
  int Fd = -1;
  int Folder_Fd = -1;      // a created file's folder, for its flush and its erasure
  int Lock = -1;           // a section's hold on its folder's lock (see Name_Use); -1 for none
  std::string Name;        // the name as the program built it, for the user
  Host_Name Where;         // where that name lies on this host
  bool Created = false;    // opened by CreateFile: flushed to its medium on close
  File_Id Id;              // the open file's identity
  int64_t Started_To = 0;  // write-behind: bytes whose writeout has been started
  int64_t Waited_To = 0;   // write-behind: bytes known to be on the medium
  bool Flushed_In_Steps = false;  // write-behind by a flush of each step: the volume's writeout
                                  // cannot be started on its own (FUSE)
};

// How a name is taken. The user's names follow symbolic links as the host does. A section file is
// never reached through one: opening a section whose name is a link is refused, and creating one
// removes the link first (the file the link named is left as it is).
enum class Name_Use { Typed, Section };

// Sets up the file services before anything else runs: any of the standard descriptors 0, 1 and 2
// that is closed is opened on /dev/null, so that no file of the run can become standard input,
// output or error.
void Files_Start();

// Opens an existing regular file (or, for a typed name, a block device) for reading, at byte 0, to
// be read from start to end. Closes F first if it is open. Refuses with 5 a file whose size the
// system does not know (it reports 0 but has bytes, as on /proc), a link where a section is looked
// for, and a section that is the file this run is writing; a section whose folder another run is
// writing, or holds between its sections, gives 33. Gives 0 or the error number (F stays closed);
// InOutRes is left as it was.
uint16_t OpenFile(Span_File& F, std::string_view Name, Name_Use Use = Name_Use::Typed);

// Creates the named regular file, or empties an existing one, open for writing and for reading,
// so that what is written can be read back. Closes F first if it is open. Never empties a file that
// this run has open: that gives 5 with the file untouched; nor a section in a folder that another
// run holds: that gives 33. A section's folder is held from then on until the run makes a section
// in another folder or ends, its files closed or not, so that no other run writes there while this
// one waits at a prompt. Before_Emptying, when given, is called once the file is known to be one
// this run may empty and its folder is held, before anything of it changes. Gives 0 or the error
// number (F stays closed); InOutRes is left as it was.
uint16_t CreateFile(Span_File& F, std::string_view Name, Name_Use Use = Name_Use::Typed,
                    const std::function<void()>& Before_Emptying = {});

// What Read_Beside found under a name.
enum class Beside {
  Nothing,  // no entry
  Other,    // a link, a folder or another kind of file, or a file of more bytes than were asked for
  Text,     // a regular file, read whole
  Failed,   // it could not be looked at or read: the error is in InOutRes
};

// Reads the regular file that stands beside the created file F, in the folder F was created in,
// under the entry Name ends in, section rules applying (a link is not followed): its bytes into
// Text, at most Most of them, and its identity into Id.
Beside Read_Beside(const Span_File& F, std::string_view Name, size_t Most, std::string& Text,
                   File_Id& Id);

// Opens the existing regular file Name for writing and reading at its first byte, its bytes kept,
// with CreateFile's checks: to go on writing a file an earlier run began. Gives 0 or the error
// number (2 when there is none).
uint16_t Reopen_File(Span_File& F, std::string_view Name);

// Reads the next N bytes into Buffer. Fewer (the file ended) leaves 100 in InOutRes; a refused read
// leaves the host's number; 103 when F is closed.
void ReadExact(Span_File& F, void* Buffer, size_t N);

// Writes N bytes from Buffer and gives how many the file took. A medium that cannot take them all
// (full, over quota, file too large) leaves 101 with the bytes taken kept; any other failure leaves
// the host's number.
size_t WriteExact(Span_File& F, const void* Buffer, size_t N);

// Reads up to N bytes at byte Offset of F into Buffer, its position kept; gives how many there
// were (fewer only at the end of the file). A refused read leaves the host's number in InOutRes.
size_t ReadAt(Span_File& F, void* Buffer, size_t N, int64_t Offset);

// Reads as ReadAt does, on any thread (a worker's): a refused read's error number is left in
// Error, and InOutRes is not touched.
size_t Read_At_Apart(const Span_File& F, void* Buffer, size_t N, int64_t Offset, uint16_t& Error);

// Puts the created file F on its medium with its folder now, F staying open; a failed flush is a
// failed write.
void FlushFile(Span_File& F);

// Cuts F off after Size bytes and moves it there: for the bytes of a block that could not be copied
// whole.
void Cut_File(Span_File& F, int64_t Size);

// The size of F in bytes, its position kept; 0 with an error in InOutRes when that cannot be
// learned.
int64_t FileSizeOf(const Span_File& F);

// The position of F in bytes from its start; 0 with an error on failure.
int64_t FilePos(Span_File& F);

// Moves F to byte Position; an error in InOutRes on failure.
void Seek(Span_File& F, int64_t Position);

// Closes F. A created file is first flushed to its medium with its folder (or, when the folder
// cannot be opened for that, with its whole volume), then dropped from the page cache; a failed
// flush is a failed write. F is closed all the same.
void CloseFile(Span_File& F);

// Closes F if it is open, leaving InOutRes as it was: for a file given up because of another
// failure, whose own close has nothing left to tell.
void Close_Keeping_Error(Span_File& F);
