// Error numbers: the one place where the host's errno values are translated.
#include "platform/error_numbers.h"

#include <cerrno>

#include "platform/inside/error_numbers.h"

// Turns a failed system call's errno into the program's own numbers and notes which operation and
// file a failure belongs to. InOutRes is set first, for instance by fail_with_errno, and
// note_failure then copies it beside the name. Failure_Of gives that note back only for the same
// number, and Meaning_Of supplies the words.
uint16_t InOutRes = 0;

namespace {

// The last file operation that failed: kept in place, as a failure may come while copying, when
// nothing is allocated.
struct Noted_Failure {
  uint16_t Error = 0;
  // Only the pointer is kept, so the text must outlive the note, as a string literal does.
  const char* Doing = nullptr;
  char Name[1024] = {};
};
Noted_Failure Last_Failure;

}  // namespace

void note_failure(std::string_view Name, const char* Doing) {
  // A name too long to keep is not named at all, rather than named wrong.
  const bool Fits = Name.size() < sizeof Last_Failure.Name;
  // InOutRes must already hold the failure here. The name needs room for its closing zero: 1023
  // characters fit, while 1024 store Error_None, which makes Failure_Of answer false.
  Last_Failure.Error = Fits ? InOutRes : uint16_t{Error_None};
  Last_Failure.Doing = Doing;
  const size_t Kept = Fits ? Name.size() : 0;
  Name.copy(Last_Failure.Name, Kept);
  Last_Failure.Name[Kept] = '\0';
}

void Forget_Failure() {
  // Clearing the number is enough: Failure_Of refuses Error_None, so the old name left behind
  // cannot be reached.
  Last_Failure.Error = Error_None;
}

bool Failure_Of(uint16_t E, const char*& Doing, const char*& Name) {
  if (E == Error_None || Last_Failure.Error != E || Last_Failure.Name[0] == '\0') return false;
  Doing = Last_Failure.Doing;
  // Points into Last_Failure, so the next note_failure overwrites the text the caller holds.
  Name = Last_Failure.Name;
  return true;
}

const Error_Meaning Error_Meanings[] = {
    {Error_File_Not_Found, "a file was not found"},
    {Error_Path_Not_Found, "a folder on the way was not found, or a name is too long"},
    {Error_Too_Many_Open_Files, "too many files are open"},
    {Error_Access_Denied, "the system refused access to a file"},
    {Error_Invalid_Handle, "a file was closed under the program"},
    {Error_Invalid_Drive, "the drive letter is bound to no folder"},
    {Error_Lock_Violation, "another run holds the folder"},
    {Error_Read_Past_End, "a file ended before all of it was read: it shrank"},
    {Error_Disk_Full, "the disk is full"},
    {Error_File_Not_Open, "a file was not open"},
    {Error_Write_Protected, "the disk is write-protected"},
    {Error_Drive_Not_Ready, "the drive is not ready: no disk is in it"},
    {Error_Write_Fault, "the disk failed or was removed while it was written"},
    {Error_Read_Fault, "the disk failed or was removed while it was read"},
    {Error_General_Failure, "the disk failed or was removed while in use"},
    {Error_Range_Check, "a count was out of its range"},
    {Error_No_Digest, "no SHA-256 digest could be computed"},
};
const size_t Error_Meaning_Count = sizeof Error_Meanings / sizeof Error_Meanings[0];

const char* Meaning_Of(uint16_t E) {
  for (const Error_Meaning& M : Error_Meanings)
    if (M.Number == E) return M.Meaning;
  return nullptr;
}

uint16_t Host_Error_Number(int Errno_Value, Io_Kind Kind) {
  switch (Errno_Value) {
    case ENOENT:
      return Error_File_Not_Found;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return Error_Path_Not_Found;
    case EMFILE:
    case ENFILE:
      return Error_Too_Many_Open_Files;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
      return Error_Access_Denied;
    case EBADF:
      return Error_Invalid_Handle;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return Error_Disk_Full;
    case EROFS:
      return Error_Write_Protected;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return Error_Drive_Not_Ready;
    case EIO:
      // EIO does not say which way the data went: with Write it becomes 160, with Read 161, with
      // Other 162.
      if (Kind == Io_Kind::Write) return Error_Write_Fault;
      if (Kind == Io_Kind::Read) return Error_Read_Fault;
      return Error_General_Failure;
    default:
      return Error_General_Failure;
  }
}

void fail_with_errno(Io_Kind Kind) {
  InOutRes = Host_Error_Number(errno, Kind);
}

// ENOTDIR counts as absence too: where a file stands in place of a folder on the path, nothing can
// lie below it.
bool nothing_there() {
  return errno == ENOENT || errno == ENOTDIR;
}
