// The kernel copy on sendfile, and write-behind on sync_file_range.
#include "platform/kernel_copy.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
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

namespace {

// A file system that cannot start a file's writeout on its own leaves it all to the flush.
bool writeout_unsupported() {
  return errno == EINVAL || errno == ESPIPE || errno == ENOSYS;
}

constexpr unsigned wait_for_all =
    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;

// Counts the bytes before To as on the medium, and drops them from memory.
void waited_to(Span_File& F, int64_t To) {
  posix_fadvise(F.Fd, F.Waited_To, To - F.Waited_To, POSIX_FADV_DONTNEED);
  F.Waited_To = To;
  if (F.Started_To < To) F.Started_To = To;
}

}  // namespace

void Write_Behind(Span_File& F) {
  if (!must_be_open(F)) return;
  off_t End = lseek(F.Fd, 0, SEEK_CUR);
  if (End < 0) return fail_with_errno(Io_Kind::Other);
  if (F.Flushed_In_Steps) {
    if (End > F.Waited_To && fdatasync(F.Fd) != 0) return fail_with_errno(Io_Kind::Write);
    return waited_to(F, End);
  }
  if (End > F.Started_To) {
    if (sync_file_range(F.Fd, F.Started_To, End - F.Started_To, SYNC_FILE_RANGE_WRITE) != 0 &&
        !writeout_unsupported())
      return fail_with_errno(Io_Kind::Write);
  }
  int64_t Started = F.Started_To;
  if (Started > F.Waited_To) {
    if (sync_file_range(F.Fd, F.Waited_To, Started - F.Waited_To, wait_for_all) != 0 &&
        !writeout_unsupported())
      return fail_with_errno(Io_Kind::Write);
    waited_to(F, Started);
  }
  F.Started_To = End;
}

int64_t Write_Out_Part(Span_File& F, int64_t Bytes) {
  if (!must_be_open(F)) return 0;
  off_t End = lseek(F.Fd, 0, SEEK_CUR);
  if (End < 0) {
    fail_with_errno(Io_Kind::Other);
    return 0;
  }
  if (F.Waited_To >= End) return 0;
  int64_t To = F.Flushed_In_Steps ? End : std::min<int64_t>(End, F.Waited_To + Bytes);
  bool Done = F.Flushed_In_Steps
                  ? fdatasync(F.Fd) == 0
                  : sync_file_range(F.Fd, F.Waited_To, To - F.Waited_To, wait_for_all) == 0;
  if (!Done && (F.Flushed_In_Steps || !writeout_unsupported())) {
    fail_with_errno(Io_Kind::Write);
    return 0;
  }
  // A file system that cannot do this in parts leaves it all to the close's flush.
  if (!Done) return 0;
  waited_to(F, To);
  return End - To;
}
