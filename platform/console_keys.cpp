/*
 * Saves the terminal settings as raw bytes, switches standard input to non-canonical reads without
 * echo, and restores the saved bytes on destruction; ReadKey polls with a zero timeout before
 * reading one byte.
 */
#include "platform/console_keys.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

namespace platform {

static_assert(sizeof(termios) <= 64, "ConsoleKeys keeps the settings in 64 bytes");

ConsoleKeys::ConsoleKeys() {
  if (!isatty(STDIN_FILENO)) return;
  termios settings;
  if (tcgetattr(STDIN_FILENO, &settings) != 0) return;
  std::memcpy(saved_, &settings, sizeof settings);
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // With VMIN and VTIME both 0, a read returns at once even when no byte is waiting.
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  active_ = tcsetattr(STDIN_FILENO, TCSANOW, &settings) == 0;
}

ConsoleKeys::~ConsoleKeys() {
  if (!active_) return;
  termios settings;
  std::memcpy(&settings, saved_, sizeof settings);
  tcsetattr(STDIN_FILENO, TCSANOW, &settings);
}

int ConsoleKeys::ReadKey() {
  if (!active_) return -1;
  pollfd waiting{STDIN_FILENO, POLLIN, 0};
  if (poll(&waiting, 1, 0) <= 0) return -1;
  unsigned char key = 0;
  return read(STDIN_FILENO, &key, 1) == 1 ? key : -1;
}

bool IsTerminal(int stream) { return isatty(stream) == 1; }

}  // namespace platform
