// Section file names.
#include "sections/span_names.h"

std::string Current_Span_Filename() {
  return Span_Filename(Span_No);
}

std::string Span_Filename(uint16_t Number) {
  return Span_Dest_Path + Section_Entry(Number);
}

std::string Section_Entry(uint16_t Number) {
  return Span_Name + std::to_string(Number) + Span_Ext;
}

int Number_In_Section_Name(const std::string& Name) {
  const std::string Base = Span_Name, Ext = Span_Ext;
  if (Name.size() < Base.size() + 1 + Ext.size() || !Name.ends_with(Ext)) return 0;
  size_t End = Name.size() - Ext.size(), Start = End;
  while (Start > 0 && Name[Start - 1] >= '0' && Name[Start - 1] <= '9') --Start;
  // Numbers are written without leading zeros and never pass 65535.
  if (Start == End || End - Start > 5 || Name[Start] == '0') return 0;
  if (Start < Base.size() || Name.compare(Start - Base.size(), Base.size(), Base) != 0) return 0;
  int Number = std::stoi(Name.substr(Start, End - Start));
  return Number <= Last_Span_No ? Number : 0;
}

std::string Split_Prefix(const std::string& Destination) {
  // Only a backslash closes a destination.
  if (!Destination.empty() && Destination.back() == '\\') return Destination;
  return Destination + "\\";
}
