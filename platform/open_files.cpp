// Open files of the run: a few at a time, so a small table.
#include "platform/open_files.h"

#include "platform/letter_case.h"

namespace {

// Keeps one fixed table, shared by all functions here, of the files the run has open and the
// volumes it will write on. Remember_Open fills the first free slot, Forget_Open frees one, and
// the queries scan the used slots. A file opened twice holds two slots, so each open needs its own
// Forget_Open with the same Writing.
struct Open_Entry {
  File_Id Id;
  bool Writing = false;
  Drive_Number Drive = 0;
  File_Id Folder;
  std::string Entry;
  bool Source = false;
  bool Used = false;
};
constexpr int max_open = 8;
Open_Entry open_files[max_open];

}  // namespace

void Remember_Open(const File_Id& Id, bool Writing, Drive_Number Drive, const File_Id& Folder,
                   std::string_view Entry, bool Source) {
  for (Open_Entry& E : open_files)
    if (!E.Used) {
      E = {Id, Writing, Drive, Folder, std::string(Entry), Source, true};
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

bool Is_Open_As(const File_Id& Folder, std::string_view Entry, bool Any_Case, bool Only_Writing) {
  // Slots with an empty Entry come from Remember_Volume and name no file, so they are passed over.
  for (const Open_Entry& E : open_files)
    if (E.Used && !E.Entry.empty() && E.Folder == Folder && (E.Writing || !Only_Writing) &&
        (E.Entry == Entry || (Any_Case && Same_In_Any_Case(E.Entry, Entry))))
      return true;
  return false;
}

void Remember_Volume(uint64_t Device, Drive_Number Drive) {
  // Inode 0 stands for the volume as a whole; the slot counts in Holds_Other_Open_File, which
  // compares only device and drive.
  Remember_Open(File_Id{Device, 0}, false, Drive, File_Id{}, "");
}

bool Holds_Other_Open_File(uint64_t Device, Drive_Number Drive) {
  for (const Open_Entry& E : open_files)
    if (E.Used && E.Id.Device == Device && E.Drive != Drive) return true;
  return false;
}

bool Holds_Source(uint64_t Device, Drive_Number Drive) {
  for (const Open_Entry& E : open_files)
    if (E.Used && E.Source && E.Id.Device == Device && E.Drive != Drive) return true;
  return false;
}
