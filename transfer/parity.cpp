// Parity of a set, on the erasure code and the digest threads.
#include "transfer/parity.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/clock.h"
#include "platform/erasure_code.h"
#include "platform/io_check.h"
#include "transfer/digests.h"

namespace {

// Rows are combined a block at a time: every column's block is in memory at once, so a set of
// many sections takes smaller blocks. A power of two, so that a chunk is a whole number of them.
constexpr int64_t Most_Block = int64_t{256} * 1024, Least_Block = 4096;
constexpr int64_t Block_Budget = 2 << 20;  // the bytes of all columns' blocks together

int64_t Row_Block(int Columns) {
  int64_t Block = Most_Block;
  while (Block > Least_Block && Block * Columns > Block_Budget) Block /= 2;
  return Block;
}

// The bytes of section I at rows From to From + N, the rest of them zeros; a source that ends early
// or cannot be read ends the run.
void Read_Rows(Span_File& Source, const Recovered_Section& S, int64_t From, int64_t N,
               unsigned char* Into, int64_t& Had) {
  Had = std::clamp<int64_t>(S.Length - From, 0, N);
  if (Had > 0) {
    const size_t Got = ReadAt(Source, Into, static_cast<size_t>(Had), S.Offset + From);
    CheckIO();
    if (static_cast<int64_t>(Got) < Had) {
      InOutRes = Error_Read_Past_End;
      CheckIO();
    }
  }
  std::memset(Into + Had, 0, static_cast<size_t>(N - Had));
}

std::vector<uint8_t> Coefficients(const Set_Layout& L, int First_Q, int Rows) {
  const int K = static_cast<int>(L.Sections.size());
  std::vector<uint8_t> C;
  for (int Q = First_Q; Q < First_Q + Rows; ++Q)
    for (int I = 0; I < K; ++I) C.push_back(Parity_Coefficient(K, L.Count, Q, I));
  return C;
}

// The chunk that rows From to From + N fall in ends there, in a column of Length rows.
bool Ends_Chunk(int64_t From, int64_t N, int64_t Length) {
  return From + N == std::min((From / Recovery_Chunk + 1) * Recovery_Chunk, Length);
}

}  // namespace

int64_t Section_Chunk_Index(const Set_Layout& L, int I) {
  int64_t Index = 0;
  for (int J = 0; J < I; ++J) Index += Chunk_Count(L.Sections[static_cast<size_t>(J)].Length);
  return Index;
}

int64_t Column_Chunk_Index(const Set_Layout& L, int Q) {
  return Section_Chunk_Index(L, static_cast<int>(L.Sections.size())) + Q * Chunk_Count(L.Length);
}

int Digest_Set(Span_File& Source, const Set_Layout& L, std::vector<Sha256_Digest>& Table,
               Section_Progress& Progress) {
  const int K = static_cast<int>(L.Sections.size()), M = L.Count, Columns = K + M;
  const int64_t Block = Row_Block(2 * Columns);
  Table.assign(static_cast<size_t>(Column_Chunk_Index(L, M)), Sha256_Digest{});
  // Each column's chunk digest and each section's whole one; a column is hashed on a worker of
  // its own, so that its blocks are added in order.
  std::unique_ptr<Sha256[]> Chunk(new Sha256[static_cast<size_t>(Columns)]);
  std::unique_ptr<Sha256[]> Whole(new Sha256[static_cast<size_t>(K)]);
  for (int C = 0; C < Columns; ++C)
    if (!Sha256_Start(Chunk[static_cast<size_t>(C)]) ||
        (C < K && !Sha256_Start(Whole[static_cast<size_t>(C)]))) {
      InOutRes = Error_No_Digest;
      CheckIO();
    }
  // Two sets of blocks: one is read and combined while the other is hashed.
  std::vector<unsigned char> Blocks(static_cast<size_t>(2 * Columns) * static_cast<size_t>(Block));
  std::vector<Job_Ticket> Tickets(static_cast<size_t>(2 * Columns));
  const std::vector<uint8_t> Coef = Coefficients(L, 0, M);
  std::vector<unsigned char> Tables(Combine_Table_Size(K, M));
  std::vector<const uint8_t*> In(static_cast<size_t>(K));
  std::vector<uint8_t*> Out(static_cast<size_t>(M));
  for (int64_t From = 0, Round = 0; From < L.Length; From += Block, ++Round) {
    const int Set = static_cast<int>(Round % 2);
    for (int C = 0; C < Columns; ++C)
      Wait_For_Job(Tickets[static_cast<size_t>(Set) * static_cast<size_t>(Columns) +
                           static_cast<size_t>(C)]);
    auto Column = [&](int C) {
      return Blocks.data() + (static_cast<int64_t>(Set) * Columns + C) * Block;
    };
    const int64_t N = std::min(Block, L.Length - From);
    for (int I = 0; I < K; ++I) {
      const Recovered_Section& S = L.Sections[static_cast<size_t>(I)];
      int64_t Had = 0;
      Read_Rows(Source, S, From, N, Column(I), Had);
      In[static_cast<size_t>(I)] = Column(I);
      if (Had == 0) continue;
      Sha256_Digest* Done =
          Ends_Chunk(From, Had, S.Length)
              ? &Table[static_cast<size_t>(Section_Chunk_Index(L, I) + From / Recovery_Chunk)]
              : nullptr;
      Tickets[static_cast<size_t>(Set) * static_cast<size_t>(Columns) + static_cast<size_t>(I)] =
          Hash_Bytes(I, Column(I), Had, &Chunk[static_cast<size_t>(I)],
                     &Whole[static_cast<size_t>(I)], Done);
    }
    for (int Q = 0; Q < M; ++Q) Out[static_cast<size_t>(Q)] = Column(K + Q);
    Combine(static_cast<size_t>(N), K, In.data(), M, Out.data(), Coef.data(), Tables.data());
    for (int Q = 0; Q < M; ++Q) {
      Sha256_Digest* Done =
          Ends_Chunk(From, N, L.Length)
              ? &Table[static_cast<size_t>(Column_Chunk_Index(L, Q) + From / Recovery_Chunk)]
              : nullptr;
      Tickets[static_cast<size_t>(Set) * static_cast<size_t>(Columns) +
              static_cast<size_t>(K + Q)] =
          Hash_Bytes(K + Q, Column(K + Q), N,
                     &Chunk[static_cast<size_t>(K) + static_cast<size_t>(Q)], nullptr, Done);
    }
    Progress_Checked(Progress, From + N, Clock_Ms());
  }
  Finish_Digests();
  for (int I = 0; I < K; ++I) {
    Sha256_Digest D;
    Finish_Digest(Whole[static_cast<size_t>(I)], D);
    if (!(D == L.Sections[static_cast<size_t>(I)].Sha)) return I + 1;
  }
  return 0;
}

void Begin_Column(Column_Maker& M, Span_File& Source, const Set_Layout& L, int Q,
                  const std::vector<Sha256_Digest>& Table) {
  const int K = static_cast<int>(L.Sections.size());
  M.Source = &Source;
  M.Layout = &L;
  M.Q = Q;
  M.Table = &Table;
  M.Scratch.assign(static_cast<size_t>(K * Row_Block(K + 1)), 0);
  M.Tables.assign(Combine_Table_Size(K, 1), 0);
}

int64_t Column_File_Length(const Set_Layout& L) {
  return L.Length + Digest_Table_Length(L.Sections, L.Count, L.Length);
}

size_t Make_Column_Bytes(void* Maker, unsigned char* Part, int64_t Offset, int64_t Want) {
  Column_Maker& M = *static_cast<Column_Maker*>(Maker);
  const Set_Layout& L = *M.Layout;
  const int K = static_cast<int>(L.Sections.size());
  const int64_t Block = Row_Block(K + 1);
  const std::vector<uint8_t> Coef = Coefficients(L, M.Q, 1);
  std::vector<const uint8_t*> In(static_cast<size_t>(K));
  for (int64_t Done = 0; Done < Want;) {
    const int64_t At = Offset + Done;
    if (At >= L.Length) {
      // The table, after the rows.
      const auto* Bytes = reinterpret_cast<const unsigned char*>(M.Table->data());
      std::memcpy(Part + Done, Bytes + (At - L.Length), static_cast<size_t>(Want - Done));
      break;
    }
    const int64_t N = std::min({Block, L.Length - At, Want - Done});
    for (int I = 0; I < K; ++I) {
      unsigned char* Rows = M.Scratch.data() + I * Block;
      int64_t Had = 0;
      Read_Rows(*M.Source, L.Sections[static_cast<size_t>(I)], At, N, Rows, Had);
      In[static_cast<size_t>(I)] = Rows;
    }
    uint8_t* Out[] = {Part + Done};
    Combine(static_cast<size_t>(N), K, In.data(), 1, Out, Coef.data(), M.Tables.data());
    Done += N;
  }
  return static_cast<size_t>(Want);
}
