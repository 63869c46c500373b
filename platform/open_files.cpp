// Open files of the run: a few at a time, so a small table.
#include "platform/open_files.h"

namespace {

constexpr int max_open = 8;
struct Open_Entry {
  File_Id Id;
  bool Writing = false;
  Drive_Number Drive = 0;
  bool Used = false;
} open_files[max_open];

}  // namespace

void Remember_Open(const File_Id& Id, bool Writing, Drive_Number Drive) {
  for (Open_Entry& E : open_files)
    if (!E.Used) {
      E = {Id, Writing, Drive, true};
      return;
    }
}

void Forget_Open(const File_Id& Id, bool Writing) {
  for (Open_Entry& E : open_files)
    if (E.Used && E.Id == Id && E.Writing == Writing) {
      E.Used = false;
      return;
    }
}

bool Is_Open(const File_Id& Id, bool Only_Writing) {
  for (const Open_Entry& E : open_files)
    if (E.Used && E.Id == Id && (E.Writing || !Only_Writing)) return true;
  return false;
}

bool Holds_Other_Open_File(uint64_t Device, Drive_Number Drive) {
  for (const Open_Entry& E : open_files)
    if (E.Used && E.Id.Device == Device && E.Drive != Drive) return true;
  return false;
}
