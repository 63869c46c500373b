// Check records: the text of the check file (VORNn.SUM) beside each section file. It is a check
// file for sha256sum -c; its comment lines say which section of which split the section is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sha256.h"

// What a check file says of its section.
struct Check_Record {
  uint8_t Set[16] = {};       // the split's identity, the same in every record of its sections
  std::string Source_Name;    // the source's last component, as the transcript shows names
  int64_t Source_Size = 0;    // bytes of the whole source
  uint16_t Number = 0;        // the section's number, 1 to 65535
  int64_t Offset = 0;         // where in the source the section begins
  int64_t Length = 0;         // the section's bytes
  Sha256_Digest Section_Sha;  // of the section's bytes
  Sha256_Digest Source_Sha;   // of the whole source; only in the last section's record, the one
                              // that reaches the source's end
  std::string Entry;          // the section file's name in its folder, as sha256sum checks it
  int Recovery_Count = 0;     // the set's recovery sections; 0 for a set without them
  bool Has_So_Far = false;    // a section before the last: the record gives So_Far_Sha
  Sha256_Digest So_Far_Sha;   // of the source from its first byte to the section's end
};

// The size of every record for the section file named Entry (VORN2.SUB) of a source shown as
// Source_Name, whatever numbers and digests it holds and whether or not it is the last: so its
// file is made at this size before the section is measured, and written in place afterwards.
size_t Check_Record_Size(std::string_view Source_Name, std::string_view Entry,
                         int Recovery_Count = 0);

// The text of the record, exactly Check_Record_Size(R.Source_Name, R.Entry) bytes:
//   # VORN check file 1
//   # set 6f1c0e...
//   # source big.iso
//   # source size 314572800
//   # recovery sections 2              (a set with recovery sections only)
//   # section 2 offset 104857600 length 104857600
//   # source sha256 9f86d0...          (the last section's record only)
//   # so far sha256 5e8848...          (a record before the last: the source up to here)
//   #                                  (blanks to the record's size)
//   2c26b4...  VORN2.SUB
std::string Format_Check_Record(const Check_Record& R);

// Reads the text of a check file as a record, strictly: it must be a record exactly as
// Format_Check_Record writes it, with its numbers in range (the section inside the source) and a
// plain name for its section file. False, with R unchanged, for any other text.
bool Parse_Check_Record(std::string_view Text, Check_Record& R);

// Whether R is a record of the split that Set is a record of: its identity, and its source's name
// and size.
bool Of_Same_Split(const Check_Record& R, const Check_Record& Set);
