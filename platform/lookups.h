// Lookups: what stands at a name, asked without opening it as a file of the run.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/open_files.h"

// The identity of the file Name leads to, its links followed; false when there is none (or it
// cannot be reached).
bool Identity_Of(std::string_view Name, File_Id& Id);

// The identity of the folder that holds, or would hold, the entry Name ends in; false when that
// folder cannot be reached.
bool Folder_Identity_Of(std::string_view Name, File_Id& Id);

// True when the two names lead to the same entry of the same folder (the folder compared by
// identity), whether or not that entry exists.
bool Same_Entry(std::string_view Name_A, std::string_view Name_B);

// True when Name leads to a folder.
bool Is_Folder(std::string_view Name);

// True when something stands at Name, be it a dangling link.
bool Entry_Exists(std::string_view Name);

// Whether something stands at Name, be it a dangling link.
enum class Presence {
  Absent,   // nothing: the name leads to no entry
  Present,  // an entry
  Unknown,  // that cannot be told: looking failed (a disk error, a folder without permission)
};
Presence Presence_At(std::string_view Name);

// Whether a regular file stands at Name, its last link not followed: Present, with its identity in
// Id; Absent for nothing, a link or anything else; Unknown when that cannot be told.
Presence Plain_File_At(std::string_view Name, File_Id& Id);

// True when the folder that holds the entry Name ends in folds letter case (as exFAT and FAT do),
// asked of that folder with that entry's spellings: one of them is found though the folder lists
// no entry of exactly that spelling. False where it cannot be told (neither spelling is there).
bool Folds_Case(std::string_view Name);

// True when the host refuses Name as too long (ENAMETOOLONG: a path past PATH_MAX, or an entry
// name past NAME_MAX), whether or not anything stands there.
bool Name_Too_Long(std::string_view Name);

// Calls Visit with the name and identity of every entry of the folder Folder_Name (links not
// followed: a link's own identity); false, calling nothing, when the folder cannot be read.
bool List_Folder(std::string_view Folder_Name,
                 const std::function<void(const std::string& Entry, const File_Id& Id)>& Visit);
