// The read-back: a section, once flushed, read back from its medium and compared with the bytes of
// the source it was copied from, in chunks shared among the worker threads.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "platform/page_cache.h"
#include "platform/sha256.h"
#include "transfer/progress.h"

// What the read-back found.
struct Read_Back_Result {
  bool Same = false;                      // F holds exactly the Length bytes, as they went out
  Read_Reach Reach = Read_Reach::Medium;  // where its reads came from
};

// Drops the flushed file F from memory, then reads all of it back and compares it with the Length
// bytes at Offset of Source; the status line shows it as the section's check. Not the same when
// F is shorter or longer than Length, a read fails, or a chunk came back with other bytes; no
// failure is left in InOutRes. A digest or a source that cannot be read ends the run.
Read_Back_Result Read_Back(Span_File& F, int64_t Length, const Span_File& Source, int64_t Offset,
                           Section_Progress& Progress);

// Drops the flushed file F from memory, then reads all of it back and compares the digest of what
// came back with Expected, the status line showing it as the check. Not the same as Read_Back
// says; a digest that cannot be had ends the run.
Read_Back_Result Read_Back_Digest(Span_File& F, int64_t Length, const Sha256_Digest& Expected,
                                  Section_Progress& Progress);
