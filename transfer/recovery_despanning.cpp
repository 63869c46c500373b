// Recovery despanning.
//
// The set's sections are columns of rows, each padded with zeros to the longest; recovery column q
// holds, in each row, the sum of the row's bytes times column q's coefficients (over GF(2^8)). A
// row with E lost bytes needs E recovery columns: each gives the sum of the lost bytes times its
// coefficients, once the known bytes' share is taken off, and the E sums solve for the E bytes.
// The recovery disks come one at a time, so the sums that wait for the next disk are kept in the
// places of the lost bytes themselves, in the target: nothing else is written on the host.
#include "transfer/recovery_despanning.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/erasure_code.h"
#include "platform/io_check.h"
#include "platform/page_cache.h"
#include "platform/say.h"
#include "sections/check_files.h"
#include "sections/recovery_record.h"
#include "sections/recovery_sequence.h"
#include "sections/span_names.h"
#include "transfer/digests.h"
#include "transfer/parity.h"
#include "transfer/progress.h"

namespace {

bool Same_Identity(const Join_State& J, const Recovery_Record& R) {
  return !J.In_Set || (std::equal(R.Set, R.Set + sizeof R.Set, J.Set.Set) &&
                       R.Source_Size == J.Set.Source_Size && R.Source_Name == J.Set.Source_Name &&
                       R.Count == J.Set.Recovery_Count);
}

// Every section the join placed is where the recovery record has it, as long, with its digest.
bool Fits_Sections(const Join_State& J, const Recovery_Record& R) {
  for (const Met_Section& M : J.Met) {
    if (M.Number == 0) continue;  // what a join going on took from its target as it was
    if (M.Number > R.Sections.size()) {
      if (M.As == Met_As::Skipped) continue;  // a number skipped past the set's last
      return false;
    }
    const Recovered_Section& S = R.Sections[M.Number - 1];
    if ((M.Offset >= 0 && M.Offset != S.Offset) || (M.Length >= 0 && M.Length != S.Length) ||
        (M.Checked && !(M.Sha == S.Sha)))
      return false;
  }
  return true;
}

// The names of the sections numbered in Numbers, for one line: "VORN2.SUB and VORN3.SUB".
std::string Names_Of(const std::vector<int>& Numbers) {
  std::string Names;
  for (size_t I = 0; I < Numbers.size(); ++I) {
    if (I > 0) Names += I + 1 == Numbers.size() ? " and " : ", ";
    Names += Section_Entry(static_cast<uint16_t>(Numbers[I]));
  }
  return Names;
}

// Rows of one chunk that the same sections cover, and the lost bytes among them.
struct Lost_Rows {
  int64_t From = 0, To = 0;  // rows
  std::vector<int> Lost;     // sections (0 on) whose bytes here are lost
  int Got = 0;               // sums taken so far, kept in the places of Lost[0 .. Got-1]
  int Used[Most_Recovery_Sections] = {};  // the recovery columns they came from
};

// What the rebuilding works with: the set's layout and chunk digests, and the target.
struct Rebuild {
  Span_File& Target;
  Join_State& J;
  Recovery_Record Layout;
  Set_Layout Set;
  std::vector<Sha256_Digest> Table;
  std::vector<Lost_Rows> Lost;
  std::vector<unsigned char> Rows;   // blocks of rows: the known columns, the sums, the results
  std::vector<unsigned char> Chunk;  // one recovery chunk, checked before it is used
  std::vector<unsigned char> Tables;
};

int64_t Block_Of(int Columns) {
  int64_t Block = int64_t{256} * 1024;
  while (Block > 4096 && Block * Columns > (4 << 20)) Block /= 2;
  return Block;
}

void Read_Target(Rebuild& B, unsigned char* Into, int64_t N, int64_t At) {
  const size_t Got = ReadAt(B.Target, Into, static_cast<size_t>(N), At);
  CheckIO();
  if (static_cast<int64_t>(Got) < N) std::fill(Into + Got, Into + N, 0);
}

void Write_Target(Rebuild& B, const unsigned char* From, int64_t N, int64_t At) {
  Seek(B.Target, At);
  CheckIO();
  WriteExact(B.Target, From, static_cast<size_t>(N));
  CheckIO();
}

bool Digest_Matches(const unsigned char* Bytes, int64_t N, const Sha256_Digest& Want) {
  Sha256 H;
  Sha256_Digest D;
  if (!Sha256_Start(H) || !Sha256_Add(H, Bytes, static_cast<size_t>(N)) || !Sha256_Finish(H, D)) {
    InOutRes = Error_No_Digest;
    CheckIO();
  }
  return D == Want;
}

// Which chunks of each section are lost: all of a skipped one's and of one never met; those of a
// damaged or unchecked one whose bytes in the target are not what their digest names.
std::vector<std::vector<bool>> Find_Lost_Chunks(Rebuild& B) {
  const auto K = static_cast<int>(B.Set.Sections.size());
  std::vector<std::vector<bool>> Lost(static_cast<size_t>(K));
  for (int I = 0; I < K; ++I) {
    const Recovered_Section& S = B.Set.Sections[static_cast<size_t>(I)];
    const int64_t Chunks = Chunk_Count(S.Length);
    const Met_Section* Met = nullptr;
    for (const Met_Section& M : B.J.Met)
      if (M.Number == I + 1) Met = &M;
    const bool All_Lost = Met == nullptr || Met->As == Met_As::Skipped;
    const bool Whole = Met != nullptr && Met->As == Met_As::Joined && Met->Checked;
    Lost[static_cast<size_t>(I)].assign(static_cast<size_t>(Chunks), All_Lost);
    if (All_Lost || Whole) continue;
    for (int64_t C = 0; C < Chunks; ++C) {
      const int64_t N = std::min(Recovery_Chunk, S.Length - C * Recovery_Chunk);
      Read_Target(B, B.Chunk.data(), N, S.Offset + C * Recovery_Chunk);
      Lost[static_cast<size_t>(I)][static_cast<size_t>(C)] = !Digest_Matches(
          B.Chunk.data(), N, B.Table[static_cast<size_t>(Section_Chunk_Index(B.Set, I) + C)]);
    }
  }
  return Lost;
}

// The rows of each chunk cut where a section ends, each piece with its lost bytes.
void Plan_Rows(Rebuild& B, const std::vector<std::vector<bool>>& Lost_Chunks) {
  const int64_t Length = B.Set.Length;
  for (int64_t Start = 0; Start < Length; Start += Recovery_Chunk) {
    const int64_t End = std::min(Start + Recovery_Chunk, Length);
    std::vector<int64_t> Cuts = {Start, End};
    for (const Recovered_Section& S : B.Set.Sections)
      if (S.Length > Start && S.Length < End) Cuts.push_back(S.Length);
    std::sort(Cuts.begin(), Cuts.end());
    Cuts.erase(std::unique(Cuts.begin(), Cuts.end()), Cuts.end());
    for (size_t P = 0; P + 1 < Cuts.size(); ++P) {
      Lost_Rows R;
      R.From = Cuts[P];
      R.To = Cuts[P + 1];
      for (size_t I = 0; I < B.Set.Sections.size(); ++I)
        if (B.Set.Sections[I].Length >= R.To &&
            Lost_Chunks[I][static_cast<size_t>(Start / Recovery_Chunk)])
          R.Lost.push_back(static_cast<int>(I));
      if (!R.Lost.empty()) B.Lost.push_back(R);
    }
  }
}

// Adds recovery column Q, open in Parity, to every piece of rows still short of sums: the chunks
// of it that read back as their digests name them.
void Apply_Column(Rebuild& B, Span_File& Parity, int Q) {
  const auto K = static_cast<int>(B.Set.Sections.size());
  const int M = B.Set.Count;
  const int64_t Block = Block_Of(K + 2 * M);
  unsigned char* Known = B.Rows.data();
  unsigned char* Sums = Known + K * Block;
  unsigned char* Found = Sums + M * Block;
  Section_Progress Progress;
  Progress_Begin(Progress, B.Set.Length, false);
  int64_t Chunk_Start = -1;
  bool Chunk_Good = false;
  for (Lost_Rows& R : B.Lost) {
    const auto E = static_cast<int>(R.Lost.size());
    if (R.Got >= E) continue;
    const int64_t Start = R.From / Recovery_Chunk * Recovery_Chunk;
    if (Start != Chunk_Start) {
      Chunk_Start = Start;
      const int64_t N = std::min(Recovery_Chunk, B.Set.Length - Start);
      uint16_t Error = Error_None;
      const size_t Got =
          Read_At_Apart(Parity, B.Chunk.data(), static_cast<size_t>(N), Start, Error);
      Chunk_Good =
          Error == Error_None && static_cast<int64_t>(Got) == N &&
          Digest_Matches(
              B.Chunk.data(), N,
              B.Table[static_cast<size_t>(Column_Chunk_Index(B.Set, Q) + Start / Recovery_Chunk)]);
      Progress_At(Progress, Start + N, Clock_Ms());
      Check_Break();
    }
    if (!Chunk_Good) continue;
    R.Used[R.Got] = Q;
    const bool Solves = R.Got + 1 == E;
    for (int64_t At = R.From; At < R.To; At += Block) {
      const int64_t N = std::min(Block, R.To - At);
      // This column's sum of the lost bytes: its parity, less the known bytes' share.
      std::vector<const uint8_t*> In = {B.Chunk.data() + (At - Start)};
      std::vector<uint8_t> Coef = {1};
      for (int I = 0, Slot = 0; I < K; ++I) {
        const Recovered_Section& S = B.Set.Sections[static_cast<size_t>(I)];
        if (S.Length < R.To || std::find(R.Lost.begin(), R.Lost.end(), I) != R.Lost.end()) continue;
        unsigned char* Into = Known + Slot++ * Block;
        Read_Target(B, Into, N, S.Offset + At);
        In.push_back(Into);
        Coef.push_back(Parity_Coefficient(K, M, Q, I));
      }
      uint8_t* Sum[] = {Sums + R.Got * Block};
      Combine(static_cast<size_t>(N), static_cast<int>(In.size()), In.data(), 1, Sum, Coef.data(),
              B.Tables.data());
      if (!Solves) {
        // Kept where the next lost byte of the row goes, until the disk that solves the row.
        Write_Target(B, Sum[0], N, B.Set.Sections[static_cast<size_t>(R.Lost[R.Got])].Offset + At);
        continue;
      }
      std::vector<const uint8_t*> Sum_In;
      std::vector<uint8_t*> Out;
      for (int S = 0; S < E; ++S) {
        if (S < R.Got)
          Read_Target(B, Sums + S * Block, N,
                      B.Set.Sections[static_cast<size_t>(R.Lost[S])].Offset + At);
        Sum_In.push_back(Sums + S * Block);
        Out.push_back(Found + S * Block);
      }
      std::vector<uint8_t> Matrix, Inverse(static_cast<size_t>(E * E));
      for (int Row = 0; Row < E; ++Row)
        for (int Col = 0; Col < E; ++Col)
          Matrix.push_back(Parity_Coefficient(K, M, R.Used[Row], R.Lost[Col]));
      if (!Invert_Matrix(Matrix.data(), Inverse.data(), E)) {
        InOutRes = Error_Range_Check;  // the code's own columns always solve
        CheckIO();
      }
      Combine(static_cast<size_t>(N), E, Sum_In.data(), E, Out.data(), Inverse.data(),
              B.Tables.data());
      for (int S = 0; S < E; ++S)
        Write_Target(B, Out[static_cast<size_t>(S)], N,
                     B.Set.Sections[static_cast<size_t>(R.Lost[S])].Offset + At);
    }
    ++R.Got;
  }
  Progress_End(Progress);
}

// Reads the set's layout and chunk digests from the recovery section open in Parity, whose record
// is R: true once the digest table is what the record names.
bool Take_Layout(Rebuild& B, Span_File& Parity, const Recovery_Record& R) {
  B.Layout = R;
  B.Set = {R.Sections, R.Count, R.Length};
  B.Table.assign(static_cast<size_t>(R.Digests_Length / 32), Sha256_Digest{});
  uint16_t Error = Error_None;
  const size_t Got =
      Read_At_Apart(Parity, B.Table.data(), static_cast<size_t>(R.Digests_Length), R.Length, Error);
  if (Error != Error_None || static_cast<int64_t>(Got) != R.Digests_Length ||
      !Digest_Matches(reinterpret_cast<const unsigned char*>(B.Table.data()), R.Digests_Length,
                      R.Digests_Sha))
    return false;
  const auto K = static_cast<int>(R.Sections.size());
  B.Rows.assign(static_cast<size_t>((K + 2 * R.Count) * Block_Of(K + 2 * R.Count)), 0);
  B.Chunk.assign(static_cast<size_t>(Recovery_Chunk), 0);
  B.Tables.assign(Combine_Table_Size(K + 1, Most_Recovery_Sections), 0);
  return true;
}

}  // namespace

bool Recovery_Comes_After(const Join_State& J, int Number, uint16_t Asked) {
  Recovery_Record R;
  const Check_Found Found = Read_Recovery_Check_File(Number, R);
  if (Found != Check_Found::Record) {
    Say({Recovery_Entry(Number), " cannot be used: its check file is ",
         Found == Check_Found::None ? "missing." : "unreadable."});
    return false;
  }
  if (!Same_Identity(J, R)) {
    Say({"The disk holds recovery section ", R.Number, " of ", R.Source_Name,
         " from another split."});
    return false;
  }
  if (!Fits_Sections(J, R)) {
    Say({"The disk holds recovery section ", R.Number, " of ", R.Source_Name,
         ", which does not fit the sections joined."});
    return false;
  }
  if (Asked <= R.Sections.size()) {
    Say({"The disk holds recovery section ", R.Number, " of ", R.Source_Name, ", not section ",
         Asked, "."});
    return false;
  }
  return true;
}

bool Rebuild_From_Recovery(Span_File& Target, Join_State& J, Sha256& Whole, int In_Drive,
                           bool& Stop) {
  Rebuild B{Target, J, {}, {}, {}, {}, {}, {}, {}};
  const int Count = J.In_Set ? J.Set.Recovery_Count : Most_Recovery_Sections;
  std::vector<bool> Tried(static_cast<size_t>(Most_Recovery_Sections) + 1, false);
  bool Have_Layout = false;
  auto Next_Untried = [&] {
    const int Last = Have_Layout ? B.Set.Count : Count;
    for (int Q = 1; Q <= Last; ++Q)
      if (!Tried[static_cast<size_t>(Q)]) return Q;
    return 0;
  };
  auto Unsolved = [&] {
    for (const Lost_Rows& R : B.Lost)
      if (R.Got < static_cast<int>(R.Lost.size())) return true;
    return false;
  };
  // The recovery sections in turn, the one in the drive first: each that can be used is read
  // once, until nothing is left to rebuild. One that cannot be used is asked for again.
  int Q = In_Drive != 0 ? In_Drive : 1;
  bool In_The_Drive = In_Drive != 0;
  // The disk in the drive holds a recovery file that cannot be used: it is asked for anew, not
  // opened again.
  bool Turned_Down = false;
  while (Q != 0) {
    Span_File Parity;
    if (!In_The_Drive) {
      bool Skipped = false;
      const int Shown_Count = Have_Layout ? B.Set.Count : Count;
      Tried[static_cast<size_t>(Q)] = true;
      const bool Others = Next_Untried() != 0;
      Tried[static_cast<size_t>(Q)] = false;
      Get_Recovery_File(Parity, Q, Shown_Count, Others, Turned_Down, Stop, Skipped);
      Turned_Down = false;
      if (Stop) {
        Say({"Joining stopped: what is missing of ", J.In_Set ? J.Set.Source_Name : Source_Name,
             " is not rebuilt."});
        return false;
      }
      if (Skipped) {
        Tried[static_cast<size_t>(Q)] = true;
        Q = Next_Untried();
        continue;
      }
    } else if (OpenFile(Parity, Recovery_Filename(Q), Name_Use::Section) != Error_None) {
      In_The_Drive = false;
      continue;
    }
    In_The_Drive = false;
    Recovery_Record R;
    const bool Readable = Read_Recovery_Check_File(Q, R) == Check_Found::Record && R.Number == Q;
    const bool Usable = Readable && Same_Identity(J, R) && Fits_Sections(J, R) &&
                        (!Have_Layout || (R.Digests_Sha == B.Layout.Digests_Sha &&
                                          R.Source_Sha == B.Layout.Source_Sha));
    if (!Usable) {
      Say({"The disk holds no recovery section ", Q, " of this set."});
      Close_Keeping_Error(Parity);
      Turned_Down = true;
      continue;
    }
    Tried[static_cast<size_t>(Q)] = true;
    if (!Have_Layout) {
      if (!Take_Layout(B, Parity, R)) {
        Say({Recovery_Entry(Q),
             " is damaged: its chunk digests are not those its check file "
             "names."});
        Close_Keeping_Error(Parity);
        Q = Next_Untried();
        continue;
      }
      Have_Layout = true;
      Plan_Rows(B, Find_Lost_Chunks(B));
    }
    Say({"Rebuilding from recovery section ", Q, " of ", B.Set.Count, "."});
    Apply_Column(B, Parity, Q - 1);
    Close_Keeping_Error(Parity);
    if (!Unsolved()) break;
    Q = Next_Untried();
  }
  if (!Have_Layout || Unsolved()) {
    std::vector<int> Numbers;
    for (const Lost_Rows& R : B.Lost)
      if (R.Got < static_cast<int>(R.Lost.size()))
        for (int I : R.Lost)
          if (std::find(Numbers.begin(), Numbers.end(), I + 1) == Numbers.end())
            Numbers.push_back(I + 1);
    std::sort(Numbers.begin(), Numbers.end());
    if (!Have_Layout)
      Say(
          {"Joining stopped: no recovery section of the set could be read, so nothing missing "
           "can be rebuilt."});
    else
      Say({"Joining stopped: ", Names_Of(Numbers),
           Numbers.size() == 1 ? " cannot be rebuilt: more of it is lost"
                               : " cannot be rebuilt: more of them is lost",
           " at one place than the recovery sections at hand mend."});
    return false;
  }
  // Each section as it now reads back from the target's medium, then the whole file.
  FlushFile(Target);
  CheckIO();
  Drop_From_Memory(Target, J.Whole_To, B.Layout.Source_Size);
  const auto K = static_cast<int>(B.Set.Sections.size());
  for (int I = 0; I < K; ++I) {
    bool Rebuilt = false;
    for (const Lost_Rows& R : B.Lost)
      Rebuilt = Rebuilt || std::find(R.Lost.begin(), R.Lost.end(), I) != R.Lost.end();
    if (!Rebuilt) continue;
    const Recovered_Section& S = B.Set.Sections[static_cast<size_t>(I)];
    Sha256 Back;
    Sha256_Digest Got;
    if (!Sha256_Start(Back)) InOutRes = Error_No_Digest;
    CheckIO();
    Hash_File_Range(Target, S.Offset, S.Length, &Back);
    Finish_Digests();
    Finish_Digest(Back, Got);
    if (!(Got == S.Sha)) {
      Say({"Joining stopped: ", Section_Entry(static_cast<uint16_t>(I + 1)),
           " could not be rebuilt: its bytes are not those its digest names."});
      return false;
    }
  }
  Hash_File_Range(Target, J.Whole_To, B.Layout.Source_Size - J.Whole_To, &Whole);
  Finish_Digests();
  // The join is now as one that met every section whole.
  if (!J.In_Set) {
    J.In_Set = true;
    std::copy(B.Layout.Set, B.Layout.Set + sizeof B.Layout.Set, J.Set.Set);
    J.Set.Source_Name = B.Layout.Source_Name;
    J.Set.Source_Size = B.Layout.Source_Size;
    J.Set.Recovery_Count = B.Layout.Count;
  }
  J.Met.clear();
  J.Joined = B.Layout.Source_Size;
  J.Place_Known = true;
  J.Have_Source_Sha = true;
  J.Source_Sha = B.Layout.Source_Sha;
  return true;
}
