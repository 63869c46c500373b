// Erasing: a section file that must not stay on its disk, and the stale sections of an earlier
// split.
#pragma once

#include <string_view>

#include "platform/files.h"

// Removes the file open in F (created by CreateFile) from its folder, then closes F; a failure is
// left in InOutRes.
void EraseFile(Span_File& F);

// What Erase_Beside found at a name.
enum class Erased { Removed, Nothing_There, Kept };

// Removes the regular file or symbolic link (the link itself) that stands beside the created file
// F, in its folder, under the entry Name ends in, section rules applying: Kept when it is anything
// else or a file this run has open (by identity, or by name where the folder folds case), and,
// when Only is given, when it is not the file of that identity; Nothing_There when nothing is
// there. A failure, of the removal or of looking at the entry, gives Kept with its error in
// InOutRes; the removal reaches the medium with F's own flush when F is closed.
Erased Erase_Beside(const Span_File& F, std::string_view Name, const File_Id* Only = nullptr);
