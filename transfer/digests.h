// Digests of what a run copies: each part of a copy is hashed, on worker threads, from the very
// buffer that was written, and a range of a file from that file as it reads back.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/files.h"
#include "platform/sha256.h"
#include "transfer/worker_queue.h"

// A copy moves its bytes a part at a time through buffers that the digest threads hash from.
constexpr int64_t Copy_Part = int64_t{128} * 1024;

// Starts the digest threads before any copy; the digests begin to be usable.
void Start_Digests();

// The next part buffer of Copy_Part bytes to fill, once the digests of what it last held are
// taken (waited for, Ctrl-C acted on).
unsigned char* Next_Part();

// Adds the first N bytes of the part just filled (the last Next_Part) to Section and to Whole,
// and to the check sum Sum, any of which may be left out (null), on threads beside the copy, each
// in the order handed over. Sum must stay in place until Finish_Digests.
void Hash_Part(int64_t N, Sha256* Section, Sha256* Whole, uint64_t* Sum = nullptr);

// Adds the N bytes at Offset of F, read from F again, to Into and to Also (which may be null), on
// a thread, after everything handed over before, counting them in Done_Bytes (when not null). F
// must stay open until Finish_Digests.
void Hash_File_Range(const Span_File& F, int64_t Offset, int64_t N, Sha256* Into,
                     Sha256* Also = nullptr, std::atomic<int64_t>* Done_Bytes = nullptr);

// Adds the N bytes at Offset of F, read from F again, to the check sum Sum, on a thread of its own
// beside the digests' (where there are enough), after what was handed over to it before. F must
// stay open, and Sum in place, until Finish_Digests.
void Sum_File_Range(const Span_File& F, int64_t Offset, int64_t N, uint64_t& Sum);

// Adds the N bytes at Bytes to Into and to Also (which may be null) on worker Worker (modulo those
// there are), after what that worker was handed before; once added, Into's digest goes to
// Finish_Into (when not null) and Into begins anew. The bytes must stay as they are until the
// ticket's job is done (Wait_For_Job).
Job_Ticket Hash_Bytes(int Worker, const unsigned char* Bytes, int64_t N, Sha256* Into,
                      Sha256* Also = nullptr, Sha256_Digest* Finish_Into = nullptr);

// Adds the N bytes at Offset of F, read again from F, to Into and to Also (which may be null) on
// the threads, and waits for them, the status line showing it as a check of N bytes. False when
// F cannot be read whole there; a digest that cannot be had ends the run.
bool Digest_Range(const Span_File& F, int64_t Offset, int64_t N, Sha256& Into, Sha256* Also);

// Ends the run through the fatal report if a digest has failed so far: a read that failed (or
// met the file's end early: error 100), or the library.
void End_If_A_Digest_Failed();

// Waits until everything handed over is in its digests; a failure ends the run here.
void Finish_Digests();

// The digest of H so far into D, H beginning anew, or the end of the run with error 204.
void Finish_Digest(Sha256& H, Sha256_Digest& D);

// Makes To the digest From is so far, or ends the run with error 204.
void Copy_Digest(Sha256& To, const Sha256& From);
