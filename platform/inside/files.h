// Files, inside platform/: the guard every file operation but opening starts with.
#pragma once

#include "platform/files.h"

// True when F is open; else leaves 103 in InOutRes, as every file operation but opening does for a
// closed file.
bool must_be_open(const Span_File& F);
