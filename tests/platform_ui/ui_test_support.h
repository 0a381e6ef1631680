// Support for window tests: a private X server (Xvfb) for the whole test process, shell commands
// (xdotool, import) with their output, a message pump with a bound, and a window procedure that
// records what it receives.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/sdl/window.h"

namespace ui_test {

// Starts Xvfb once per process on a display it picks itself (-displayfd), with a black root
// window, and points DISPLAY at it; a private runtime folder keeps window claims apart from other
// tests. Stopped at process exit. False when Xvfb cannot start.
inline bool EnsureXServer() {
  static pid_t server = -1;
  static bool started = false;
  if (started) return server > 0;
  started = true;
  char runtime[] = "/tmp/platform_ui_test.XXXXXX";
  if (!mkdtemp(runtime)) return false;
  setenv("ESL_RUNTIME_DIR", runtime, 1);
  setenv("LANG", "C.UTF-8", 1);
  int fds[2];
  if (pipe(fds) != 0) return false;
  server = fork();
  if (server == 0) {
    dup2(fds[1], 3);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    dup2(null, 1);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
           "-noreset", "-br", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (server < 0 || number.empty()) {
    server = -1;
    return false;
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  static std::string runtimeFolder = runtime;
  std::atexit([] {
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    std::filesystem::remove_all(runtimeFolder);
  });
  return true;
}

// Runs a shell command line (our own fixed commands only) and returns its standard output.
inline std::string Shell(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[256];
  while (std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, count);
  pclose(pipe);
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  return output;
}

// Dispatches messages until done() holds or about five seconds have passed.
inline bool PumpUntil(const std::function<bool()>& done) {
  for (int round = 0; round < 1000; ++round) {
    platform::Message message;
    while (platform::PeekMessage(&message, platform::PeekRemove::Yes)) {
      platform::TranslateMessage(&message);
      platform::DispatchMessage(&message);
    }
    if (done()) return true;
    platform::Sleep(5);
  }
  return false;
}

// Dispatches what arrives within about the given time.
inline void PumpFor(int milliseconds) {
  std::uint32_t start = platform::GetTickCount();
  PumpUntil([&] { return platform::GetTickCount() - start >= static_cast<std::uint32_t>(milliseconds); });
}

struct Received {
  platform::HWND window;
  std::uint32_t message;
  platform::WParam wParam;
  platform::LParam lParam;
};

// What the recording procedure saw, and the colour it paints with (blue, green, red).
inline std::vector<Received> received;
inline std::uint8_t paintColour[3] = {0x20, 0x40, 0xC0};

// Records every message; paints the whole client area in paintColour; keeps WM_CLOSE to itself.
inline std::intptr_t RecordingProc(platform::HWND window, std::uint32_t message,
                                   platform::WParam wParam, platform::LParam lParam) {
  received.push_back({window, message, wParam, lParam});
  if (message == platform::WM_PAINT) {
    platform::PAINTSTRUCT paint;
    platform::BeginPaint(window, &paint);
    platform::RECT client;
    platform::GetClientRect(window, &client);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(client.right) * client.bottom * 3);
    for (std::size_t i = 0; i < pixels.size(); i += 3) {
      pixels[i] = paintColour[0];
      pixels[i + 1] = paintColour[1];
      pixels[i + 2] = paintColour[2];
    }
    platform::GetWindowPresentTarget(window)->PresentBgr24(0, 0, client.right, client.bottom,
                                                            pixels.data(), client.right * 3);
    platform::EndPaint(window, &paint);
    return 0;
  }
  if (message == platform::WM_CLOSE) return 0;
  return platform::DefWindowProc(window, message, wParam, lParam);
}

inline std::vector<Received> ReceivedOf(platform::HWND window, std::vector<std::uint32_t> kinds) {
  std::vector<Received> found;
  for (const Received& entry : received) {
    if (entry.window != window) continue;
    for (std::uint32_t kind : kinds) {
      if (entry.message == kind) found.push_back(entry);
    }
  }
  return found;
}

// Registers the recording class once per process (with double clicks).
inline const char* RecordingClass() {
  static const bool registered = [] {
    platform::WNDCLASSEX windowClass;
    windowClass.style = platform::CS_DBLCLKS;
    windowClass.lpfnWndProc = RecordingProc;
    windowClass.lpszClassName = "ui_test";
    return platform::RegisterClassEx(&windowClass) != 0;
  }();
  return registered ? "ui_test" : nullptr;
}

}  // namespace ui_test

#define ESL_REQUIRE_X_SERVER() ASSERT_TRUE(ui_test::EnsureXServer()) << "Xvfb cannot be started"
