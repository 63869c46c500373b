// Recovery disks: asking for the disk that takes a recovery section of a split, and making the
// recovery section's files there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/drive_number.h"
#include "platform/files.h"

// Splitting, after the last section: asks for a new disk for recovery section Number of Count
// (Enter, or Q to stop: Stop true). Then Target is open on a new, empty recovery section file and
// Check on its check file made at Check_Size bytes, on a disk with room for Length bytes beside it
// that holds none of the set's Sections sections nor another of its recovery sections (by the
// check files there that name the split Set). A disk that cannot be
// used is told in one line (or with the disk error) and another asked for until one can.
void New_Recovery_File(Span_File& Target, Span_File& Check, int Number, int Count, int64_t Length,
                       size_t Check_Size, Drive_Number T_Disk, const uint8_t (&Set)[16],
                       int Sections, bool& Stop);

// Joining, once the sections are all met: opens recovery section Number of Count, asking for its
// disk until it opens, the user skips it (S, where Offers_Skip: Skipped true) or quits (Q: Stop
// true); F is open only when neither. Ask_First asks before the first look: the file of that name
// in the drive was turned down, and would open again at once.
void Get_Recovery_File(Span_File& F, int Number, int Count, bool Offers_Skip, bool Ask_First,
                       bool& Stop, bool& Skipped);
