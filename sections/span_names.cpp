// Section file names.
#include "sections/span_names.h"

std::string Current_Span_Filename() {
  return Span_Dest_Path + Span_Name + std::to_string(Span_No) + Span_Ext;
}

std::string Section_Prefix(Span_Direction_Type Mode, const std::string& Name) {
  if (Mode == Span_Direction_Type::Un_Span) return Name;
  // Only a backslash closes a destination: A: becomes A:\, /media/usb/ becomes /media/usb/\.
  if (!Name.empty() && Name.back() == '\\') return Name;
  return Name + "\\";
}
