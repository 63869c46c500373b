// Section file sequence: from one section file to the next, asking the user for the disk that holds
// or takes it.
#pragma once

#include "platform/files.h"
#include "platform/lookups.h"
#include "state/program_state.h"

// The answer at a prompt: keys typed before it (during a copy, say) never answer it; they are
// dropped, then one key is read. True for Q or q where Q is offered.
bool Key_Answer(bool Offers_Quit);

// The report for a section file that cannot be created or read; waits for any key. When the
// disk of Name is in trouble that the user can mend (see Trouble_Of), one line before it says what
// it is.
void Out_User_Disk_Error(const std::string& Name = "");

// Name as a shell takes it back, for a command shown to the user: as it is when it holds only
// letters, digits and punctuation a shell leaves alone, else in single quotes.
std::string Shell_Word(const std::string& Name);

// The sections of a set whose first Done sections are written (or joined), Left bytes of its source
// still to come, at Per_Section bytes a section: Done and as many more as Left takes; 0 when
// Per_Section tells nothing.
int64_t Sections_Of_Set(int64_t Done, int64_t Left, int64_t Per_Section);

// Writes which section of how many (Sections_About) comes next, Number, when that is known: the
// line before a prompt for a disk.
void Tell_Next_Section(uint16_t Number);

// Writes one line of the trouble of Name's disk, when it has one to tell (see Trouble_Of).
void Tell_Trouble(const std::string& Name);

// Ends the run with exit status 1 and one line when Error says that another run holds the folder
// of the section file Name (33): the two runs would write over each other's sections.
void Refuse_A_Folder_In_Use(uint16_t Error, const std::string& Name);

// Splitting: tells the user the target disk is full and waits for Enter or Q. Span_No advances
// either way. On Q, Stop is true and New_Target is left closed. Otherwise New_Target is open on
// the new, empty section file Span_No and New_Check on its check file (see Create_Span_File).
// After section Last_Span_No it stops at once, as on Q, without a prompt.
void New_Span_File(Span_File& New_Target, Span_File& New_Check, Drive_Number T_Disk, bool& Stop);

// Splitting one section again on its own: asks for a disk for section file Span_No (Enter, or Q:
// Stop true), then creates it with its check file as Create_Span_File does.
void New_Section_Disk(Span_File& New_Target, Span_File& New_Check, Drive_Number T_Disk, bool& Stop);

// Splitting, before section file Span_No is created: the line that tells the user that the disk
// holds a section file of another split that the new section writes over or, failing that, the
// one after it, which goes once the new section is written; or that whether it does cannot be
// told; empty when it holds neither. Said once the folder is this run's (CreateFile's
// Before_Emptying), so that a run turned away from it tells nothing.
std::string Another_Split_Here();

// Splitting: creates section file Span_No, and its check file at its full size (Make_Check_File),
// on the disk in the drive, asking again (with the disk error, or the free-space message for a
// disk without room for both or without a free byte left) until a disk takes them. New_Target is
// then open on the empty section file and New_Check on the check file.
void Create_Span_File(Span_File& New_Target, Span_File& New_Check, Drive_Number T_Disk);

// Splitting: Section, just created with its check file's placeholder Check (or none), is being
// written from now until its record is: a run that ends before that removes Check and names the
// section as cut off, with the command that goes on from it (see Section_Underway).
void Section_Begins(const Span_File& Section, const Span_File& Check);

// Splitting, once section file 1 is open in Target: makes its check file as Create_Span_File does.
// A disk without a free byte keeps section 1, empty and without a check file; a disk that cannot
// take the check file otherwise is turned down, with the disk error or the free-space message, and
// section 1 is made again as Create_Span_File makes a section.
void Make_First_Check_File(Span_File& Target, Span_File& Check, Drive_Number T_Disk);

// Splitting, once section file Span_No (open in Section) is written: removes the section files,
// and their check files, that follow it in its folder without a gap (Span_No + 1, + 2, ...). They
// are fragments of an earlier set whose first sections this run has written over. A check file
// goes only when it reads as a check record; anything else at its name stays. One line names the
// section files that went, and one the check files; a file this run has open is kept and ends the
// removals. A drive whose disk has changed since the section was created removes nothing. The
// removals reach the medium with the section's flush. False, after one line that names it, when
// one cannot be removed or read (or the folder cannot be looked at): the user must remove it
// before joining.
bool Remove_Stale_Sections(const Span_File& Section);

// What a join may answer a prompt for a section with, beyond Enter and Q, in a set with recovery
// sections, and what the drive may hold instead of the section.
struct Join_Choice {
  bool Skip_Offered = false;  // in: S skips the section, for the recovery disks to rebuild
  bool (*Offer)() = nullptr;  // in: when set, asked at each prompt whether the skip is offered
  bool Recovery_Set = false;  // in: the set has recovery sections, which may come in its place
  bool Skipped = false;       // out: the user pressed S
  int Recovery_In = 0;        // out: the drive holds recovery section Recovery_In instead
};

// Whether an open's Error says that nothing stands at the name: the disk in the drive is not the
// one that holds it. Any other error means that something is there that cannot be read as one.
bool Nothing_There(uint16_t Error);

// The answer at a join's prompt for a section.
enum class Section_Answer { Go_On, Quit, Skip };

// Reads the answer at a join's prompt as Key_Answer does: Q (or q) quits, S (or s) skips where
// Offers_Skip, any other key goes on; the end of the input without a terminal is Q.
Section_Answer Section_Key_Answer(bool Offers_Skip);

// The prompt for a disk that holds the file Name, which cannot be found (Missing, the line that
// says so): the drive's trouble first, then Missing and the keys, with S to skip Entry, for the
// reason Skip_Why, where Offers_Skip; gives the key's answer.
Section_Answer Ask_For_Missing(const std::string& Name, const std::string& Missing,
                               const std::string& Entry, const char* Skip_Why, bool Offers_Skip);

// Joining: opens section file Span_No, asking for its disk until it opens or the user presses Q
// (Stop true, New_Source not open). A name at which nothing stands asks for the disk; anything else
// there that cannot be read as a section shows the disk error and is looked at again. Where Choice
// offers a skip, the prompt says so and S ends the asking with Choice->Skipped, and a recovery
// section in the drive instead of the section ends it with Choice->Recovery_In (New_Source not
// open either way). Span_No advances in every case. After section Last_Span_No it stops at once, as
// on Q.
void Get_Next_Span_File(Span_File& New_Source, bool& Stop, Join_Choice* Choice = nullptr);

// Joining: the section that Get_Next_Span_File or Get_Span_File_Again asked for last, whether it
// then opened, was skipped or was missing at Q; Span_No has moved past it to the one asked for
// next.
uint16_t Section_Asked_For();

// Joining, while the section that Get_Next_Span_File or Get_Span_File_Again opened is open: its
// number (the section asked for).
uint16_t Section_Just_Opened();

// Joining, once the section file just opened (Section_Just_Opened) has been turned down: asks for
// the disk with that section again, with the prompt for a section that cannot be found, and opens
// it as Get_Next_Span_File does. On Q, Stop is true and New_Source is not open; S and a recovery
// section as for Get_Next_Span_File.
void Get_Span_File_Again(Span_File& New_Source, bool& Stop, Join_Choice* Choice = nullptr);

// Joining, after Get_Next_Span_File stopped on Q: whether the section after the missing one is
// there, so that the set has a gap and the join is not whole (Unknown: that cannot be told).
Presence Section_After_Gap();
