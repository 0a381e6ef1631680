// OTOSoundStream: a wave sound that plays an OTO sound file through a mixing server (or a wave
// output device). Open modes: 0 streams from the file through an OTODynamicPlayer, 1 streams from
// a memory copy of the file, 2 decodes the whole file at open and then plays as an EWaveSound.
//
// Streaming: PlayEx fetches the block holding the start sample and lends the server a copy from
// that sample on; GetNextBuffer lends the next decoded block (at the end of the stream a looping
// stream goes on from its loop start, the description's "rewind-point" unless PlayEx gives one,
// and a non-looping one lends nothing more). Each lent copy is kept in a list until the server
// hands it back through OnPlayedBuffer; when none is left a non-looping stream ends (end event,
// notice). Stop resets the stream at the server and waits up to 1000 ms for the copies.
//
// Threads: Open, PlayEx, Stop and Close from the owner's thread; the server calls GetNextBuffer
// and OnPlayedBuffer on its own thread with its lock held (the player's decode thread never needs
// that lock). The file is borrowed in mode 0 and must stay open until Close.
#pragma once

#include <cstdint>

#include "library/core/ptr_array.h"
#include "library/files/memory_file.h"
#include "platform/critical_section.h"
#include "platform/event.h"
#include "sound/oto_dynamic_player.h"
#include "sound/wave_sound.h"

class OTOSoundStream : public EWaveSound {
 public:
  ESL_DECLARE_CLASS(OTOSoundStream, EWaveSound)

  explicit OTOSoundStream(EWaveOutDevice* owner = nullptr) : EWaveSound(owner) {}
  ~OTOSoundStream() override;

  // Stops and closes first. 0, or the message "OTO ファイルを開けませんでした。" (also when the
  // memory copy of mode 1 cannot be made, or mode 2 cannot decode the whole stream).
  [[nodiscard]] EslResult Open(ESLFileObject* file, std::uint32_t mode);
  // Stops, closes the player, drops the memory copy and releases the sound.
  void Close();

  void OnPlayedBuffer(platform::WAVEHDR* header, void* data, std::uint32_t length) override;
  platform::WAVEHDR* GetNextBuffer(EWaveOutDevice* device) override;
  // `loopStart` -1 keeps the stream's loop start.
  [[nodiscard]] EslResult PlayEx(std::int64_t startSample, bool loop, platform::Event* endEvent,
                                 std::uint32_t leadMs, std::int64_t loopStart) override;
  [[nodiscard]] EslResult Stop() override;

  bool IsStreaming() const { return streaming_; }
  // The stream's length in samples (from the file; 0 before Open).
  std::uint32_t GetTotalSamples() const { return totalSamples_; }
  std::uint32_t GetLoopStart() const { return loopStart_; }

 private:
  // A copy of the player's block from `offset` on, listed as lent; null when memory ran out.
  std::uint8_t* LendCopy(void* block, std::uint32_t bytes, std::uint32_t offset,
                         std::uint32_t* length);
  [[nodiscard]] EslResult DecodeWhole();

  OTODynamicPlayer player_;
  EMemoryFile* memoryCopy_ = nullptr;
  std::uint32_t loopStart_ = 0;
  platform::Event allReturned_{platform::EventReset::Manual, platform::EventState::Signalled};
  EPtrArray lent_;                        // copies lent to the server, sorted by address
  platform::CriticalSection playerLock_;  // the player's block calls, one thread at a time
  bool streaming_ = false;
  std::uint32_t totalSamples_ = 0;
};
