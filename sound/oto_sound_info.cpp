/*
 * Converts the 40-byte sound information record to and from its fields: ten little-endian 32-bit
 * words in a fixed order, which FromBytes and ToBytes read and write at the same offsets, so a
 * round trip returns the same record.
 */
#include "sound/oto_sound_info.h"

namespace {

// Assembles four bytes lowest first, so the bytes 01 00 00 00 give 1 whatever the host's byte
// order.
std::uint32_t Load(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

void Store(std::uint8_t* bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

OTOSoundInfo OTOSoundInfo::FromBytes(const std::uint8_t* bytes) {
  OTOSoundInfo info;
  info.version = Load(bytes);
  info.transformation = Load(bytes + 4);
  info.architecture = static_cast<std::int32_t>(Load(bytes + 8));
  info.channel_count = Load(bytes + 12);
  info.samples_per_second = Load(bytes + 16);
  info.reserved = Load(bytes + 20);
  info.subband_degree = Load(bytes + 24);
  info.total_sample_count = Load(bytes + 28);
  info.lapped_degree = Load(bytes + 32);
  info.bits_per_sample = Load(bytes + 36);
  return info;
}

void OTOSoundInfo::ToBytes(std::uint8_t* bytes) const {
  Store(bytes, version);
  Store(bytes + 4, transformation);
  // The signed architecture (-1, -4 or -16) is stored as its two's-complement word, and the cast
  // in FromBytes brings the sign back.
  Store(bytes + 8, static_cast<std::uint32_t>(architecture));
  Store(bytes + 12, channel_count);
  Store(bytes + 16, samples_per_second);
  Store(bytes + 20, reserved);
  Store(bytes + 24, subband_degree);
  Store(bytes + 28, total_sample_count);
  Store(bytes + 32, lapped_degree);
  Store(bytes + 36, bits_per_sample);
}
