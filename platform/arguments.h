// Command-line arguments, as the shell split them.
#pragma once

#include <string>

// Takes the arguments after the program's name. One that holds no character above code 32 (empty or
// blanks only) counts as no argument at all.
void Arguments_Start(int Argc, const char* const* Argv);

// The number of arguments counted.
int ParamCount();

// Argument N, counted from 1; empty for an N out of range.
const std::string& ParamStr(int N);
