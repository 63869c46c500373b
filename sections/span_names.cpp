// Section file names.
#include "sections/span_names.h"

#include "sections/recovery_record.h"

std::string Current_Span_Filename() {
  return Span_Filename(Span_No);
}

std::string Span_Filename(uint16_t Number) {
  return Span_Dest_Path + Section_Entry(Number);
}

std::string Section_Entry(uint16_t Number) {
  return Span_Name + std::to_string(Number) + Span_Ext;
}

namespace {

// The number in a name that ends in VORN, a number and Ext; 0 for any other name.
int Number_Before(const std::string& Name, const std::string& Ext) {
  const std::string Base = Span_Name;
  if (Name.size() < Base.size() + 1 + Ext.size() || !Name.ends_with(Ext)) return 0;
  size_t End = Name.size() - Ext.size(), Start = End;
  while (Start > 0 && Name[Start - 1] >= '0' && Name[Start - 1] <= '9') --Start;
  // Numbers are written without leading zeros and never pass 65535.
  if (Start == End || End - Start > 5 || Name[Start] == '0') return 0;
  if (Start < Base.size() || Name.compare(Start - Base.size(), Base.size(), Base) != 0) return 0;
  int Number = std::stoi(Name.substr(Start, End - Start));
  return Number <= Last_Span_No ? Number : 0;
}

}  // namespace

std::string Check_Filename(uint16_t Number) {
  return Span_Dest_Path + Check_Entry(Number);
}

std::string Check_Entry(uint16_t Number) {
  return Span_Name + std::to_string(Number) + Check_Ext;
}

int Number_In_Section_Name(const std::string& Name) {
  return Number_Before(Name, Span_Ext);
}

int Number_In_Check_Name(const std::string& Name) {
  return Number_Before(Name, Check_Ext);
}

std::string Split_Prefix(const std::string& Destination) {
  // Only a backslash closes a destination.
  if (!Destination.empty() && Destination.back() == '\\') return Destination;
  return Destination + "\\";
}

std::string Recovery_Filename(int Number) {
  return Span_Dest_Path + Recovery_Entry(Number);
}

std::string Recovery_Check_Filename(int Number) {
  return Span_Dest_Path + Recovery_Check_Entry(Number);
}
