// Visible text: what the program writes of a name never drives the terminal.
#pragma once

#include <string>
#include <string_view>

// Appends Text to Line with every control character shown instead of sent: C0 codes and DEL in
// caret notation as cat -v has them (ESC is ^[, DEL ^?), C1 codes (U+0080 to U+009F, and lone bytes
// 0x80 to 0x9F that are not part of a UTF-8 character) as \ooo for each of their bytes. Everything
// else, UTF-8 included, is appended as it is.
void Append_Visible(std::string& Line, std::string_view Text);
