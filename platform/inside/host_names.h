// Host names, inside platform/: opening a host name without leaving its drive's volume, and what
// stands at it.
#pragma once

#include <string>

#include "platform/host_names.h"
#include "platform/inside/paths.h"

// Opens a host name as open(2) would, O_CLOEXEC added; a name on a drive is opened inside its root
// (open_inside_by_openat2, or open_inside_by_walking where the kernel lacks openat2). -1 with errno
// on failure.
int open_name(const Host_Name& Where, int Flags, unsigned Mode = 0);

// Opens Path inside the open folder Root as if Root were the top of the tree: no step leaves Root's
// volume, ".." stops at Root, and links resolve inside it. -1 with errno; ENOSYS where the kernel
// has no openat2. A ".." that the kernel cannot resolve safely while the host mounts or renames
// (EAGAIN) is tried again, and then left to open_inside_by_walking.
int open_inside_by_openat2(int Root, const std::string& Path, int Flags, unsigned Mode);

// The same without openat2: ".." is taken off the path first (stopping at Root), no link is
// followed at all, and a step onto another volume fails with EXDEV.
int open_inside_by_walking(int Root, const std::string& Path, int Flags, unsigned Mode);

// The folder that holds the entry a host name ends in.
Host_Name folder_of(const Host_Name& Where);

// What stands at a host name, as far as the program asks.
enum class Entry_Kind { None, File, Folder, Link, Block_Device, Other };
struct Entry_Info {
  Entry_Kind Kind = Entry_Kind::None;  // None: nothing can be seen there (errno says why)
  File_Id Id;
};

// What stands at Where, its last link followed when Follow.
Entry_Info look_at(const Host_Name& Where, bool Follow);

struct stat;
// The identity and kind in a status from stat(2).
Entry_Info info_of(const struct stat& S);

// The identity of the open folder Folder (an O_PATH descriptor will do).
File_Id identity_of_open_folder(int Folder);

// True when the open folder Folder folds letter case (as exFAT and FAT do), asked of the folder
// itself with the name Entry: a spelling of it, as written or with its case changed, is found
// though the folder lists no entry of exactly that spelling. False when neither spelling is
// there, and for a name without letters.
bool folder_folds_case(int Folder, const std::string& Entry);

// True when the run has a file open (only for writing, when asked so) as the entry Entry of the
// open folder Folder: by that name, or by another spelling of it where the folder folds case.
bool open_as_entry(int Folder, const std::string& Entry, bool Only_Writing);
