// Single keys from the terminal for interactive command-line tools: while a ConsoleKeys object
// lives and standard input is a terminal, the terminal delivers keys at once without echo;
// ReadKey polls without waiting. The terminal is restored when the object goes away. With
// standard input not a terminal, ReadKey reports nothing. One object at a time, one thread.
#pragma once

namespace platform {

class ConsoleKeys {
 public:
  ConsoleKeys();
  ~ConsoleKeys();
  ConsoleKeys(const ConsoleKeys&) = delete;
  ConsoleKeys& operator=(const ConsoleKeys&) = delete;

  // The next key's byte, or −1 when none is waiting.
  int ReadKey();
  bool Active() const { return active_; }

 private:
  bool active_ = false;
  unsigned char saved_[64];  // the terminal settings to restore
};

// True when standard output (1) or standard error (2) is a terminal.
bool IsTerminal(int stream);

}  // namespace platform
