// Recovery records: the text of a recovery section's check file (VORNR1.SUM, ...). For sha256sum -c
// it gives the recovery section's digest; for a join it gives the whole set's layout, each
// section's digest, and where in the recovery section the digests of every chunk are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sha256.h"

// Recovery sections a split may write, at most.
constexpr int Most_Recovery_Sections = 8;
// The bytes each chunk digest covers: a section's chunk, or a recovery section's.
constexpr int64_t Recovery_Chunk = 1 << 20;

// A section as a recovery record names it.
struct Recovered_Section {
  int64_t Offset = 0;  // where in the source it begins
  int64_t Length = 0;  // its bytes
  Sha256_Digest Sha;   // of its bytes
};

// What a recovery section's check file says.
struct Recovery_Record {
  uint8_t Set[16] = {};                     // the split's identity, as its sections' records say
  std::string Source_Name;                  // the source's last component, as shown
  int64_t Source_Size = 0;                  // bytes of the whole source
  Sha256_Digest Source_Sha;                 // of the whole source
  int Number = 0;                           // this recovery section's number, 1 to Count
  int Count = 0;                            // the set's recovery sections
  int64_t Length = 0;                       // its parity bytes: as many as the longest section's
  std::vector<Recovered_Section> Sections;  // sections 1, 2, ... in order
  int64_t Digests_Length = 0;  // bytes of the chunk digest table that follows the parity
  Sha256_Digest Digests_Sha;   // of that table
  Sha256_Digest File_Sha;      // of the whole recovery section file: parity, then table
  std::string Entry;           // the recovery section file's name in its folder
};

// The name of recovery section Number without a prefix: "VORNR1.SUB", and its check file's.
std::string Recovery_Entry(int Number);
std::string Recovery_Check_Entry(int Number);

// The chunk digests of Length bytes: one per Recovery_Chunk bytes or part of it.
int64_t Chunk_Count(int64_t Length);

// The bytes of the chunk digest table of a set: the chunks of each section, then those of each
// recovery section of Parity_Length bytes, 32 bytes each.
int64_t Digest_Table_Length(const std::vector<Recovered_Section>& Sections, int Count,
                            int64_t Parity_Length);

// The bytes a section before the last leaves free on a disk of Disk_Bytes, in a split of a source
// of Source_Size with Count recovery sections (none: 0): what a recovery section holds beyond the
// longest section's bytes (the chunk digest table, a check file longer than a section's) with a
// cluster to spare, so that a disk like the section's takes a recovery section.
int64_t Recovery_Room(int64_t Source_Size, int64_t Disk_Bytes, int Count);

// The text of the record; its size depends only on its numbers and names, not on its digests.
//   # VORN recovery file 1
//   # set 6f1c0e...
//   # source big.iso
//   # source size 314572800
//   # source sha256 9f86d0...
//   # recovery 1 of 2 length 104857600 chunk 1048576
//   # section 1 offset 0 length 104857600 sha256 2c26b4...     (one line per section)
//   # digests length 12928 sha256 ab01...
//   5e8848...  VORNR1.SUB
std::string Format_Recovery_Record(const Recovery_Record& R);

// Reads the text of a recovery check file, strictly: exactly as Format_Recovery_Record writes it,
// its sections laid end to end over the whole source, its length the longest section's, its
// table as long as the set's chunks need, and a plain name; false, R unchanged, for any other.
bool Parse_Recovery_Record(std::string_view Text, Recovery_Record& R);
