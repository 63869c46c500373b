// Recovery despanning: what a join skipped or found damaged, rebuilt in its place in the target
// from the set's recovery sections once all the sections are met.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "platform/sha256.h"
#include "transfer/join_state.h"

// Whether recovery section Number, in the drive where section Asked was looked for, comes after
// all the set's sections, so that the rebuilding begins. False, with one line that says why, for
// one that cannot be read, is of another set or does not fit the sections joined, or comes before
// section Asked: the section is then asked for again.
bool Recovery_Comes_After(const Join_State& J, int Number, uint16_t Asked);

// Rebuilds in Target every section of the set that J has not joined as its check file names it,
// from the set's recovery sections, asked for one by one (In_Drive, when not 0, is in the drive
// already): each recovery chunk is checked against the digest the recovery sections carry, each
// rebuilt section against its own, and Whole is brought to the whole target as its medium gives
// it back. True, with J as for a join that met every section whole, once every section is in
// place; false after one line that says what is lost, or when the user stopped (Stop).
bool Rebuild_From_Recovery(Span_File& Target, Join_State& J, Sha256& Whole, int In_Drive,
                           bool& Stop);
