// Block transfer: the two copying steps through which every byte passes.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "state/program_state.h"

// What a write does when the target's medium is full.
enum class When_Full {
  Ends_Run,      // the fatal report, error 101
  Ends_Section,  // the copy stops where the medium ended; the source is set
                 // back to just after the last byte the target took
};

// Copies the next Block_Size bytes of Source to Target through Buffer, one
// read then one write, or ends the run through the fatal report. Gives the
// bytes the target took: Block_Size, or fewer only under Ends_Section.
int64_t Transfer_Block(Span_File& Source, Span_File& Target, Buf_Type& Buffer,
                       When_Full On_Full = When_Full::Ends_Run);

// Copies the next Num_Elements (0 to Block_Size) bytes the same way; does
// nothing at all for 0. A count outside that range ends the run with error
// 201 before any byte moves. Gives the bytes the target took.
int64_t Pad_Remainder(Span_File& Source, Span_File& Target, Buf_Type& Buffer, int64_t Num_Elements,
                      When_Full On_Full = When_Full::Ends_Run);
