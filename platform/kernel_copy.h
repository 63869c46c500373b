// The kernel copy: bytes moved from file to file inside the kernel, and written out to the medium
// behind the copy.
#pragma once

#include <cstdint>

#include "platform/files.h"

// What Copy_In_Kernel did.
struct Kernel_Copy {
  int64_t Moved = 0;     // bytes moved; both files' positions moved on by as many
  bool Refused = false;  // the kernel cannot move data between these two files; nothing moved
  bool Failed = false;   // a read or a write failed: the rest must go through a buffer, whose
                         // own read and write tell which of the two it was
};

// Moves up to N bytes from Source's position to Target's inside the kernel (sendfile), without a
// buffer of the program's. It may stop short of N (a signal came, say). When Source has ended it
// leaves 100 in InOutRes, when the medium takes no more (full, over quota, file too large) 101, the
// bytes moved kept either way.
Kernel_Copy Copy_In_Kernel(Span_File& Source, Span_File& Target, int64_t N);

// Write-behind for a file being written: starts the writeout of what was written since the last
// call, waits until what the call before started is on the medium, and drops that from the page
// cache; on a volume whose writeout cannot be started on its own (FUSE), flushes what was written.
// So the copy goes at the medium's pace, and no more than about two steps of it wait in memory.
// F.Waited_To tells how much is on the medium. A failed writeout is a failed write.
void Write_Behind(Span_File& F);

// At the end of a copy: waits until up to Bytes more of what was written to F are on the medium,
// and gives how many are still not known to be there (0 once all are, or where the volume leaves
// it to the close's flush). Called in parts, the wait can be shown and broken off between them,
// and the flush of the close is short. A failed writeout is a failed write.
int64_t Write_Out_Part(Span_File& F, int64_t Bytes);
