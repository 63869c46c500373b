// Command line: the two names and the mode of the run, or the usage text.
#pragma once

#include <string>

// Fills Source, Dest and Span_Direction from the arguments and sets All_OK. Two arguments split;
// three whose first is exactly D or d join. Otherwise All_OK is false and the usage text is
// written, after the help text when there are no arguments at all.
void Process_Command_Line(std::string& Source, std::string& Dest, bool& All_OK);

// True when the one argument asks for the help (--help or -h): Show_Full_Help then writes it, and
// the run has done what was asked. A file of that name is reached as ./--help.
bool Asks_For_Help();

// Writes the help on standard output, for a pager or a file: the help and usage text first, as the
// console shows them, then the options, the drives, the check files and the exit statuses. False
// when standard output cannot take it.
bool Show_Full_Help();

// True when the one argument is --version: the run writes its name and version and nothing more.
bool Asks_For_Version();
