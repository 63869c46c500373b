// Live progress: one status line under the transcript while a long section copies, rewritten in
// place a few times a second.
#pragma once

#include <cstddef>
#include <cstdint>

// The copy of one section as the status line sees it.
struct Section_Progress {
  int64_t Total = 0;       // bytes of the section
  int64_t Done = 0;        // bytes of it on the medium so far
  int64_t Started_Ms = 0;  // when the copy began
  int64_t Due_Ms = 0;      // when the status line is next drawn
  bool Live = false;       // a status line can be drawn
  bool Flushing = false;   // all is copied, and the rest is being put on the medium
};

// Begins a section of Total bytes. On a terminal the status line appears once the copy has taken
// more than a second.
void Progress_Begin(Section_Progress& P, int64_t Total);

// Ends the section's progress; the next line written erases the status line.
void Progress_End(Section_Progress& P);

// The status text for Done of Total bytes after Elapsed_Ms milliseconds,
//   "  37%  1.1 GiB of 3.0 GiB  21.4 MiB/s  1:31 left",
// or while Flushing the rest,
//   "  97%  2.9 GiB of 3.0 GiB  21.4 MiB/s  flushing 96.0 MiB",
// at most Width characters: the last field is dropped first, then the rate; empty when even the
// rest is wider.
void Format_Progress(int64_t Done, int64_t Total, int64_t Elapsed_Ms, bool Flushing, int Width,
                     char* Text, size_t Size);

// Draws the status line for the progress at Now_Ms (a reading of Clock_Ms).
void Progress_Show(Section_Progress& P, int64_t Now_Ms);

// Counts Done bytes as on the medium by Now_Ms (a reading of Clock_Ms), and draws the status line
// when it is due: the copy loop pays a comparison per step.
inline void Progress_At(Section_Progress& P, int64_t Done, int64_t Now_Ms) {
  P.Done = Done;
  if (P.Live && Now_Ms >= P.Due_Ms) Progress_Show(P, Now_Ms);
}
