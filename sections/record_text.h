// Record text: the pieces the check files are written in and read back by, strictly: lines, hex
// digests and decimal numbers exactly as the program writes them, and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sha256.h"

// The most digits a number of a record has: an int64_t's.
constexpr size_t Record_Number_Digits = 19;

// Lower-case hex of the N bytes.
std::string Hex(const uint8_t* Bytes, size_t N);

// The digest in lower-case hex, as sha256sum writes it.
std::string Hex_Of(const Sha256_Digest& D);

// The N bytes whose lower-case hex Text is, exactly 2 * N digits; false for any other text.
bool Unhex(std::string_view Text, uint8_t* Bytes, size_t N);

// The lines of Text, each ended by a newline, the last one too, and none holding another control
// character; false for any other text.
bool Record_Lines(std::string_view Text, std::vector<std::string_view>& Lines);

// Takes Lead off the front of Line; false when it does not begin so.
bool Take(std::string_view& Line, std::string_view Lead);

// Takes the decimal number at the front of Line, up to a blank or its end: digits only, no
// leading zero, no more than an int64_t holds; false for anything else.
bool Take_Number(std::string_view& Line, int64_t& Value);

// The lines every record of a set has after its heading: the set's identity, the source's name
// and the source's size.
std::string Set_Lines(const uint8_t (&Set)[16], std::string_view Source_Name, int64_t Source_Size);

// Reads those lines from Lines[1] to Lines[3] (there must be that many); false for anything but
// what Set_Lines writes, a name that is empty included.
bool Take_Set_Lines(const std::vector<std::string_view>& Lines, uint8_t (&Set)[16],
                    std::string& Source_Name, int64_t& Source_Size);
