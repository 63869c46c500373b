// Still in place: whether the disk a file was created on is still the one in its drive.
#pragma once

#include "platform/files.h"

// Where the folder of a created file is now.
enum class Place {
  Same,     // its name still leads to the folder it was created in
  Changed,  // it leads elsewhere or nowhere: the drive holds another disk now, or none
  Unknown,  // that cannot be told: looking failed
};

// Whether the name of the created file F still leads to the folder F was created in: whether the
// drive holds the volume it was written to, not a disk put in since.
Place Still_In_Place(const Span_File& F);
