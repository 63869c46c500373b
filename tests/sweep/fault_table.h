// The errors each system call can really give, the calls the sweep leaves alone and why, and the
// error number the fatal report gives for an errno for each kind of call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tests/sweep/strace_log.h"

namespace sweep {

// What a failed call means to the program.
enum class Call_Kind {
  read,            // a read of a file: EIO is 161
  write,           // a write or flush of a file, or the close of one written: EIO is 160
  other,           // opens, looks, closes of files read, terminal control: EIO is 162
  key_read,        // a read of the keys (terminal or standard input)
  console_write,   // a line to standard error, the console without a terminal: any failure is 160
  terminal_write,  // a line to the terminal: EIO is a hang-up (no report), any other failure 160
};

// Every errno the sweep injects, in the order its table lists them.
const std::vector<int>& swept_errors();

// The errnos worth injecting into this call: those of swept_errors() that a call of its kind,
// on what it works on, can give. Empty when none can.
std::vector<int> errors_for(const Call& call);

// Why calls of this name are not failed at all (the end itself, signal plumbing, memory
// management); empty when they are.
std::string_view left_alone(std::string_view name);

// The kind of this call, from its name and the descriptor it works on.
Call_Kind kind_of(const Call& call);

// The error number of the fatal report for `errno_value` failing a call of `kind`; -1 for a key
// read and for a terminal that hung up, which must never end in a report.
int host_error_number(int errno_value, Call_Kind kind);

// True for the errnos of a medium that takes no more bytes: its space, the user's quota, or the
// largest file it holds.
bool fills_medium(int errno_value);

// "EIO" for EIO, and back; 0 for a name it does not know.
std::string errno_name(int errno_value);
int errno_value_of(std::string_view name);

}  // namespace sweep
