// Spanning.
#include "transfer/spanning.h"

#include "platform/free_space.h"
#include "platform/io_check.h"
#include "sections/span_sequence.h"
#include "transfer/block_transfer.h"

int64_t Section_Length(int64_t Source_Left, int64_t Disk_Size) {
  if (Disk_Size < 0) Disk_Size = 0;
  return Source_Left >= Disk_Size ? Disk_Size : Source_Left;
}

void Create_Span(Span_File& Source, Span_File& Target, Drive_Number T_Disk, bool& OK,
                 bool& User_Stop) {
  Buf_Type Buffer;

  auto Single_Span = [&](int64_t& Target_Left) {
    auto Write_Span_Size = [](int64_t Size) {
      Say({"                          ", Size, " Bytes transferring."});
    };
    int64_t Length = Section_Length(Target_Left, DiskFree(T_Disk, Target));
    Write_Span_Size(Length);
    // A medium may take fewer bytes than it reported (ext file systems spend blocks of their own):
    // the section then ends where the medium did.
    Target_Left -= Copy_Run(Source, Target, Buffer, Length, When_Full::Ends_Section);
  };

  int64_t Source_Left = FileSizeOf(Source);
  CheckIO();
  do {
    Say({"Spanning Section (", Span_No, ")..... ", Source_Left, " Bytes remaining."});
    Single_Span(Source_Left);
    Remove_Stale_Sections(Target);
    CloseFile(Target);
    CheckIO();
    if (Source_Left != 0) New_Span_File(Target, T_Disk, User_Stop);
  } while (Source_Left != 0 && !User_Stop);
  CloseFile(Source);
  CheckIO();
  if (Source_Left != 0) {
    Say({"Spanning stopped: ", Source_Left, " Bytes of the source were not written."});
    return;
  }
  OK = true;
}
