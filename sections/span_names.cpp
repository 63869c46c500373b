// Section file names.
#include "sections/span_names.h"

#include "platform/files.h"

std::string Current_Span_Filename() {
  return Span_Filename(Span_No);
}

std::string Span_Filename(uint16_t Number) {
  return Span_Dest_Path + Span_Name + std::to_string(Number) + Span_Ext;
}

int Section_Number_In(const std::string& Name) {
  const std::string Base = Span_Name, Ext = Span_Ext;
  if (Name.size() < Base.size() + 1 + Ext.size() || !Name.ends_with(Ext)) return 0;
  size_t End = Name.size() - Ext.size(), Start = End;
  while (Start > 0 && Name[Start - 1] >= '0' && Name[Start - 1] <= '9') --Start;
  // Numbers are written without leading zeros and never pass 65535.
  if (Start == End || End - Start > 5 || Name[Start] == '0') return 0;
  if (Start < Base.size() || Name.compare(Start - Base.size(), Base.size(), Base) != 0) return 0;
  int Number = std::stoi(Name.substr(Start, End - Start));
  return Number <= 65535 ? Number : 0;
}

bool Is_Own_Section(const std::string& Name) {
  int Number = Section_Number_In(Name);
  return Number > 0 && Same_Entry(Name, Span_Filename(static_cast<uint16_t>(Number)));
}

std::string Section_Prefix(Span_Direction_Type Mode, const std::string& Name) {
  if (Mode == Span_Direction_Type::Un_Span) return Name;
  // Only a backslash closes a destination: A: becomes A:\, /media/usb/ becomes /media/usb/\.
  if (!Name.empty() && Name.back() == '\\') return Name;
  return Name + "\\";
}
