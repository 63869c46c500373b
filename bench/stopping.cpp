// A bench run ended by a signal, and the tool it runs ended with it.
#include "bench/stopping.h"

#include <signal.h>

#include <csignal>
#include <string>

namespace bench {
namespace {

volatile std::sig_atomic_t stop_signal = 0;
volatile pid_t group_to_end = 0;

void on_signal(int signal) {
  stop_signal = signal;
  // The tool may wait on a throttled medium for minutes; the bench must not wait for it.
  if (const pid_t group = group_to_end; group > 0) kill(-group, SIGKILL);
}

}  // namespace

Stopped::Stopped(int Signal_Number)
    : std::runtime_error("ended by signal " + std::to_string(Signal_Number)),
      signal(Signal_Number) {}

void stop_on_signals() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait for a tool returns, so that the bench notices.
  action.sa_flags = 0;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void check_stopped() {
  if (stop_signal != 0) throw Stopped(stop_signal);
}

void running_group(pid_t group) {
  group_to_end = group;
}

}  // namespace bench
