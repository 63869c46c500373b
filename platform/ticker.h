// Ticker: a flag raised a few times a second while a long copy runs, so the
// copy loop tests a flag per step instead of reading the clock.
#pragma once

#include <cstdint>

// Starts raising the flag every Interval_Ms milliseconds. SIGALRM is the
// ticker's until it stops, and then does what it did before.
void Ticker_Start(int Interval_Ms);

// True once per raise of the flag: tells whether it was raised, and clears it.
bool Ticker_Take();

// Stops the ticker; the flag is left cleared.
void Ticker_Stop();

// Milliseconds of a clock that only goes forward.
int64_t Clock_Ms();
