// Console and keyboard: whole lines to the user's terminal, single keys from it, Ctrl-Break
// (Ctrl-C), and the end of the run.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

// Binds Output to the controlling terminal (standard error when there is none), puts the terminal
// into key mode (no echo, no line editing, no flow control, Enter reads as 13) and installs the
// signal handlers: Ctrl-Break, Ctrl-Z, and every signal that ends the program, which puts the
// settings found here back before the program ends by that signal. A terminal that is there but
// cannot be opened or put into key mode leaves its error in InOutRes, for the check after the first
// line; one that shuts this job out of its foreground does not: the first prompt's read learns it.
void Console_Start();

// Puts the terminal back as Console_Start found it and closes Output. Safe to call more than once.
void Console_Stop();

// Ends the run with Status, the terminal put back first: the one way out of the program.
[[noreturn]] void Halt(int Status);

// The columns a status line may fill: the terminal's width less one, so that it never wraps; 0 when
// none can be drawn (no terminal, TERM unset or dumb, or fewer than 20 columns). Follows changes of
// the window's size.
int Status_Width();

// Acts on a pending Ctrl-Break now, as a console write does: for a copy that writes no line for a
// long time.
void Check_Break();

// One piece of a line: a text, or a number written in decimal with only the digits it needs (led by
// "-" when negative).
struct Line_Piece {
  Line_Piece(std::string_view S) : Text(S) {}
  Line_Piece(const char* S) : Text(S) {}
  Line_Piece(const std::string& S) : Text(S) {}
  template <std::integral N>
  Line_Piece(N Value) : Is_Number(true), Number(static_cast<int64_t>(Value)) {}

  std::string_view Text;
  bool Is_Number = false;
  int64_t Number = 0;
};

// Writes the pieces and CR LF to Output, whole, before returning. Control characters in text pieces
// (from names) are shown, not sent: see Append_Visible. A failed write leaves error 160 in
// InOutRes; callers follow with CheckIO (Say does both). A pending Ctrl-Break is acted on after the
// line is out.
void WriteLine(std::initializer_list<Line_Piece> Pieces);

// Erases the status line, if one is shown, so that what is written next starts a line of its own.
void Erase_Status_Line();

// Writes Text to standard output whole, as it is (no CR added), for output that goes through pipes
// (the help); false when it cannot be written.
bool Write_Standard_Output(std::string_view Text);

// Writes Text as a line, as WriteLine does, at the end of a run that is ending anyway: a failure
// is left unreported, and Ctrl-Break is not acted on.
void Write_Last_Line(std::string_view Text);

// Shows Text as a status line in place of the previous one (terminal only; it does nothing on the
// standard-error fallback). The next WriteLine erases it first, so the lines of the transcript are
// never mixed with it. A pending Ctrl-Break is acted on after it is shown.
void Write_Status(std::string_view Text);

// True while a key, or the second half of an extended key, is waiting. Never waits. Without a
// terminal, only the second half of an extended key counts: standard input holds answers given in
// advance, and none is discarded.
bool KeyPressed();

// What a key read does at the end of standard input (no terminal).
enum class At_End_Of_Keys { Breaks, Quits };

// Waits for the next key without echo and gives its code; a cursor or function key gives 0 and
// leaves its scan code for the next call. At the end of the input (a read that gives nothing) it
// gives 'Q' under At_End_Of_Keys::Quits and otherwise ends the run as Ctrl-Break does. Input that
// fails (a terminal that hung up or stopped answering this process) ends the run with 255. A
// Ctrl-Break pending or coming during the wait is acted on here.
char ReadKey(At_End_Of_Keys At_End = At_End_Of_Keys::Breaks);
