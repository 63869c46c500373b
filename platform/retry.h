// Retrying: a system call that a signal broke off is made again.
#pragma once

#include <cerrno>

// Makes the system call Call (a callable giving its result, negative on failure) until it gives
// anything but a failure with EINTR, and gives its last result. Give_Up is asked after each
// interruption; when it says true the failure is given as it is, so that an output that never
// drains cannot outlast Ctrl-C.
template <typename Call, typename Stop>
auto retry_eintr(Call&& Make_Call, Stop&& Give_Up) {
  for (;;) {
    auto R = Make_Call();
    if (!(R < 0 && errno == EINTR) || Give_Up()) return R;
  }
}

template <typename Call>
auto retry_eintr(Call&& Make_Call) {
  return retry_eintr(Make_Call, [] { return false; });
}
