// Test helpers: a mixing server on the null output, stepped by hand on the output's own clock,
// and sounds made from counting samples.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../core/heap_leak_check.h"
#include "platform/audio/wave_out.h"
#include "platform/clock.h"
#include "sound/wave_mixing_server.h"
#include "sound/wave_sound.h"

namespace esl::testing {

inline platform::WAVEFORMATEX PcmFormat(std::uint32_t rate, std::uint16_t channels,
                                        std::uint16_t bits) {
  platform::WAVEFORMATEX f{};
  f.wFormatTag = 1;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  f.nBlockAlign = static_cast<std::uint16_t>(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

// A server opened on the null output. Time is the output's: frames played × 1000 / rate.
class NullServerTest : public GlobalHeapLeakCheck {
 protected:
  void OpenServer(std::uint32_t rate = 44100, std::uint32_t channels = 2, std::uint32_t bits = 16) {
    platform::SetWaveOutDriver(platform::WaveOutDriver::Null);
    server_ = new EWaveMixingServer;
    server_->SetTickSource(&NullServerTest::Clock, this);
    rate_ = rate;
    channels_ = channels;
    bits_ = bits;
    ASSERT_TRUE(server_->Open(1000, 33, rate, channels, bits).Succeeded());
    channel_ = platform::NullWaveOutChannel();
    ASSERT_NE(channel_, nullptr);
  }

  void TearDown() override {
    delete server_;
    server_ = nullptr;
    platform::SetWaveOutDriver(platform::WaveOutDriver::System);
    GlobalHeapLeakCheck::TearDown();
  }

  static std::uint32_t Clock(void* self) {
    auto* test = static_cast<NullServerTest*>(self);
    return static_cast<std::uint32_t>(test->played_.load() * 1000 / test->rate_);
  }

  // Plays `frames` frames in steps of at most `stepFrames`, letting the server mix after each
  // step (as its timer would) and waiting for it to queue a returned block again. The clock
  // moves to the end of a step before the step plays: a 44100 Hz block (45056 frames) ends
  // exactly at the end of a 352-frame step, so its turnover reads the time it ended.
  void Play(std::uint64_t frames, std::uint32_t stepFrames = 352) {
    const std::uint32_t align = channels_ * bits_ / 8;
    std::vector<std::uint8_t> buffer;
    while (frames > 0) {
      const auto step = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, stepFrames));
      buffer.resize(std::size_t{step} * align);
      played_ += step;
      platform::NullWaveOutRender(channel_, buffer.data(), step);
      output_.insert(output_.end(), buffer.begin(), buffer.end());
      frames -= step;
      const std::uint32_t start = platform::GetTickCount();
      while (platform::NullWaveOutQueuedCount(channel_) < 2 &&
             platform::GetTickCount() - start < 5000) {
        platform::Sleep(1);
      }
      ASSERT_EQ(platform::NullWaveOutQueuedCount(channel_), 2u) << "a block was not queued again";
      server_->OnTimer();
    }
  }

  // 16-bit output samples played so far (interleaved).
  std::vector<std::int16_t> Samples16() const {
    std::vector<std::int16_t> samples(output_.size() / 2);
    std::memcpy(samples.data(), output_.data(), samples.size() * 2);
    return samples;
  }

  EWaveMixingServer* server_ = nullptr;
  platform::HWAVEOUT channel_ = nullptr;
  std::uint32_t rate_ = 44100;
  std::uint32_t channels_ = 2;
  std::uint32_t bits_ = 16;
  std::atomic<std::uint64_t> played_{0};  // read by the server's worker
  std::vector<std::uint8_t> output_;
};

// Stereo 16-bit frames whose left sample counts 1, 2, 3, … (wrapping below 30000) and whose
// right sample is the negated left: every output frame names the input frame it came from.
inline std::vector<std::int16_t> CountingFrames(std::uint32_t frames, std::int16_t first = 1) {
  std::vector<std::int16_t> samples(std::size_t{frames} * 2);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto value = static_cast<std::int16_t>((first - 1 + i) % 30000 + 1);
    samples[2 * i] = value;
    samples[2 * i + 1] = static_cast<std::int16_t>(-value);
  }
  return samples;
}

inline void SetPcm16(EWaveSound& sound, const std::vector<std::int16_t>& samples,
                     std::uint32_t rate = 44100, std::uint16_t channels = 2) {
  const platform::WAVEFORMATEX format = PcmFormat(rate, channels, 16);
  ASSERT_TRUE(
      sound.SetWaveData(&format, samples.data(), static_cast<std::uint32_t>(samples.size() * 2))
          .Succeeded());
}

}  // namespace esl::testing
