// The page cache: what of a file the kernel keeps in memory, asked for ahead of its reads, and
// dropped so that a read-back comes from the medium itself.
#pragma once

#include <cstdint>

#include "platform/files.h"

// Asks for the N bytes at Offset of F to be read in ahead, while the program does other work. The
// kernel reads no more than about a read-ahead window of them, which is enough for a hint just
// ahead of the reads.
void Read_Ahead(const Span_File& F, int64_t Offset, int64_t N);

// Asks for all of the N bytes at Offset of F to be read in ahead, a window at a time, for a read
// that comes only after other work.
void Read_All_Ahead(const Span_File& F, int64_t Offset, int64_t N);

// Where a read of a file whose pages were dropped is served from.
enum class Read_Reach {
  Medium,  // the medium itself: nothing of the file is cached any more
  Driver,  // the volume's driver, which may serve it from a cache of its own: a FUSE volume whose
           // block device the program may not open
};

// Drops the bytes from Offset to End of F (the whole file for End 0) from the page cache, so that
// the next read of them comes from the medium. A FUSE volume (exFAT and NTFS drivers, say) writes
// its files through its block device, whose own cache would serve the read: that device's cached
// pages are dropped too, where the program may open it.
Read_Reach Drop_From_Memory(const Span_File& F, int64_t Offset = 0, int64_t End = 0);
