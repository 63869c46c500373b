// Write-behind on sync_file_range.
#include "platform/write_behind.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/inside/error_numbers.h"
#include "platform/inside/files.h"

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
