// Free space: the bytes a section may take on the volume it is written to.
#pragma once

#include <cstdint>

#include "platform/drive_number.h"
#include "platform/files.h"

// The bytes this process may still write on the volume that holds the open file On (root's reserve
// counted for root), no more than the largest file that volume can hold. The open file decides the
// volume; Drive only vouches that the drive is there: -1 when it names no drive (not 0 to 26,
// unbound, nothing mounted), when On is not open, or when the volume cannot be asked. Drive 0, the
// host's own tree, is always there.
int64_t DiskFree(Drive_Number Drive, const Span_File& On);

// The free bytes of Blocks blocks of Block_Bytes bytes each, no more than the largest number a byte
// count holds, and on a FAT volume no more than its largest file, 4 GiB - 1.
int64_t Free_Bytes(uint64_t Blocks, uint64_t Block_Bytes, bool Fat_Volume);
