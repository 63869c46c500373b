// Drive letters: names such as A:\VORN1.SUB on a host directory bound by the
// environment (VORN_DRIVE_A=/media/usb), ready only while a volume is
// mounted there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A drive: 0 the host's own tree, 1 for A, 2 for B, and so on.
using Drive_Number = uint8_t;

// The drive number a name begins with: 1 to 26 for a letter and a colon,
// 0 (the host's own tree) for anything else.
Drive_Number Drive_Of_Name(std::string_view Name);

// The host directory of drive 1 to 26, or error 15 (no binding), 152
// (nothing mounted there: an empty drive) or the error of a directory that
// cannot be looked at.
uint16_t Drive_Directory(Drive_Number Drive, std::string& Directory);

// Where a program name lies on this host. A name on a drive lies inside the
// drive's root folder and is resolved there as on a drive of its own: ".."
// stops at the root, and no step leaves the drive's volume. Any other name
// is a host path, resolved as the host resolves it.
struct Host_Name {
  std::string Root;  // the drive's root folder; empty for a name of the host's own tree
  std::string Path;  // inside Root when it is set ("" is the root itself), else a host path
};

// The host name of a program name: a drive prefix taken off and its drive's
// root found, backslashes turned into slashes. Gives the drive's error when
// it is unbound or not ready, else 0.
uint16_t Host_Name_Of(std::string_view Name, Host_Name& Where);
