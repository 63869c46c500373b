// Digests of what a run copies: the bytes of a file's ranges added to SHA-256 digests by worker
// threads while the copy goes on, and a section read back from its medium and checked, a chunk at
// a time on all of them.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "platform/sha256.h"

// The digests a copy adds its bytes to, in order: the section's and the whole source's, either
// of which may be left out (null); and, for a section to be read back, the digests of its
// chunks.
struct Copy_Digests {
  Sha256* Section = nullptr;
  Sha256* Whole = nullptr;
  bool Chunks = false;
};

// Starts the worker threads, each with its buffer, before any copy. Where none can be made, each
// range is added on the main thread as it is handed over.
void Start_Digest_Workers();

// A copy of up to Length bytes that keeps chunk digests begins: they start anew.
void Begin_Chunks(int64_t Length);

// Hands the Length bytes at Offset of F to the digests: a thread for each reads them again from F
// (from the page cache, where they have just been copied) and adds them, in the order they were
// handed over. Waits only while the threads lag several ranges behind. Until Finish_Digests
// returns, the digests are the threads', and F must stay open. A read that fails, or finds F
// ended before the range (error 100: F shrank), ends the run through the fatal report: in the
// next Check_Digests or Finish_Digests.
void Add_Range(const Span_File& F, int64_t Offset, int64_t Length, const Copy_Digests& Digests);

// Ends the run through the fatal report if a read of the ranges handed over has failed so far.
void Check_Digests();

// Waits until every range handed over is in its digests; a read that failed ends the run here.
void Finish_Digests();

// Reads the whole of the flushed file F back from its medium, its pages dropped from memory
// first, and checks each chunk against the chunk digests of the copy just finished, the chunks
// shared among the threads. False when it cannot be read whole (it is shorter or longer than
// Length, or a read fails) or a chunk came back with other bytes; the failure is not left in
// InOutRes.
bool Read_Back(Span_File& F, int64_t Length);
