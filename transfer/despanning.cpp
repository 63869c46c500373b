// Despanning.
#include "transfer/despanning.h"

#include "platform/io_check.h"
#include "sections/span_names.h"
#include "sections/span_sequence.h"
#include "transfer/block_transfer.h"

void De_Span(Span_File& Source, Span_File& Target, bool& OK, bool& User_Stop) {
  Buf_Type Buffer;

  // A section's length is its file's size: the sections carry no header.
  auto Single_De_Span = [&] {
    int64_t Size = FileSizeOf(Source);
    CheckIO();
    Copy_Run(Source, Target, Buffer, Size, When_Full::Ends_Run);
  };

  do {
    Single_De_Span();
    CloseFile(Source);
    CheckIO();
    Get_Next_Span_File(Source, User_Stop);
  } while (!User_Stop);
  CloseFile(Target);
  CheckIO();
  // A Q at a section that is missing while the next one is there leaves a hole in the rebuilt file,
  // not its end.
  if (Section_After_Gap()) {
    Say({"Joining stopped: ", Section_Entry(static_cast<uint16_t>(Span_No - 1)),
         " is missing, but ", Section_Entry(Span_No), " is there."});
    return;
  }
  OK = true;
}
