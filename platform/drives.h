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

// The root of drive 1 to 26: its bound directory when a volume is mounted there, else the one
// volume mounted directly inside it, leaving out volumes that hold a file the run has open by
// another name (the source of a split onto the drive, say). Or error 15 (no binding), 152 (no
// volume, or more than one: the drive cannot tell which is meant) or the error of a directory that
// cannot be looked at.
uint16_t Drive_Directory(Drive_Number Drive, std::string& Directory);

// The volumes mounted directly inside Folder, by their mount points, in the order they were
// mounted; none when the folder cannot be found.
std::vector<std::string> Volumes_In(const std::string& Folder);
