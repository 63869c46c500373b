// Block transfer: the one copy loop, through which every byte of a section passes.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "platform/sha256.h"
#include "state/program_state.h"
#include "transfer/progress.h"

// What a write does when the target's medium is full.
enum class When_Full {
  Ends_Run,      // the fatal report, error 101
  Ends_Section,  // the copy stops where the medium ended
};

// Check sums of the bytes a copy wrote and of the target as it read back from its medium: where
// they differ, the medium did not give back what went out to it.
struct Copy_Sums {
  uint64_t Written = 0;
  uint64_t Back = 0;
};

// The digests a copy keeps. Section and Whole (either may be left out, null) are taken of the very
// bytes written to the target. Where Sums is set, the target is read back behind the copy, each
// step once it is on its medium and dropped from memory, for the check sums.
struct Copy_Digests {
  Sha256* Section = nullptr;
  Sha256* Whole = nullptr;
  Copy_Sums* Sums = nullptr;
};

// Copies the next Length bytes of Source to Target, a part at a time, with the status line of a
// long copy, or ends the run through the fatal report. What is written is pushed to the medium
// behind the copy (Write_Behind), in steps kept so that waiting for one takes about a tenth of a
// second, and the copy ends once all of it is on the medium. A source that ends early gives 100,
// with nothing of the short block written. Gives the bytes the target took: Length, or fewer only
// under Ends_Section; the source stands just after the last byte taken. Every digest is complete
// on return. A pending Ctrl-Break is acted on after every part.
int64_t Copy_Run(Span_File& Source, Span_File& Target, int64_t Length, When_Full On_Full,
                 const Copy_Digests& Digests, Section_Progress& Progress);

// Bytes that are made rather than read: Make fills Part with the Want bytes at Offset from the
// start of what it makes and gives Want (a failure of its own ends the run).
struct Byte_Maker {
  size_t (*Make)(void* Arg, unsigned char* Part, int64_t Offset, int64_t Want) = nullptr;
  void* Arg = nullptr;
};

// Copies Length bytes that Maker makes to Target as Copy_Run copies a file's.
int64_t Copy_Made(const Byte_Maker& Maker, Span_File& Target, int64_t Length, When_Full On_Full,
                  const Copy_Digests& Digests, Section_Progress& Progress);
