// Drive letters: names such as A:\VORN1.SUB on a host directory bound by the environment, ready
// only while a volume is there: mounted at the directory itself (VORN_DRIVE_A=/media/usb), or, for
// a directory where a desktop mounts each stick under its label (VORN_DRIVE_A=/media/me), mounted
// directly inside it, alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drive_number.h"

// The drive number a name begins with: 1 to 26 for a letter and a colon, 0 (the host's own tree)
// for anything else.
Drive_Number Drive_Of_Name(std::string_view Name);

// The folder drive 1 to 26 is bound to: VORN_DRIVE_A for A:, and so on; for A: without the
// variable, the desktop's media folder of the user (/media/USER where it exists, else
// /run/media/USER), the user being the one sudo was run by under sudo, else the real user. Empty
// when the letter is bound to nothing, as by an empty variable.
std::string Drive_Folder(Drive_Number Drive);

// Why drive 1 to 26 is not ready, in one line for the user: it is bound to no folder, no stick
// is mounted there, the only one holds the split's source, or more than one is; empty when it is
// ready or its folder cannot be looked at.
std::string Drive_Trouble(Drive_Number Drive);

// The root of drive 1 to 26: its bound directory when a volume is mounted there, else the one
// volume mounted directly inside it, leaving out the volume that holds a split's source, opened by
// another name, and where there are more, volumes that hold another file the run has open so (a
// join's target). Or error 15 (no binding), 152 (no volume, or more than one: the drive cannot
// tell which is meant) or the error of a directory that cannot be looked at.
uint16_t Drive_Directory(Drive_Number Drive, std::string& Directory);

// A host folder typed as a destination or a join's prefix that is a mount point when the run
// starts, or an empty folder with nothing mounted on it where removable disks are mounted (/mnt,
// /media/..., /run/media/...), stands for a drive: from then on a name in it is usable only while
// a volume other than the host's root is mounted there, else it is on a drive that is not ready.
// Watches the folder that holds the host name Name (a section file's); any other folder is left as
// it is.
void Watch_Mount_Point(std::string_view Name);

// Error 152 when Folder is a watched mount point (see Watch_Mount_Point) with no volume mounted on
// it now, else 0.
uint16_t Watched_Folder_State(std::string_view Folder);

// The volumes mounted directly inside Folder, by their mount points, in the order they were
// mounted; none when the folder cannot be found.
std::vector<std::string> Volumes_In(const std::string& Folder);
