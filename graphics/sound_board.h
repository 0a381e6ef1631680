// SoundBoard: the launcher's hold on sound output. Its constructor opens a mixing server on the
// wave output device at 44,100 Hz, 2 channels, 16 bits (a device that cannot be opened leaves
// the board silent; nothing else changes), prepares eight idle channels (a file and an OTO
// stream attached to the server each) and starts a worker thread that only waits for its stop
// event. Shutdown stops the worker (polling every 10 ms until it has left its loop), then the
// channels in order, then the server.
//
// Threads: construct, Shutdown and destroy on one thread (the launcher's UI thread); the worker
// and the server's thread run between them. Shutdown must be called before destruction (the
// destructor calls it when it was not).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "library/files/raw_file.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "sound/oto_sound_stream.h"
#include "sound/wave_mixing_server.h"

struct SoundChannel {
  char path[256] = {};
  float volume = 1.0f;
  ERawFile file;
  OTOSoundStream stream;
};

class SoundBoard {
 public:
  static constexpr std::uint32_t kChannelCount = 8;
  static constexpr std::uint32_t kRateHz = 44100;
  static constexpr std::uint32_t kChannels = 2;
  static constexpr std::uint32_t kBits = 16;

  SoundBoard();
  ~SoundBoard();
  SoundBoard(const SoundBoard&) = delete;
  SoundBoard& operator=(const SoundBoard&) = delete;

  void Shutdown();

  // True when the server's output device opened.
  bool IsOutputOpen() const { return outputOpen_; }
  // 1 while the worker runs, 0 once asked to stop, -1 after it has left its loop.
  std::int32_t Running() const { return running.load(); }
  EWaveMixingServer& Server() { return server; }
  SoundChannel& Channel(std::uint32_t index) { return channels[index]; }

 private:
  static std::uint32_t Worker(void* board);

  std::unique_ptr<platform::Thread> worker;
  platform::Event startEvent{platform::EventReset::Auto, platform::EventState::NotSignalled};
  platform::Event tickEvent{platform::EventReset::Auto, platform::EventState::NotSignalled};
  platform::Event stopEvent{platform::EventReset::Auto, platform::EventState::NotSignalled};
  std::atomic<std::int32_t> running{0};
  EWaveMixingServer server;
  SoundChannel channels[kChannelCount];
  bool outputOpen_ = false;
  bool shutDown_ = false;
};
