// The terminal's settings on termios.
#include "platform/terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/retry.h"

namespace {

// Read by the signal handlers, so plain data written once before any handler is installed.
struct termios saved_settings;
volatile sig_atomic_t settings_saved = 0;
int terminal_fd = -1;

bool tty_set(const struct termios& Settings) {
  return retry_eintr([&] { return tcsetattr(terminal_fd, TCSANOW, &Settings); }) == 0;
}

}  // namespace

int tty_open(int Flags) {
  return retry_eintr([&] { return open("/dev/tty", Flags | O_NOCTTY | O_CLOEXEC); });
}

bool tty_start(int Fd) {
  terminal_fd = Fd;
  const int R = retry_eintr([&] { return tcgetattr(Fd, &saved_settings); });
  if (R == 0) settings_saved = 1;
  return R == 0;
}

int tty_fd() {
  return terminal_fd;
}

bool tty_enter_key_mode() {
  if (!settings_saved) return false;
  struct termios Keys = saved_settings;
  Keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  Keys.c_lflag |= ISIG;
  Keys.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
  Keys.c_oflag &= ~static_cast<tcflag_t>(ONLCR);  // lines carry their own CR LF
  Keys.c_cc[VMIN] = 1;
  Keys.c_cc[VTIME] = 0;
  return tty_set(Keys);
}

void tty_restore() {
  if (settings_saved) tty_set(saved_settings);
}
