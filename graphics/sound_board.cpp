/*
 * Runs the sound board's lifetime: the constructor opens the mixing server and starts a worker
 * that wakes on any of three events but leaves its loop only on stopEvent or a failed wait.
 * Shutdown, run once, stops the worker before stopping and closing the channels and the server.
 */
#include "graphics/sound_board.h"

#include "platform/clock.h"
#include "platform/wait.h"

SoundBoard::SoundBoard() {
  // Set before the thread starts, so the worker's loop condition already holds on its first check.
  running = 1;
  // Without a device the launcher goes on silently: the result only tells whether it opened.
  outputOpen_ = server.Open(1000, 33, kRateHz, kChannels, kBits).Succeeded();
  worker = platform::Thread::Start(&SoundBoard::Worker, this);
  // With no worker, -1 lets Shutdown skip waiting for a thread that never ran.
  if (!worker) running = -1;
  for (SoundChannel& channel : channels) {
    channel.stream.SetServer(&server);
    channel.volume = 1.0f;
    channel.path[0] = '\0';
  }
}

SoundBoard::~SoundBoard() { Shutdown(); }

std::uint32_t SoundBoard::Worker(void* parameter) {
  auto* board = static_cast<SoundBoard*>(parameter);
  platform::Waitable* const events[3] = {&board->startEvent, &board->tickEvent, &board->stopEvent};
  while (board->running.load() == 1) {
    const std::uint32_t woken =
        platform::WaitForMultipleObjects(3, events, platform::WaitMode::Any, platform::INFINITE);
    // Index 2 is stopEvent; a start or tick wake only loops back to the running check.
    if (woken == platform::WAIT_OBJECT_0 + 2 || woken == platform::WAIT_FAILED) board->running = 0;
  }
  // The last thing the worker does: Shutdown polls for it.
  board->running = -1;
  return 0;
}

void SoundBoard::Shutdown() {
  // A second call, such as the destructor's after an explicit Shutdown, does nothing.
  if (shutDown_) return;
  shutDown_ = true;
  if (running.load() != -1) {
    running = 0;
    stopEvent.Set();
    while (running.load() != -1) platform::Sleep(10);
  }
  for (SoundChannel& channel : channels) {
    (void)channel.stream.Stop();
    channel.stream.Release();
    channel.stream.Close();
    channel.file.Close();
  }
  server.Close();
}
