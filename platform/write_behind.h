// Write-behind: what a copy writes is put on the medium behind it, a step at a time, so that the
// copy goes at the medium's pace and little of it waits in memory.
#pragma once

#include <cstdint>

#include "platform/files.h"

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
