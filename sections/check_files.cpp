// Check files.
#include "sections/check_files.h"

#include "platform/cut_off.h"
#include "platform/erase.h"
#include "platform/host_names.h"
#include "platform/io_check.h"
#include "platform/visible_text.h"
#include "sections/span_names.h"

namespace {

// No record is larger: a source name of 255 bytes, each shown as four.
constexpr int64_t Largest_Record = 4096;

}  // namespace

std::string Shown_Source_Name() {
  std::string Shown;
  Append_Visible(Shown, Entry_Of_Name(Source_Name));
  return Shown;
}

uint16_t Make_Check_File(Span_File& Check) {
  return Make_Check_Place(
      Check, Check_Filename(Span_No),
      Check_Record_Size(Shown_Source_Name(), Entry_Of_Name(Current_Span_Filename()),
                        Options.Recovery_Sections));
}

uint16_t Make_Check_Place(Span_File& Check, const std::string& Name, size_t Size) {
  if (uint16_t E = CreateFile(Check, Name, Name_Use::Section)) return E;
  Own_Io_Result Made;
  // Written out whole, not merely sized: a sparse file would ask for its blocks only later.
  std::string Place = "#" + std::string(Size - 2, ' ') + "\n";
  size_t Taken = WriteExact(Check, Place.data(), Place.size());
  // The write's own error: a medium that fails is no full one.
  uint16_t E = Made.Take();
  if (E == Error_None && Taken != Place.size()) E = Error_Disk_Full;
  // The place's failure is the one told; its erasure's is not.
  if (E != Error_None) EraseFile(Check);
  return E;
}

void Erase_With_Check_File(Span_File& Section, Span_File& Check) {
  EraseFile(Section);
  CheckIO();
  if (Check.Fd >= 0) EraseFile(Check);
  CheckIO();
}

void Write_Check_File(Span_File& Check, const std::string& Text) {
  Seek(Check, 0);
  CheckIO();
  WriteExact(Check, Text.data(), Text.size());
  CheckIO();
  // The record is in place: the section is whole, whatever comes now.
  Section_Whole();
  CloseFile(Check);
  CheckIO();
}

namespace {

// Reads the text of the check file Name whole, when it is there and no larger than Largest.
Check_Found Read_Record_Text(const std::string& Name, int64_t Largest, std::string& Text) {
  Span_File Check;
  uint16_t E = OpenFile(Check, Name, Name_Use::Section);
  if (E == Error_File_Not_Found || E == Error_Path_Not_Found) return Check_Found::None;
  if (E != Error_None) return Check_Found::Unreadable;
  // A check file that cannot be read is told as such, not as the run's failure.
  const Own_Io_Result Reading;
  int64_t Size = FileSizeOf(Check);
  const bool Fits = InOutRes == Error_None && Size > 0 && Size <= Largest;
  Text.assign(static_cast<size_t>(Fits ? Size : 0), '\0');
  if (Fits) ReadExact(Check, Text.data(), Text.size());
  const bool Read = Fits && InOutRes == Error_None;
  Close_Keeping_Error(Check);
  return Read ? Check_Found::Record : Check_Found::Unreadable;
}

// No recovery record is larger: a source name of 255 bytes shown as four each, and the most
// sections a set with recovery sections has.
constexpr int64_t Largest_Recovery_Record = int64_t{64} * 1024;

}  // namespace

Check_Found Read_Check_File(uint16_t Number, Check_Record& R) {
  std::string Text;
  const Check_Found Found = Read_Record_Text(Check_Filename(Number), Largest_Record, Text);
  if (Found != Check_Found::Record) return Found;
  return Parse_Check_Record(Text, R) ? Check_Found::Record : Check_Found::Unreadable;
}

Check_Found Read_Recovery_Check_File(int Number, Recovery_Record& R) {
  std::string Text;
  const Check_Found Found =
      Read_Record_Text(Recovery_Check_Filename(Number), Largest_Recovery_Record, Text);
  if (Found != Check_Found::Record) return Found;
  return Parse_Recovery_Record(Text, R) ? Check_Found::Record : Check_Found::Unreadable;
}

namespace {

// Reads the check file Name beside F, no larger than Largest, as Parse_Text (a record's parser)
// takes its text into R.
template <typename Record>
Check_Found Read_Record_Beside(const Span_File& F, const std::string& Name, int64_t Largest,
                               Record& R, File_Id& Id,
                               bool (*Parse_Text)(std::string_view, Record&)) {
  std::string Text;
  switch (Read_Beside(F, Name, static_cast<size_t>(Largest), Text, Id)) {
    case Beside::Nothing:
      return Check_Found::None;
    case Beside::Text:
      return Parse_Text(Text, R) ? Check_Found::Record : Check_Found::Unreadable;
    case Beside::Other:
    case Beside::Failed:
      break;
  }
  return Check_Found::Unreadable;
}

}  // namespace

Check_Found Read_Recovery_Check_File_Beside(const Span_File& F, int Number, Recovery_Record& R) {
  File_Id Id;
  return Read_Record_Beside(F, Recovery_Check_Filename(Number), Largest_Recovery_Record, R, Id,
                            Parse_Recovery_Record);
}

Check_Found Read_Check_File_Beside(const Span_File& Section, uint16_t Number, Check_Record& R,
                                   File_Id& Id) {
  return Read_Record_Beside(Section, Check_Filename(Number), Largest_Record, R, Id,
                            Parse_Check_Record);
}
