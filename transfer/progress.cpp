// Live progress of a section's work.
#include "transfer/progress.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/console.h"

namespace {

// Turns byte counts and clock readings into one status line. Progress_Begin resets the shared
// Section_Progress, and later calls change its figures or phase. Progress_At and Progress_Checked
// store the count and draw through Progress_Show once Due_Ms is reached. Progress_Show works out
// the elapsed time, has Format_Progress build text that fits the current width, and writes it.
// Callers pass in the time for all but Progress_Begin, which reads Clock_Ms itself, so their
// readings must come from that clock too.
constexpr int64_t Update_Ms = 250;
constexpr int64_t Quiet_Ms = 1000;  // short sections show no status line

// "1.1 GiB", "512 KiB", "37 B": one decimal from KiB on.
void Format_Size(int64_t Bytes, char* Text, size_t Size) {
  static const char* const Units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  double Value = static_cast<double>(Bytes);
  int Unit = 0;
  // Stops at PiB, the last unit, however large the value. 1536 bytes divide once and give "1.5
  // KiB".
  while (Value >= 1024 && Unit < 5) {
    Value /= 1024;
    ++Unit;
  }
  if (Unit == 0)
    std::snprintf(Text, Size, "%lld B", static_cast<long long>(Bytes));
  else
    std::snprintf(Text, Size, "%.1f %s", Value, Units[Unit]);
}

void Format_Time(double Seconds_Left, char* Text, size_t Size) {
  // Rounded before the form is chosen, so 3599.6 seconds show as "1:00:00", not "60:00".
  const long long Seconds = std::llround(Seconds_Left);
  if (Seconds >= 3600)
    std::snprintf(Text, Size, "  %lld:%02lld:%02lld left", Seconds / 3600, Seconds / 60 % 60,
                  Seconds % 60);
  else
    std::snprintf(Text, Size, "  %lld:%02lld left", Seconds / 60, Seconds % 60);
}

}  // namespace

void Format_Progress(const Progress_Figures& F, int Width, char* Text, size_t Size) {
  char Done_Text[32], Total_Text[32], Rate_Text[32] = "", Left_Text[64] = "", Set_Text[64] = "";
  if (F.Section > 0 && F.Sections >= F.Section)
    std::snprintf(Set_Text, sizeof Set_Text, "  section %lld of about %lld",
                  static_cast<long long>(F.Section), static_cast<long long>(F.Sections));
  else if (F.Section > 0)
    std::snprintf(Set_Text, sizeof Set_Text, "  section %lld", static_cast<long long>(F.Section));
  Format_Size(F.Done, Done_Text, sizeof Done_Text);
  Format_Size(F.Total, Total_Text, sizeof Total_Text);
  // Integer division rounds down, so 100 appears only once Done reaches Total; an empty section
  // counts as complete.
  const int Percent = F.Total > 0 ? static_cast<int>(F.Done * 100 / F.Total) : 100;
  const double Rate = F.Elapsed_Ms > 0
                          ? static_cast<double>(F.Done) * 1000.0 / static_cast<double>(F.Elapsed_Ms)
                          : 0;
  std::snprintf(Rate_Text, sizeof Rate_Text, "  %.1f MiB/s", Rate / (1024 * 1024));
  if (F.Phase == Progress_Phase::Flushing) {
    char Rest[32];
    Format_Size(F.Total - F.Done, Rest, sizeof Rest);
    std::snprintf(Left_Text, sizeof Left_Text, "  flushing %s", Rest);
  } else if (Rate > 0) {
    // A copy that is read back once it is done has that much still to do after it, at about the
    // same pace.
    const bool Then_Read = F.Phase == Progress_Phase::Copying && F.Reads_Back;
    // With 1 GiB of 3 GiB copied and a read-back to come, 2 + 3 = 5 GiB are left.
    const double Left_Bytes =
        static_cast<double>(F.Total - F.Done) + (Then_Read ? static_cast<double>(F.Total) : 0);
    Format_Time(Left_Bytes / Rate, Left_Text, sizeof Left_Text);
  }
  // A line wider than the terminal would wrap and could not be rewritten in place: the time left
  // goes first, then the rate, then the whole line.
  int Core = std::snprintf(Text, Size, "%5d%%  %s of %s%s", Percent, Done_Text, Total_Text,
                           F.Phase == Progress_Phase::Checking ? " read back" : "");
  auto Fits = [&](const char* Field) {
    return Core + static_cast<int>(std::strlen(Field)) <= Width;
  };
  // A Width of 0 always ends here, with empty text that tells Progress_Show to draw nothing.
  if (Core > Width) {
    Text[0] = '\0';
    return;
  }
  if (Fits(Rate_Text)) {
    std::snprintf(Text + Core, Size - static_cast<size_t>(Core), "%s", Rate_Text);
    Core += static_cast<int>(std::strlen(Rate_Text));
    if (Fits(Left_Text)) {
      std::snprintf(Text + Core, Size - static_cast<size_t>(Core), "%s", Left_Text);
      Core += static_cast<int>(std::strlen(Left_Text));
      if (Fits(Set_Text))
        std::snprintf(Text + Core, Size - static_cast<size_t>(Core), "%s", Set_Text);
    }
  }
}

void Progress_Begin(Section_Progress& P, int64_t Total, bool Reads_Back) {
  const int64_t Now = Clock_Ms();
  // Clears the place in the set too, so Progress_Of_Set has to come after this call.
  P = Section_Progress{};
  P.Figures.Total = Total;
  P.Figures.Reads_Back = Reads_Back;
  P.Started_Ms = Now;
  P.Due_Ms = Now + Quiet_Ms;
  P.Live = Status_Width() > 0;
}

void Progress_Of_Set(Section_Progress& P, int64_t Section, int64_t Sections) {
  P.Figures.Section = Section;
  P.Figures.Sections = Sections;
}

void Progress_Flushing(Section_Progress& P) {
  // Done and Started_Ms stay, so the rate shown from here on falls as the flush takes time.
  P.Figures.Phase = Progress_Phase::Flushing;
}

void Progress_Check_Begin(Section_Progress& P, int64_t Now_Ms) {
  P.Figures.Phase = Progress_Phase::Checking;
  P.Figures.Done = 0;
  // The clock restarts with the count, so the rate is that of the reading alone. Due_Ms stays, so
  // there is no second quiet wait.
  P.Started_Ms = Now_Ms;
}

void Progress_Checked(Section_Progress& P, int64_t Checked, int64_t Now_Ms) {
  Progress_At(P, Checked, Now_Ms);
}

void Progress_Show(Section_Progress& P, int64_t Now_Ms) {
  // Set before the width is tested, so a terminal too narrow for the line is also tried only every
  // 250 ms.
  P.Due_Ms = Now_Ms + Update_Ms;
  P.Figures.Elapsed_Ms = Now_Ms - P.Started_Ms;
  char Text[160];
  Format_Progress(P.Figures, Status_Width(), Text, sizeof Text);
  if (Text[0] == '\0') return;
  Write_Status(Text);
  P.Shown = true;
}

void Progress_Show_Last(Section_Progress& P, int64_t Now_Ms) {
  // Due_Ms is passed over, but Shown keeps a short section from flashing a line at its end.
  if (P.Live && P.Shown) Progress_Show(P, Now_Ms);
}

void Progress_End(Section_Progress& P) {
  P.Live = false;
}
