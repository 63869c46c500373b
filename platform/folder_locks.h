// Folder locks: no two runs write section files into one folder at once, and no join reads a
// folder that a split is writing. Used inside platform/ only.
#pragma once

#include "platform/host_names.h"

// Locks the folder of the section at Where against other runs while a file of it is open,
// exclusively for writing or shared for reading, or joins the run's own lock on it. For writing it
// also claims the folder for the split's stay there (see stay_in_folder); for reading it refuses
// a folder where another run's split stays. Gives the hold, -1 where the folder cannot be opened
// or looked at for it (it then goes unlocked), or -2 when another run holds it.
int lock_folder(const Host_Name& Where, bool Writing);

// Lets go of a hold that lock_folder gave, and of its claim if no stay took it; Hold becomes -1.
// A stay in the folder is kept.
void unlock_folder(int& Hold);

// The split has made a file in the folder of Hold: the folder stays held against other runs from
// now on, between its files too (at the disk prompts), until the split makes a file in another
// folder or the run ends. A hold of -1 (a folder that could not be looked at) changes nothing.
void stay_in_folder(int Hold);
