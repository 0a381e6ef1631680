// EWaveStreamBuffer: the base of every sound source that places buffers on a wave output device
// or the mixing server. It carries the source's format (an owned heap copy), its paused flag and
// its float volume pair, and converts between time, samples (frames) and bytes.
//
// The device asks a source for buffers through two virtual operations, both called on the
// device's threads with the device lock held: OnPlayedBuffer when a buffer of this source has
// been played, GetNextBuffer for the next buffer to queue (null when there is none). Sources must
// not wait there for another thread that needs the device lock.
//
// The paused flag and volume are written by the device under its lock; GetFormat and the
// conversions may be called from any thread while the format is not being replaced.
#pragma once

#include <cstdint>

#include "library/core/esl_object.h"
#include "platform/audio/wave_out.h"

class EWaveOutDevice;

class EWaveStreamBuffer : public ESLObject {
 public:
  ESL_DECLARE_CLASS(EWaveStreamBuffer, ESLObject)

  EWaveStreamBuffer() = default;
  EWaveStreamBuffer(const EWaveStreamBuffer&) = delete;
  EWaveStreamBuffer& operator=(const EWaveStreamBuffer&) = delete;
  ~EWaveStreamBuffer() override;

  // Slot 4: told after a buffer of this source has played. Does nothing here.
  virtual void OnPlayedBuffer(platform::WAVEHDR* header, void* data, std::uint32_t length);
  // Slot 5: the next buffer to queue on `device`, or null. Null here.
  virtual platform::WAVEHDR* GetNextBuffer(EWaveOutDevice* device);

  // The format copy, null when there is none.
  const platform::WAVEFORMATEX* GetFormat() const { return format; }
  std::uint32_t GetFormatLength() const { return formatLength; }
  // Replaces the format: 18 bytes for PCM, else 18 + cbSize; null leaves none. False when
  // memory ran out (no format then).
  bool SetFormat(const platform::WAVEFORMATEX* newFormat);

  // Frames ⇄ milliseconds (64-bit arithmetic; 0 without a format).
  std::uint64_t MsecToSamples(std::uint64_t milliseconds) const;
  std::uint64_t SamplesToMsec(std::uint64_t samples) const;
  // Frames ⇄ bytes of the source's own data. Compressed formats ask the decoder for whole
  // blocks; 0 when there is no format or it cannot be decoded.
  std::uint32_t SamplesToBytes(std::uint64_t samples) const;
  std::uint64_t BytesToSamples(std::uint32_t bytes) const;

  bool IsPaused() const { return paused != 0; }
  float GetVolumeLeft() const { return volume[0]; }
  float GetVolumeRight() const { return volume[1]; }

 protected:
  friend class EWaveOutDevice;
  friend class EWaveMixingServer;
  friend class EWaveMixingEntry;

  // Takes ownership of a heap block holding `length` format bytes (at least 18 readable).
  void AdoptFormat(platform::WAVEFORMATEX* block, std::uint32_t length);
  void FreeFormat();

  std::uint32_t formatLength = 0;
  platform::WAVEFORMATEX* format = nullptr;  // library heap
  std::uint32_t paused = 0;
  float volume[2] = {1.0f, 1.0f};  // left, right
};
