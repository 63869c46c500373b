// Recovery records.
#include "sections/recovery_record.h"

#include <algorithm>

#include "platform/erasure_code.h"
#include "sections/record_text.h"
#include "state/program_state.h"

namespace {

constexpr std::string_view Heading = "# VORN recovery file 1";

// Takes the 64 hex digits at the front of Line and leaves the rest for the next Take, so a digest
// can stand in the middle of a line as well as at its end.
bool Take_Digest(std::string_view& Line, Sha256_Digest& D) {
  if (Line.size() < 64 || !Unhex(Line.substr(0, 64), D.Bytes, sizeof D.Bytes)) return false;
  Line.remove_prefix(64);
  return true;
}

}  // namespace

std::string Recovery_Entry(int Number) {
  return std::string(Span_Name) + "R" + std::to_string(Number) + Span_Ext;
}

std::string Recovery_Check_Entry(int Number) {
  return std::string(Span_Name) + "R" + std::to_string(Number) + Check_Ext;
}

int64_t Chunk_Count(int64_t Length) {
  // Rounds up by the remainder, since adding Recovery_Chunk - 1 first could overflow for a huge
  // Length. 1048576 bytes give 1 chunk, 1048577 give 2, and 0 gives 0.
  return Length / Recovery_Chunk + (Length % Recovery_Chunk != 0 ? 1 : 0);
}

int64_t Digest_Table_Length(const std::vector<Recovered_Section>& Sections, int Count,
                            int64_t Parity_Length) {
  // Each section is rounded up on its own, as its last chunk may be a short one. Sections of
  // 1048577 and 1048576 bytes with one recovery section of 1048577 make 2 + 2 + 1 = 5 chunks, so
  // 160 bytes.
  int64_t Chunks = Count * Chunk_Count(Parity_Length);
  for (const Recovered_Section& S : Sections) Chunks += Chunk_Count(S.Length);
  return Chunks * 32;
}

int64_t Recovery_Room(int64_t Source_Size, int64_t Disk_Bytes, int Count) {
  if (Count <= 0 || Source_Size <= 0 || Disk_Bytes <= 0) return 0;
  // A file system's largest cluster (exFAT's on big sticks), spent on the table's last one.
  constexpr int64_t Cluster = int64_t{128} * 1024;
  // The sections, were every disk like this one; smaller ones later make more, which the spare
  // cluster covers for the table's 32 bytes and the record's line each takes.
  const int64_t Sections = Source_Size / std::max<int64_t>(Disk_Bytes - Cluster, 1) + 2;
  // Cutting the source into sections can add a part chunk to each, hence one more per section. For
  // a source of 300 MiB, disks of 100 MiB and Count 2, Sections is 3 + 2 = 5 and Chunks is 300 + 5
  // + 2 * 101 = 507.
  const int64_t Chunks =
      Chunk_Count(Source_Size) + Sections + Count * (Chunk_Count(Disk_Bytes) + 1);
  // A record's heading, and a line of at most 140 bytes per section.
  const int64_t Record_Text = 1024 + 140 * Sections;
  // The 140 bytes are a section line with a three-digit section number and two 19-digit values: 10
  // + 3 + 8 + 19 + 8 + 19 + 8 + 64 + 1.
  return Chunks * 32 + Record_Text + Cluster;
}

std::string Format_Recovery_Record(const Recovery_Record& R) {
  std::string Text(Heading);
  Text += "\n" + Set_Lines(R.Set, R.Source_Name, R.Source_Size);
  Text += "# source sha256 " + Hex_Of(R.Source_Sha) + "\n";
  Text += "# recovery " + std::to_string(R.Number) + " of " + std::to_string(R.Count) + " length " +
          std::to_string(R.Length) + " chunk " + std::to_string(Recovery_Chunk) + "\n";
  for (size_t I = 0; I < R.Sections.size(); ++I)
    Text += "# section " + std::to_string(I + 1) + " offset " +
            std::to_string(R.Sections[I].Offset) + " length " +
            std::to_string(R.Sections[I].Length) + " sha256 " + Hex_Of(R.Sections[I].Sha) + "\n";
  Text += "# digests length " + std::to_string(R.Digests_Length) + " sha256 " +
          Hex_Of(R.Digests_Sha) + "\n";
  return Text + Hex_Of(R.File_Sha) + "  " + R.Entry + "\n";
}

bool Parse_Recovery_Record(std::string_view Text, Recovery_Record& R) {
  std::vector<std::string_view> Lines;
  // Nine lines are the least: the heading, three set lines, the source digest, the recovery line,
  // one section, the digest table's line and the file's own digest. The fixed indexes below rely
  // on this.
  if (!Record_Lines(Text, Lines) || Lines.size() < 9 || Lines[0] != Heading) return false;
  Recovery_Record Got;
  if (!Take_Set_Lines(Lines, Got.Set, Got.Source_Name, Got.Source_Size)) return false;
  std::string_view Line = Lines[4];
  if (!Take(Line, "# source sha256 ") || !Take_Digest(Line, Got.Source_Sha) || !Line.empty())
    return false;
  Line = Lines[5];
  int64_t Number = 0, Count = 0, Chunk = 0;
  if (!Take(Line, "# recovery ") || !Take_Number(Line, Number) || !Take(Line, " of ") ||
      !Take_Number(Line, Count) || !Take(Line, " length ") || !Take_Number(Line, Got.Length) ||
      !Take(Line, " chunk ") || !Take_Number(Line, Chunk) || !Line.empty())
    return false;
  // The chunk size must be this program's own, because the table length is worked out from
  // Recovery_Chunk and not from the record.
  if (Count < 1 || Count > Most_Recovery_Sections || Number < 1 || Number > Count ||
      Chunk != Recovery_Chunk)
    return false;
  Got.Number = static_cast<int>(Number);
  Got.Count = static_cast<int>(Count);
  // The sections: one line each, laid end to end from the source's start to its end.
  const size_t Section_Lines = Lines.size() - 8;
  // Sections and recovery sections together must fit the columns of the erasure code.
  if (Section_Lines < 1 || Section_Lines + static_cast<size_t>(Count) > Most_Code_Columns)
    return false;
  int64_t End = 0, Longest = 0;
  for (size_t I = 0; I < Section_Lines; ++I) {
    Line = Lines[6 + I];
    Recovered_Section S;
    int64_t Which = 0;
    if (!Take(Line, "# section ") || !Take_Number(Line, Which) ||
        Which != static_cast<int64_t>(I) + 1 || !Take(Line, " offset ") ||
        !Take_Number(Line, S.Offset) || !Take(Line, " length ") || !Take_Number(Line, S.Length) ||
        !Take(Line, " sha256 ") || !Take_Digest(Line, S.Sha) || !Line.empty())
      return false;
    // An offset equal to End rules out gaps and overlaps. The length is compared with what is left
    // of the source, so that End + S.Length cannot overflow.
    if (S.Offset != End || S.Length > Got.Source_Size - End) return false;
    End += S.Length;
    Longest = std::max(Longest, S.Length);
    Got.Sections.push_back(S);
  }
  if (End != Got.Source_Size || Got.Length != Longest) return false;
  Line = Lines[Lines.size() - 2];
  if (!Take(Line, "# digests length ") || !Take_Number(Line, Got.Digests_Length) ||
      !Take(Line, " sha256 ") || !Take_Digest(Line, Got.Digests_Sha) || !Line.empty())
    return false;
  // Computed only now, when the section lengths are known to add up to the source's size and
  // Got.Length to be the longest of them.
  if (Got.Digests_Length != Digest_Table_Length(Got.Sections, Got.Count, Got.Length)) return false;
  // "<digest>  VORNR<n>.SUB", the entry this very recovery section's name.
  Line = Lines.back();
  if (!Take_Digest(Line, Got.File_Sha) || !Take(Line, "  ")) return false;
  Got.Entry = Line;
  if (Got.Entry != Recovery_Entry(Got.Number)) return false;
  // Writing the record again and comparing it whole catches any difference the checks by line let
  // through. A change to the format must therefore be made in both functions.
  if (Format_Recovery_Record(Got) != Text) return false;
  R = std::move(Got);
  return true;
}
