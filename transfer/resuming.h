// Resuming: where an earlier split stopped, and where a section of a set lies, as the check files
// on the disk in the drive tell it, with the source checked to be what the set was made of.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "platform/sha256.h"
#include "sections/check_record.h"

// Splitting with --resume: the last section that an earlier split of Source wrote whole, on the
// disk in the drive (the highest number there with a record of this source), once Source is
// checked to be what it was (its name, its size, that section's bytes). Record then names the set
// and that section, Span_No is its number, Whole the digest of the source up to its end, Source
// stands just after it and Source_Left is what is left. False, after one line that says why, when
// the disk holds no record of this source, or one of another set, or the source has changed.
bool Find_Resume_Point(Span_File& Source, Check_Record& Record, Sha256& Whole,
                       int64_t& Source_Left);

// Splitting with --section N: the place of section Number of the set the disk in the drive holds
// (its own check file, a recovery section's, or the check files of the sections on both sides of
// it, for which another disk may be asked for), checked against Source: the source's bytes up to
// the section's end, or the next one's, must be those the digests at hand name. Record is then the
// section's record as its split wrote it (its set, number, place, digest, and the source's digest
// up to its end, or the whole source's for the last). False, after one line that says why, when
// the place cannot be learned, the disk holds another file's split, the source is another or has
// changed, or the user stopped (Stop).
bool Find_Section_Place(Span_File& Source, uint16_t Number, Check_Record& Record, bool& Stop);
