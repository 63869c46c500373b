// Key decoding: the escape sequences a terminal sends for cursor and function keys, turned into
// extended keys (code 0, then a scan code).
#pragma once

#include <string_view>

// The scan code of a key's escape sequence (the bytes after ESC), or -1 when the sequence names no
// key: "[A" gives 72 (Up), "OP" 59 (F1), "[24~" 134. A modifier after ';' (Shift, Ctrl) leaves the
// key as it is.
int Scan_Code_Of(std::string_view Sequence);

// What an ESC turned out to begin.
struct Escape_Key {
  int Scan = -1;    // the scan code of the extended key; -1: the Escape key itself
  int Pushed = -1;  // a byte read after a lone ESC, which begins the next key; -1: none
};

// Reads what follows an ESC through Next_Byte, which gives the next input byte, or a negative
// number when none comes within its Timeout_Ms. A terminal sends a key's sequence in one burst, so
// an ESC that no '[' or 'O' follows at once is the Escape key, and a sequence that names no key is
// one Escape too.
Escape_Key Read_Escape(int (*Next_Byte)(int Timeout_Ms));
