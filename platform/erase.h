// Erasing: a section file that must not stay on its disk, and the stale sections of an earlier
// split.
#pragma once

#include <string_view>

#include "platform/files.h"

// Removes the file open in F (created by CreateFile) from its folder, then closes F; a failure is
// left in InOutRes.
void EraseFile(Span_File& F);

// What Erase_Entry found at a name.
enum class Erased { Removed, Nothing_There, Kept };

// Removes the regular file or symbolic link (the link itself) at Name, section rules applying: Kept
// when it is anything else or a file this run has open, Nothing_There when nothing is there. The
// removal is flushed to the medium; a failure leaves its error in InOutRes.
Erased Erase_Entry(std::string_view Name);
