// Error numbers: the one place where the host's errno values are translated.
#include "platform/error_numbers.h"

#include <cerrno>

uint16_t InOutRes = 0;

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
