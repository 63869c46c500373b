// File bytes: what a file of the run holds read and written, and where in it the run stands.
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/inside/error_numbers.h"
#include "platform/inside/files.h"
#include "platform/retry.h"

void ReadExact(Span_File& F, void* Buffer, size_t N) {
  if (!must_be_open(F)) return;
  bool Refused = false;
  // From where the file stands, read by read.
  const size_t Got = read_all_at(
      Buffer, N, 0,
      [&](unsigned char* Into, size_t Count, int64_t) { return read(F.Fd, Into, Count); }, Refused);
  if (Refused)
    fail_with_errno(Io_Kind::Read);
  else if (Got < N)
    InOutRes = Error_Read_Past_End;
  if (Refused || Got < N) note_failure(F.Name, "reading");
}

size_t WriteExact(Span_File& F, const void* Buffer, size_t N) {
  if (!must_be_open(F)) return 0;
  const auto* P = static_cast<const unsigned char*>(Buffer);
  size_t Taken = 0;
  while (Taken < N) {
    ssize_t Put = retry_eintr([&] { return write(F.Fd, P + Taken, N - Taken); });
    if (Put < 0) {
      fail_with_errno(Io_Kind::Write);
      note_failure(F.Name, "writing");
      break;
    }
    if (Put == 0) {  // a medium that takes nothing more is full
      InOutRes = Error_Disk_Full;
      note_failure(F.Name, "writing");
      break;
    }
    Taken += static_cast<size_t>(Put);
  }
  return Taken;
}

size_t ReadAt(Span_File& F, void* Buffer, size_t N, int64_t Offset) {
  if (!must_be_open(F)) return 0;
  bool Refused = false;
  const size_t Got = read_all_at(
      Buffer, N, Offset,
      [&](unsigned char* Into, size_t Count, int64_t At) { return pread(F.Fd, Into, Count, At); },
      Refused);
  if (Refused) {
    fail_with_errno(Io_Kind::Read);
    note_failure(F.Name, "reading");
  }
  return Got;
}

size_t Read_At_Apart(const Span_File& F, void* Buffer, size_t N, int64_t Offset, uint16_t& Error) {
  if (F.Fd < 0) {
    Error = Error_File_Not_Open;
    return 0;
  }
  bool Refused = false;
  // preadv, where ReadAt has pread: a fault injected into the n-th call of one name (tracers
  // count them thread by thread) then meets the workers' reads or the main thread's, never both.
  const size_t Got = read_all_at(
      Buffer, N, Offset,
      [&](unsigned char* Into, size_t Count, int64_t At) {
        iovec Part = {Into, Count};
        return preadv(F.Fd, &Part, 1, At);
      },
      Refused);
  // The global is the main thread's: a worker's error goes back through Error.
  if (Refused) Error = Host_Error_Number(errno, Io_Kind::Read);
  return Got;
}

void Cut_File(Span_File& F, int64_t Size) {
  if (!must_be_open(F)) return;
  if (ftruncate(F.Fd, Size) != 0 || lseek(F.Fd, Size, SEEK_SET) < 0) {
    fail_with_errno(Io_Kind::Write);
    note_failure(F.Name, "cutting back");
  }
  if (F.Started_To > Size) F.Started_To = Size;
  if (F.Waited_To > Size) F.Waited_To = Size;
}

int64_t FileSizeOf(const Span_File& F) {
  if (!must_be_open(F)) return 0;
  struct stat S;
  if (fstat(F.Fd, &S) != 0) {
    fail_with_errno(Io_Kind::Other);
    return 0;
  }
  if (!S_ISBLK(S.st_mode)) return S.st_size;
  // A block device tells its size only by the offset of its end.
  off_t Here = lseek(F.Fd, 0, SEEK_CUR);
  off_t End = lseek(F.Fd, 0, SEEK_END);
  if (Here < 0 || End < 0 || lseek(F.Fd, Here, SEEK_SET) < 0) {
    fail_with_errno(Io_Kind::Other);
    return 0;
  }
  return End;
}

int64_t FilePos(Span_File& F) {
  if (!must_be_open(F)) return 0;
  off_t Here = lseek(F.Fd, 0, SEEK_CUR);
  if (Here < 0) {
    fail_with_errno(Io_Kind::Other);
    return 0;
  }
  return Here;
}

void Seek(Span_File& F, int64_t Position) {
  if (!must_be_open(F)) return;
  if (lseek(F.Fd, Position, SEEK_SET) < 0) fail_with_errno(Io_Kind::Other);
}
