// The kernel copy on sendfile, and write-behind on sync_file_range.
#include "platform/kernel_copy.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>

Kernel_Copy Copy_In_Kernel(Span_File& Source, Span_File& Target, int64_t N) {
  Kernel_Copy Copy;
  if (!must_be_open(Source) || !must_be_open(Target)) return Copy;
  while (Copy.Moved < N) {
    ssize_t Put = sendfile(Target.Fd, Source.Fd, nullptr, static_cast<size_t>(N - Copy.Moved));
    if (Put > 0) {
      Copy.Moved += Put;
      continue;
    }
    if (Put == 0) {
      InOutRes = Error_Read_Past_End;
    } else if (errno == EINTR || errno == EAGAIN) {
      if (Copy.Moved > 0) break;  // a signal: let the caller see to it
      continue;
    } else if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
      InOutRes = Error_Disk_Full;
    } else if (Copy.Moved == 0 && (errno == EINVAL || errno == ENOSYS || errno == EXDEV ||
                                   errno == EOPNOTSUPP || errno == ESPIPE)) {
      Copy.Refused = true;
    } else {
      Copy.Failed = true;
    }
    break;
  }
  return Copy;
}

void Write_Behind(Span_File& F) {
  if (!must_be_open(F)) return;
  off_t End = lseek(F.Fd, 0, SEEK_CUR);
  if (End < 0) return fail_with_errno(Io_Kind::Other);
  // A file system that cannot do this leaves it all to the flush at close.
  auto Unsupported = [] { return errno == EINVAL || errno == ESPIPE || errno == ENOSYS; };
  if (End > F.Started_To) {
    if (sync_file_range(F.Fd, F.Started_To, End - F.Started_To, SYNC_FILE_RANGE_WRITE) != 0 &&
        !Unsupported())
      return fail_with_errno(Io_Kind::Write);
  }
  if (F.Started_To > F.Waited_To) {
    constexpr unsigned Wait_For_All =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    if (sync_file_range(F.Fd, F.Waited_To, F.Started_To - F.Waited_To, Wait_For_All) != 0 &&
        !Unsupported())
      return fail_with_errno(Io_Kind::Write);
    posix_fadvise(F.Fd, F.Waited_To, F.Started_To - F.Waited_To, POSIX_FADV_DONTNEED);
    F.Waited_To = F.Started_To;
  }
  F.Started_To = End;
}
