// The terminal: the settings found at start, key mode, and putting them back. Used inside platform/
// only, by the console and the signal handlers; every call is async-signal-safe.
#pragma once

// Opens the controlling terminal with Flags (O_NOCTTY and O_CLOEXEC added), retrying EINTR;
// -1 with errno when there is none or it cannot be opened.
int tty_open(int Flags);

// Takes Fd as the terminal and saves its settings, to be put back at every end. False with errno
// when they cannot be read; the terminal is then left alone.
bool tty_start(int Fd);

// The terminal's descriptor; -1 before tty_start.
int tty_fd();

// Key mode: non-canonical, no echo, Enter read as 13, no flow control (Ctrl-S and Ctrl-Q are keys),
// signals on (Ctrl-C is SIGINT). False with errno when the terminal refuses it.
bool tty_enter_key_mode();

// Puts back the settings found at start.
void tty_restore();

// For a signal that ends the program, before the terminal is put back: erases the status line and
// ends a section underway (see cut_off_at_signal) on the console's descriptor.
void console_at_ending_signal();
