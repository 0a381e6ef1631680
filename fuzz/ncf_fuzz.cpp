// Decodes the input as an NCF file and as a raw LZSS stream (with a skip taken from the input),
// and checks that our encoder's stream for the input decodes back to the input. Reads or writes
// outside a buffer, a failed round trip and leaked blocks are the faults looked for.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/image_loader.h"
#include "graphics/lzss_encoder.h"
#include "graphics/zeroed_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const std::size_t liveBlocks = ZeroedLiveBlockCount();
  std::uint32_t decodedSize = 0;
  FreeFileBytes(DecodeNcfBytes(data, size, &decodedSize));

  const unsigned skip = size > 0 ? data[0] : 0;
  std::vector<std::uint8_t> output(size * 2 + 1);
  (void)LzssDecode(static_cast<int>(size), data, output.data(), skip,
                   static_cast<int>(output.size()));

  std::uint32_t streamSize = 0;
  std::uint8_t* stream = LzssEncode(data, static_cast<std::uint32_t>(size), &streamSize);
  if (!stream) __builtin_trap();
  std::vector<std::uint8_t> roundTrip(size + 1, 0xA5);
  const std::uint32_t written =
      LzssDecode(static_cast<int>(streamSize), stream, roundTrip.data(), 0, static_cast<int>(size));
  if (written != size || (size > 0 && std::memcmp(roundTrip.data(), data, size) != 0) ||
      roundTrip[size] != 0xA5) {
    __builtin_trap();
  }
  FreeFileBytes(stream);
  if (ZeroedLiveBlockCount() != liveBlocks) __builtin_trap();
  return 0;
}
