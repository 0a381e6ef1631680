// The records an OTO sound file carries: the 40-byte sound information ("SoundInf" record of the
// EVI header) and the 8-byte header at the start of each "SoundStm" frame record. All integers
// are little-endian 32-bit.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t kOtoTransformLossy = 5;
inline constexpr std::uint32_t kOtoTransformLossyStereo = 0x105;
inline constexpr std::uint32_t kOtoTransformLossless = 0x03020000;

inline constexpr std::uint32_t kOtoSoundInfoSize = 40;
inline constexpr std::uint32_t kOtoFrameHeaderSize = 8;

struct OTOSoundInfo {
  std::uint32_t version = 0;
  std::uint32_t transformation = 0;
  std::int32_t architecture = 0;  // lossy: -1, -4 or -16; lossless: -4
  std::uint32_t channel_count = 0;
  std::uint32_t samples_per_second = 0;
  std::uint32_t reserved = 0;
  std::uint32_t subband_degree = 0;  // lossy: block size 2^degree, 8..12
  std::uint32_t total_sample_count = 0;
  std::uint32_t lapped_degree = 0;  // lossy: 1
  std::uint32_t bits_per_sample = 0;

  static OTOSoundInfo FromBytes(const std::uint8_t* bytes);
  void ToBytes(std::uint8_t* bytes) const;
  bool IsLossless() const { return transformation == kOtoTransformLossless; }
  // Bytes of one sample of every channel.
  std::uint32_t BlockAlign() const { return channel_count * (bits_per_sample / 8); }
};

struct OTOFrameHeader {
  std::uint8_t bytes[kOtoFrameHeaderSize] = {};

  bool IsKeyFrame() const { return (bytes[1] & 1) != 0; }
  std::uint32_t SampleCount() const {
    return std::uint32_t{bytes[4]} | std::uint32_t{bytes[5]} << 8 | std::uint32_t{bytes[6]} << 16 |
           std::uint32_t{bytes[7]} << 24;
  }
  static OTOFrameHeader Make(bool keyFrame, std::uint32_t sampleCount) {
    OTOFrameHeader header;
    header.bytes[1] = keyFrame ? 1 : 0;
    for (int i = 0; i < 4; ++i)
      header.bytes[4 + i] = static_cast<std::uint8_t>(sampleCount >> (8 * i));
    return header;
  }
};
