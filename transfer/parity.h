// Parity of a set: its sections laid side by side as columns, each padded with zeros to the
// longest, and the recovery columns made of each row of them; read, a range of rows at a time,
// from the source the sections were copied from.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/files.h"
#include "platform/sha256.h"
#include "sections/recovery_record.h"
#include "transfer/progress.h"

// The set as its recovery columns see it.
struct Set_Layout {
  std::vector<Recovered_Section> Sections;  // in order, laid end to end over the source
  int Count = 0;                            // recovery columns
  int64_t Length = 0;                       // rows: the longest section's bytes
};

// The first chunk digest of section I (0 on), and of recovery column Q (0 on), in the table that
// follows each recovery column: every section's chunk digests, then every column's.
int64_t Section_Chunk_Index(const Set_Layout& L, int I);
int64_t Column_Chunk_Index(const Set_Layout& L, int Q);

// Reads every section from Source once and takes the digests of all their chunks and of all the
// recovery columns' chunks, in the table's order, into Table; each section's whole digest is
// compared with its own on the way. Gives 0, or the number of the first section whose bytes are
// not those its digest names any more: the source has changed since it was copied.
int Digest_Set(Span_File& Source, const Set_Layout& L, std::vector<Sha256_Digest>& Table,
               Section_Progress& Progress);

// What makes the bytes of one recovery section file: column Q's rows, then the digest table.
struct Column_Maker {
  Span_File* Source = nullptr;
  const Set_Layout* Layout = nullptr;
  int Q = 0;
  const std::vector<Sha256_Digest>* Table = nullptr;
  std::vector<unsigned char> Scratch;  // the rows of every section being combined
  std::vector<unsigned char> Tables;   // the library's tables for the combination
};

// Readies M to make recovery column Q of the layout from Source, with Table after it.
void Begin_Column(Column_Maker& M, Span_File& Source, const Set_Layout& L, int Q,
                  const std::vector<Sha256_Digest>& Table);

// The bytes of the recovery section file: its parity, then its table.
int64_t Column_File_Length(const Set_Layout& L);

// Fills Part with the Want bytes of the recovery section file at Offset; gives Want. A source
// that cannot be read ends the run through the fatal report.
size_t Make_Column_Bytes(void* Maker, unsigned char* Part, int64_t Offset, int64_t Want);
