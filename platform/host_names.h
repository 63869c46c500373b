// Host names: where a program name lies on this host, and how a name on a drive is opened without
// leaving the drive's volume.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/open_files.h"

// Where a program name lies on this host. A name on a drive lies inside the drive's root folder and
// is resolved there as on a drive of its own: ".." stops at the root, and no step leaves the
// drive's volume. Any other name is a host path, resolved as the host resolves it.
struct Host_Name {
  std::string Root;  // the drive's root folder; empty for a name of the host's own tree
  std::string Path;  // inside Root when it is set ("" is the root itself), else a host path
};

// The host name of a program name: a drive prefix taken off and its drive's root found, backslashes
// turned into slashes. Gives the drive's error when it is unbound or not ready, else 0.
uint16_t Host_Name_Of(std::string_view Name, Host_Name& Where);

// Why the name cannot be used as the disk it is on stands now, in one line for the user: its
// drive's trouble (see Drive_Trouble), or a watched mount point with no volume on it (see
// Watch_Mount_Point); empty when there is none to tell.
std::string Trouble_Of(std::string_view Name);

// The entry a program name ends in ("A:\DIR\VORN2.SUB" gives "VORN2.SUB"), found without
// looking at any drive.
std::string Entry_Of_Name(std::string_view Name);
