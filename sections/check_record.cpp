// Check records.
#include "sections/check_record.h"

#include <algorithm>
#include <vector>

#include "sections/record_text.h"
#include "sections/recovery_record.h"

namespace {

constexpr std::string_view Heading = "# VORN check file 1";
constexpr size_t Most_Digits = Record_Number_Digits;
constexpr size_t Hash_Digits = 64;

// The lines of the record but its padding and its last one.
std::string Body_Of(const Check_Record& R) {
  std::string Text(Heading);
  Text += "\n" + Set_Lines(R.Set, R.Source_Name, R.Source_Size);
  if (R.Recovery_Count > 0)
    Text += "# recovery sections " + std::to_string(R.Recovery_Count) + "\n";
  Text += "# section " + std::to_string(R.Number) + " offset " + std::to_string(R.Offset) +
          " length " + std::to_string(R.Length) + "\n";
  if (R.Offset + R.Length == R.Source_Size)
    Text += "# source sha256 " + Hex_Of(R.Source_Sha) + "\n";
  else if (R.Has_So_Far)
    Text += "# so far sha256 " + Hex_Of(R.So_Far_Sha) + "\n";
  return Text;
}

}  // namespace

size_t Check_Record_Size(std::string_view Source_Name, std::string_view Entry, int Recovery_Count) {
  // Every line at its longest, with a padding line of at least "#".
  return Heading.size() + 1 + (6 + 32 + 1) + (9 + Source_Name.size() + 1) + (14 + Most_Digits + 1) +
         (Recovery_Count > 0 ? 20 + std::to_string(Recovery_Count).size() + 1 : 0) +
         (10 + 5 + 8 + Most_Digits + 8 + Most_Digits + 1) + (16 + Hash_Digits + 1) + 2 +
         (Hash_Digits + 2 + Entry.size() + 1);
}

std::string Format_Check_Record(const Check_Record& R) {
  std::string Text = Body_Of(R);
  const std::string Last = Hex_Of(R.Section_Sha) + "  " + R.Entry + "\n";
  const size_t Size = Check_Record_Size(R.Source_Name, R.Entry, R.Recovery_Count);
  Text += "#" + std::string(Size - Text.size() - Last.size() - 2, ' ') + "\n";
  return Text + Last;
}

bool Parse_Check_Record(std::string_view Text, Check_Record& R) {
  std::vector<std::string_view> Lines;
  if (!Record_Lines(Text, Lines) || Lines.size() < 7) return false;
  Check_Record Got;
  int64_t Number = 0;
  if (Lines[0] != Heading || !Take_Set_Lines(Lines, Got.Set, Got.Source_Name, Got.Source_Size))
    return false;
  std::string_view Line;
  // A set with recovery sections says how many, so that a join can offer to skip a section.
  size_t At = 4;
  Line = Lines[At];
  if (Take(Line, "# recovery sections ")) {
    int64_t Count = 0;
    if (!Take_Number(Line, Count) || !Line.empty() || Count < 1 || Count > Most_Recovery_Sections)
      return false;
    Got.Recovery_Count = static_cast<int>(Count);
    Line = Lines[++At];
  }
  if (!Take(Line, "# section ") || !Take_Number(Line, Number) || !Take(Line, " offset ") ||
      !Take_Number(Line, Got.Offset) || !Take(Line, " length ") || !Take_Number(Line, Got.Length) ||
      !Line.empty())
    return false;
  if (Number < 1 || Number > 65535 || Got.Offset > Got.Source_Size ||
      Got.Length > Got.Source_Size - Got.Offset)
    return false;
  Got.Number = static_cast<uint16_t>(Number);
  const bool Last = Got.Offset + Got.Length == Got.Source_Size;
  // Before the last section, the digest of the source up to the section's end, where the split
  // wrote it.
  Line = Lines[At + 1];
  Got.Has_So_Far = !Last && Take(Line, "# so far sha256 ");
  if (Lines.size() != At + (Last || Got.Has_So_Far ? 4u : 3u)) return false;
  if (Last) {
    if (!Take(Line, "# source sha256 ") || !Unhex(Line, Got.Source_Sha.Bytes, 32)) return false;
  } else if (Got.Has_So_Far && !Unhex(Line, Got.So_Far_Sha.Bytes, 32)) {
    return false;
  }
  // "<digest>  <entry>", the entry a name of a file in the folder and nothing more.
  Line = Lines.back();
  if (Line.size() < Hash_Digits + 3 ||
      !Unhex(Line.substr(0, Hash_Digits), Got.Section_Sha.Bytes, 32) ||
      Line.substr(Hash_Digits, 2) != "  ")
    return false;
  Got.Entry = Line.substr(Hash_Digits + 2);
  if (Got.Entry.find_first_of("/\\") != std::string::npos || Got.Entry == "." || Got.Entry == "..")
    return false;
  // Nothing but the record as it is written, its padding too.
  if (Format_Check_Record(Got) != Text) return false;
  R = Got;
  return true;
}

bool Of_Same_Split(const Check_Record& R, const Check_Record& Set) {
  return std::equal(R.Set, R.Set + sizeof R.Set, Set.Set) && R.Source_Size == Set.Source_Size &&
         R.Source_Name == Set.Source_Name;
}
