// Ticker: a flag raised a few times a second while a long copy runs, so the
// copy loop tests a flag per block instead of reading the clock.
#pragma once

#include <csignal>
#include <cstdint>

// Raised every interval while the ticker runs; whoever acts on it clears it.
extern volatile sig_atomic_t Tick_Due;

// Starts raising Tick_Due every Interval_Ms milliseconds.
void Ticker_Start(int Interval_Ms);

// Stops the ticker; Tick_Due is left cleared.
void Ticker_Stop();

// Milliseconds of a clock that only goes forward.
int64_t Clock_Ms();
