// Live progress: one status line under the transcript while a long section is copied, flushed and
// read back, rewritten in place a few times a second.
#pragma once

#include <cstddef>
#include <cstdint>

// What the section's work is at.
enum class Progress_Phase {
  Copying,   // its bytes are being copied
  Flushing,  // all is copied, and the rest is being put on the medium
  Checking,  // it is being read back from the medium and compared
};

// The figures a status text is made of.
struct Progress_Figures {
  int64_t Done = 0;        // bytes done in the phase
  int64_t Total = 0;       // bytes of the section
  int64_t Elapsed_Ms = 0;  // time the phase has taken (the copy's includes its flush)
  Progress_Phase Phase = Progress_Phase::Copying;
  bool Reads_Back = false;  // the section is read back once copied: the time left counts that too
  int64_t Section = 0;      // the section's number in its set; 0 when the line shows none
  int64_t Sections = 0;     // about how many sections the set has; 0 when not known
};

// One section's work as the status line sees it.
struct Section_Progress {
  Progress_Figures Figures;
  int64_t Started_Ms = 0;  // when the phase began
  int64_t Due_Ms = 0;      // when the status line is next drawn
  bool Live = false;       // a status line can be drawn
  bool Shown = false;      // one has been drawn
};

// Begins a section of Total bytes, read back once copied when Reads_Back. On a terminal the status
// line appears once the section's work has taken more than a second.
void Progress_Begin(Section_Progress& P, int64_t Total, bool Reads_Back);

// The section is number Section of about Sections in its set (0: not known): the status line
// shows the whole job too.
void Progress_Of_Set(Section_Progress& P, int64_t Section, int64_t Sections);

// Counts Done bytes as copied (or on the medium) by Now_Ms (a reading of Clock_Ms), and draws the
// status line when it is due: the copy loop pays a comparison per part.
inline void Progress_At(Section_Progress& P, int64_t Done, int64_t Now_Ms);

// The copy is done; the rest is being put on the medium.
void Progress_Flushing(Section_Progress& P);

// The read-back begins at Now_Ms.
void Progress_Check_Begin(Section_Progress& P, int64_t Now_Ms);

// Counts Checked bytes as read back by Now_Ms, drawing the status line when it is due.
void Progress_Checked(Section_Progress& P, int64_t Checked, int64_t Now_Ms);

// Draws the status line as it stands now, once one has been shown: for the end of a phase, so that
// it shows the whole.
void Progress_Show_Last(Section_Progress& P, int64_t Now_Ms);

// Ends the section's progress; the next line written erases the status line.
void Progress_End(Section_Progress& P);

// The status text for the figures, at most Width characters:
//   "   37%  1.1 GiB of 3.0 GiB  21.4 MiB/s  1:31 left"                 copying
//   "   97%  2.9 GiB of 3.0 GiB  21.4 MiB/s  flushing 96.0 MiB"         flushing the rest
//   "   45%  1.3 GiB of 3.0 GiB read back  80.1 MiB/s  0:07 left"       checking
// followed by "  section 2 of about 3" where the section's place in its set is known. That goes
// first where the width is short, then the last field, then the rate; empty when even the rest is
// wider.
void Format_Progress(const Progress_Figures& F, int Width, char* Text, size_t Size);

// Draws the status line for the progress at Now_Ms.
void Progress_Show(Section_Progress& P, int64_t Now_Ms);

inline void Progress_At(Section_Progress& P, int64_t Done, int64_t Now_Ms) {
  P.Figures.Done = Done;
  if (P.Live && Now_Ms >= P.Due_Ms) Progress_Show(P, Now_Ms);
}
