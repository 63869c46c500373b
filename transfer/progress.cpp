// Live progress of a section's copy.
#include "transfer/progress.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/console.h"

namespace {

constexpr int64_t Update_Ms = 250;
constexpr int64_t Quiet_Ms = 1000;  // short sections show no status line

// "1.1 GiB", "512 KiB", "37 B": one decimal from KiB on.
void Format_Size(int64_t Bytes, char* Text, size_t Size) {
  static const char* const Units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  double Value = static_cast<double>(Bytes);
  int Unit = 0;
  while (Value >= 1024 && Unit < 5) {
    Value /= 1024;
    ++Unit;
  }
  if (Unit == 0)
    std::snprintf(Text, Size, "%lld B", static_cast<long long>(Bytes));
  else
    std::snprintf(Text, Size, "%.1f %s", Value, Units[Unit]);
}

}  // namespace

void Format_Progress(int64_t Done, int64_t Total, int64_t Elapsed_Ms, bool Flushing, int Width,
                     char* Text, size_t Size) {
  char Done_Text[32], Total_Text[32], Rate_Text[32] = "", Left_Text[64] = "";
  Format_Size(Done, Done_Text, sizeof Done_Text);
  Format_Size(Total, Total_Text, sizeof Total_Text);
  int Percent = Total > 0 ? static_cast<int>(Done * 100 / Total) : 100;
  double Rate =
      Elapsed_Ms > 0 ? static_cast<double>(Done) * 1000.0 / static_cast<double>(Elapsed_Ms) : 0;
  std::snprintf(Rate_Text, sizeof Rate_Text, "  %.1f MiB/s", Rate / (1024 * 1024));
  if (Flushing) {
    char Rest[32];
    Format_Size(Total - Done, Rest, sizeof Rest);
    std::snprintf(Left_Text, sizeof Left_Text, "  flushing %s", Rest);
  } else if (Rate > 0) {
    long long Seconds = std::llround(static_cast<double>(Total - Done) / Rate);
    if (Seconds >= 3600)
      std::snprintf(Left_Text, sizeof Left_Text, "  %lld:%02lld:%02lld left", Seconds / 3600,
                    Seconds / 60 % 60, Seconds % 60);
    else
      std::snprintf(Left_Text, sizeof Left_Text, "  %lld:%02lld left", Seconds / 60, Seconds % 60);
  }
  // A line wider than the terminal would wrap and could not be rewritten in place: the time left
  // goes first, then the rate, then the whole line.
  int Core = std::snprintf(Text, Size, "%5d%%  %s of %s", Percent, Done_Text, Total_Text);
  auto Fits = [&](const char* Field) {
    return Core + static_cast<int>(std::strlen(Field)) <= Width;
  };
  if (Core > Width) {
    Text[0] = '\0';
    return;
  }
  if (Fits(Rate_Text)) {
    std::snprintf(Text + Core, Size - static_cast<size_t>(Core), "%s", Rate_Text);
    Core += static_cast<int>(std::strlen(Rate_Text));
    if (Fits(Left_Text))
      std::snprintf(Text + Core, Size - static_cast<size_t>(Core), "%s", Left_Text);
  }
}

void Progress_Begin(Section_Progress& P, int64_t Total) {
  int64_t Now = Clock_Ms();
  P = Section_Progress{Total, 0, Now, Now + Quiet_Ms, Status_Width() > 0};
}

void Progress_Show(Section_Progress& P, int64_t Now_Ms) {
  P.Due_Ms = Now_Ms + Update_Ms;
  char Text[160];
  Format_Progress(P.Done, P.Total, Now_Ms - P.Started_Ms, P.Flushing, Status_Width(), Text,
                  sizeof Text);
  if (Text[0] != '\0') Write_Status(Text);
}

void Progress_End(Section_Progress& P) {
  P.Live = false;
}
