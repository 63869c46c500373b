// Files and volumes: byte access to the source, section and rebuilt files,
// and the free space of the volume a section file is written to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/drives.h"
#include "platform/open_files.h"

// A file of the run: closed (Fd -1) or open for reading or for writing.
struct Span_File {
  int Fd = -1;
  int Folder_Fd = -1;      // a written file's folder, for its flush and its erasure
  std::string Name;        // the name as the program built it, for the user
  Host_Name Where;         // where that name lies on this host
  bool Written = false;    // opened by CreateFile: flushed to its medium on close
  File_Id Id;              // the open file's identity
  int64_t Started_To = 0;  // write-behind: bytes whose writeout has been started
  int64_t Waited_To = 0;   // write-behind: bytes known to be on the medium
};

// How a name is taken. The user's names follow symbolic links as the host
// does. A section file is never reached through one: opening a section whose
// name is a link is refused, and creating one removes the link first (the
// file the link named is left as it is).
enum class Name_Use { Typed, Section };

// Resolves names on a drive by the walk that a kernel without openat2 gets
// (On true), or by openat2 where the kernel has it (the default). For tests,
// so that the walk is tried on a kernel that would never need it.
void Resolve_By_Walking(bool On);

// Sets up the file services before anything else runs: any of the standard
// descriptors 0, 1 and 2 that is closed is opened on /dev/null, so that no
// file of the run can become standard input, output or error.
void Files_Start();

// Opens an existing regular file (or, for a typed name, a block device) for
// reading, at byte 0, to be read from start to end. Closes F first if it is open. Refuses with 5 a
// file whose size the system does not know (it reports 0 but has bytes, as on /proc), a link where
// a section is looked for, and a section that is the file this run is writing. Gives 0 or the error
// number (F stays closed); InOutRes is left as it was.
uint16_t OpenFile(Span_File& F, std::string_view Name, Name_Use Use = Name_Use::Typed);

// Creates the named regular file, or empties an existing one, open for
// writing. Closes F first if it is open. Never empties a file that this run
// has open: that gives 5 with the file untouched. Gives 0 or the error number
// (F stays closed); InOutRes is left as it was.
uint16_t CreateFile(Span_File& F, std::string_view Name, Name_Use Use = Name_Use::Typed);

// Reads the next N bytes into Buffer. Fewer (the file ended) leaves 100 in
// InOutRes; a refused read leaves the host's number; 103 when F is closed.
void ReadExact(Span_File& F, void* Buffer, size_t N);

// Writes N bytes from Buffer and gives how many the file took. A medium that
// cannot take them all (full, over quota, file too large) leaves 101 with the
// bytes taken kept; any other failure leaves the host's number.
size_t WriteExact(Span_File& F, const void* Buffer, size_t N);

// What Copy_In_Kernel did.
struct Kernel_Copy {
  int64_t Moved = 0;     // bytes moved; both files' positions moved on by as many
  bool Refused = false;  // the kernel cannot move data between these two files; nothing moved
  bool Failed = false;   // a read or a write failed: the rest must go through a buffer, whose own
                         // read and write tell which of the two it was
};

// Moves up to N bytes from Source's position to Target's inside the kernel
// (sendfile), without a buffer of the program's. It may stop short of N (a
// signal came, say). When Source has ended it leaves 100 in InOutRes, when
// the medium takes no more (full, over quota, file too large) 101, the bytes
// moved kept either way.
Kernel_Copy Copy_In_Kernel(Span_File& Source, Span_File& Target, int64_t N);

// Write-behind for a file being written: starts the writeout of what was
// written since the last call, waits until what the call before started is on
// the medium, and drops that from the page cache. So the copy goes at the
// medium's pace, and no more than about two steps of it wait in memory. A
// failed writeout is a failed write.
void Write_Behind(Span_File& F);

// Cuts F off after Size bytes and moves it there: for the bytes of a block
// that could not be copied whole.
void Cut_File(Span_File& F, int64_t Size);

// The size of F in bytes, its position kept; 0 with an error in InOutRes
// when that cannot be learned.
int64_t FileSizeOf(Span_File& F);

// The position of F in bytes from its start; 0 with an error on failure.
int64_t FilePos(Span_File& F);

// Moves F to byte Position; an error in InOutRes on failure.
void Seek(Span_File& F, int64_t Position);

// Closes F. A file that was written is first flushed to its medium with its
// folder (or, when the folder cannot be opened for that, with its whole
// volume), then dropped from the page cache; a failed flush is a failed
// write. F is closed all the same.
void CloseFile(Span_File& F);

// Closes F if it is open, leaving InOutRes as it was: for a file given up
// because of another failure, whose own close has nothing left to tell.
void Close_Keeping_Error(Span_File& F);

// Removes the file open in F (created by CreateFile) from its folder, then
// closes F; a failure is left in InOutRes.
void EraseFile(Span_File& F);

// What Erase_Entry found at a name.
enum class Erased { Removed, Nothing_There, Kept };

// Removes the regular file or symbolic link (the link itself) at Name,
// section rules applying: Kept when it is anything else or a file this run
// has open, Nothing_There when nothing is there. The removal is flushed to
// the medium; a failure leaves its error in InOutRes.
Erased Erase_Entry(std::string_view Name);

// The identity of the file Name leads to, its links followed; false when
// there is none (or it cannot be reached).
bool Identity_Of(std::string_view Name, File_Id& Id);

// True when the two names lead to the same entry of the same folder (the
// folder compared by identity), whether or not that entry exists.
bool Same_Entry(std::string_view Name_A, std::string_view Name_B);

// True when Name leads to a folder.
bool Is_Folder(std::string_view Name);

// True when something stands at Name, be it a dangling link.
bool Entry_Exists(std::string_view Name);

// Calls Visit with the name and identity of every entry of the folder
// Folder_Name (links not followed: a link's own identity); false, calling
// nothing, when the folder cannot be read.
bool List_Folder(std::string_view Folder_Name,
                 const std::function<void(const std::string& Entry, const File_Id& Id)>& Visit);

// The bytes this process may still write on the volume that holds the open
// file On (root's reserve counted for root), no more than the largest file
// that volume can hold (a FAT volume holds
// files of at most 4 GiB - 1). The open file decides the volume; Drive only
// vouches that the drive is there: -1 when it names no drive (not 0 to 26,
// unbound, nothing mounted), when On is not open, or when the volume cannot
// be asked. Drive 0, the host's own tree, is always there.
int64_t DiskFree(Drive_Number Drive, const Span_File& On);
