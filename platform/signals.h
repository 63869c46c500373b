// Signals: Ctrl-Break (SIGINT) noted for the program to act on, Ctrl-Z and the continue after it,
// changes of the window's size, and every signal that ends the program, which first puts the
// terminal back. Used inside platform/ only.
#pragma once

// Clears the signal mask inherited from the parent, ignores SIGPIPE and SIGXFSZ (so a closed pipe
// or a file-size limit comes as an error of the write) and installs the handlers: those for Ctrl-Z,
// the continue after a stop and window changes only when Terminal. A signal ignored at start stays
// ignored, as nohup wants.
void signals_start(bool Terminal);

// Blocks the signals whose handlers set the terminal (Ctrl-Z, the continue, window changes), for
// the end of the run: once the terminal is put back, nothing may put key mode on again.
void signals_stop();

// True once SIGINT has come and is not yet acted on.
bool break_pending();

// Marks the pending Ctrl-Break as acted on.
void break_taken();

// A descriptor that turns readable when SIGINT comes, for a wait to poll beside its input, so that
// a signal that comes just before the wait begins still ends it; -1 when there is none.
int break_fd();

// True once after each change of the window's size, and once at the start.
bool window_size_changed();
