// Worker threads: threads beside the main one, for work that must not hold up the copy. Each
// starts with every signal blocked, so that Ctrl-C, Ctrl-Z and the signals that end the program
// are taken by the main thread alone, and on a stack of a set size, whatever stack limit the run
// inherited. The end of the run stops and joins every one still running, waiting a moment only.
#pragma once

// A worker thread; Slot -1 while none runs.
struct Worker_Thread {
  int Slot = -1;
};

// Starts Body(Arg) on a thread of its own. Stop(Arg) must make Body return soon, wherever it is:
// the main thread calls it to end the worker, then waits for Body to return. False, with T left
// as it was, when no thread can be made (the caller then does the work itself).
bool Start_Worker(Worker_Thread& T, void (*Body)(void*), void (*Stop)(void*), void* Arg);

// Stops every worker still running and waits for each, for the end of the run, before anything
// of the program is undone: but not for long. False when one did not end in time (it is held up
// in a call that does not return), so that the program must end without undoing anything. On the
// main thread only.
bool Stop_Workers();
