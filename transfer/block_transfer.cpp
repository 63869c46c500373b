// Block transfer.
#include "transfer/block_transfer.h"

#include "platform/error_numbers.h"
#include "platform/io_check.h"

namespace {

int64_t Copy_Through(Span_File& Source, Span_File& Target, Buf_Type& Buffer, int64_t N,
                     When_Full On_Full) {
  ReadExact(Source, Buffer.Bytes, static_cast<size_t>(N));
  CheckIO();
  int64_t Taken = static_cast<int64_t>(WriteExact(Target, Buffer.Bytes, static_cast<size_t>(N)));
  if (InOutRes == Error_Disk_Full && On_Full == When_Full::Ends_Section) {
    // The bytes the medium refused are read again for the next section.
    InOutRes = Error_None;
    Seek(Source, FilePos(Source) - (N - Taken));
    CheckIO();
    return Taken;
  }
  CheckIO();
  return N;
}

}  // namespace

int64_t Transfer_Block(Span_File& Source, Span_File& Target, Buf_Type& Buffer, When_Full On_Full) {
  return Copy_Through(Source, Target, Buffer, Block_Size, On_Full);
}

int64_t Pad_Remainder(Span_File& Source, Span_File& Target, Buf_Type& Buffer, int64_t Num_Elements,
                      When_Full On_Full) {
  if (Num_Elements == 0) return 0;
  if (Num_Elements < 0 || Num_Elements > Block_Size) {
    InOutRes = Error_Range_Check;
    CheckIO();
  }
  return Copy_Through(Source, Target, Buffer, Num_Elements, On_Full);
}
