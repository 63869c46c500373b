// Block transfer: the copying steps through which every byte of a section passes.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "state/program_state.h"
#include "transfer/digests.h"

// What a write does when the target's medium is full.
enum class When_Full {
  Ends_Run,      // the fatal report, error 101
  Ends_Section,  // the copy stops where the medium ended
};

// Copies the next Length bytes of Source to Target, as whole blocks and then one partial block,
// with the status line of a long copy, or ends the run through the fatal report. The whole blocks
// move inside the kernel in steps of up to 32 MiB, each pushed to the medium behind the copy
// (Write_Behind), the step kept so that waiting for one takes about a tenth of a second; where the
// kernel cannot move data between the two files they go block by block through Buffer. A source
// that ends early gives 100 with nothing of the short block written. Gives the bytes the target
// took: Length, or fewer only under Ends_Section, when the source is set back to just after the
// last byte taken. The bytes the target took are added to Digests, in order, as they are copied.
// A pending Ctrl-Break is acted on after every step.
int64_t Copy_Run(Span_File& Source, Span_File& Target, Buf_Type& Buffer, int64_t Length,
                 When_Full On_Full, const Copy_Digests& Digests);

// Copies the next Block_Size bytes of Source to Target through Buffer, one read then one write, or
// ends the run through the fatal report. Gives the bytes the target took: Block_Size, or fewer only
// under Ends_Section (Source then stands past the bytes the target refused).
int64_t Transfer_Block(Span_File& Source, Span_File& Target, Buf_Type& Buffer,
                       When_Full On_Full = When_Full::Ends_Run);

// Copies the next Num_Elements (0 to Block_Size) bytes the same way; does nothing at all for 0. A
// count outside that range ends the run with error 201 before any byte moves.
int64_t Pad_Remainder(Span_File& Source, Span_File& Target, Buf_Type& Buffer, int64_t Num_Elements,
                      When_Full On_Full = When_Full::Ends_Run);
