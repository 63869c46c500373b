// A bench run ended by a signal: the tool it runs ends with it, and all it set up is undone.
#pragma once

#include <sys/types.h>

#include <stdexcept>

namespace bench {

// Thrown where the bench notices that a signal asked it to end; `signal` is that signal.
struct Stopped : std::runtime_error {
  int signal;
  explicit Stopped(int signal);
};

// Catches SIGINT, SIGTERM and SIGHUP from now on: each ends the process group of the tool that
// runs (see running_group) and makes check_stopped throw. Interrupted waits return EINTR.
void stop_on_signals();

// Throws Stopped once one of those signals has come.
void check_stopped();

// Names the process group that a signal to the bench ends as well (the tool it waits for); 0
// for none.
void running_group(pid_t group);

}  // namespace bench
