/*
 * Compresses bytes into the LZSS stream that LzssDecode reads, choosing the longest match at each
 * position, and wraps the stream in an NCF header. Hash chains over the last 4096 positions find
 * candidates: head holds the newest position for each 3-byte hash, and previous links each
 * position to the next older one with that hash. LzssEncode walks the input once, inserting every
 * position it passes, and StreamWriter packs the chosen items eight to a flag byte.
 */
#include "graphics/lzss_encoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics/image_loader.h"
#include "graphics/zeroed_memory.h"

namespace {

constexpr std::uint32_t kWindowBytes = 4096;
constexpr std::uint32_t kWindowMask = kWindowBytes - 1;
// Input byte i sits in the decoder's window at (4078 + i) mod 4096; Match positions are computed
// from this.
constexpr std::uint32_t kFirstWritePosition = kWindowBytes - 18;
constexpr std::uint32_t kLongestMatch = 18;
constexpr std::uint32_t kShortestMatch = 3;
// Farthest back a match may start; a distance of 4095 still reads a byte the decoder has not yet
// overwritten.
constexpr std::uint32_t kFarthestDistance = kWindowBytes - 1;
constexpr int kHashBits = 15;
// Candidates tried per position. On the demo pictures 64 gives 235,233 bytes against 234,473 for
// 1024 (0.3% more) in about a third of the time; 8 gives 236,777.
constexpr int kChainDepth = 64;

// Only the low three bits of bytes[0] survive the mask, so different triples can share a chain and
// every candidate is compared byte by byte.
std::uint32_t Hash(const std::uint8_t* bytes) {
  return ((static_cast<std::uint32_t>(bytes[0]) << 10) ^
          (static_cast<std::uint32_t>(bytes[1]) << 5) ^ bytes[2]) &
         ((1u << kHashBits) - 1);
}

class StreamWriter {
 public:
  explicit StreamWriter(std::uint8_t* output) : output_(output) {}
  void Literal(std::uint8_t value) {
    StartItem(true);
    output_[size_++] = value;
  }
  // Two bytes: the low eight position bits, then the high four position bits over length minus 3.
  // Position 4078 (0xFEE) with length 5 gives 0xEE, 0xF2.
  void Match(std::uint32_t windowPosition, std::uint32_t length) {
    StartItem(false);
    output_[size_++] = static_cast<std::uint8_t>(windowPosition & 0xFF);
    output_[size_++] =
        static_cast<std::uint8_t>((windowPosition >> 4 & 0xF0) | (length - kShortestMatch));
  }
  std::uint32_t Size() const { return size_; }

 private:
  // A zero flag byte is reserved before the first of every eight items; a literal sets its bit,
  // least significant first, and a match leaves it 0.
  void StartItem(bool literal) {
    if (itemsInGroup_ == 8) itemsInGroup_ = 0;
    if (itemsInGroup_ == 0) {
      flagIndex_ = size_++;
      output_[flagIndex_] = 0;
    }
    if (literal) output_[flagIndex_] |= static_cast<std::uint8_t>(1u << itemsInGroup_);
    ++itemsInGroup_;
  }

  std::uint8_t* output_;
  std::uint32_t size_ = 0;
  std::uint32_t flagIndex_ = 0;
  unsigned itemsInGroup_ = 0;
};

}  // namespace

std::uint8_t* LzssEncode(const std::uint8_t* input, std::uint32_t inputSize,
                         std::uint32_t* encodedSize) {
  if ((!input && inputSize != 0) || inputSize > kMaxPictureFileBytes) return nullptr;
  // Worst case: every byte a literal, plus one flag byte per 8 items.
  const std::size_t capacity = std::size_t{inputSize} + inputSize / 8 + 1;
  auto* output = static_cast<std::uint8_t*>(AllocateZeroed(capacity));
  if (!output) return nullptr;
  // -1 marks an empty slot; int64 keeps it apart from every uint32 position.
  std::vector<std::int64_t> head(std::size_t{1} << kHashBits, -1);
  std::vector<std::int64_t> previous(kWindowBytes, -1);
  auto insert = [&](std::uint32_t position) {
    if (position + kShortestMatch > inputSize) return;
    const std::uint32_t hash = Hash(input + position);
    previous[position & kWindowMask] = head[hash];
    head[hash] = position;
  };

  StreamWriter writer(output);
  std::uint32_t position = 0;
  while (position < inputSize) {
    std::uint32_t bestLength = 0;
    std::uint32_t bestStart = 0;
    const std::uint32_t longest = std::min(kLongestMatch, inputSize - position);
    if (longest >= kShortestMatch) {
      std::int64_t candidate = head[Hash(input + position)];
      for (int tries = 0; candidate >= 0 && tries < kChainDepth; ++tries) {
        const auto start = static_cast<std::uint32_t>(candidate);
        // Chains run from newer to older positions, so the first candidate more than 4095 back
        // ends the search, before any link that a newer position has reused.
        if (position - start > kFarthestDistance) break;
        // The comparison may run past position: ten equal bytes become a literal, then a match of
        // 9 starting one byte back.
        std::uint32_t length = 0;
        while (length < longest && input[start + length] == input[position + length]) ++length;
        if (length > bestLength) {
          bestLength = length;
          bestStart = start;
          if (length == longest) break;
        }
        candidate = previous[start & kWindowMask];
      }
    }
    if (bestLength >= kShortestMatch) {
      writer.Match((kFirstWritePosition + bestStart) & kWindowMask, bestLength);
      // Every covered position is chained, so later matches can start inside this one.
      for (std::uint32_t k = 0; k < bestLength; ++k) insert(position + k);
      position += bestLength;
    } else {
      writer.Literal(input[position]);
      insert(position);
      ++position;
    }
  }
  if (encodedSize) *encodedSize = writer.Size();
  return output;
}

std::uint8_t* EncodeNcfBytes(const std::uint8_t* data, std::uint32_t dataSize,
                             std::uint32_t* ncfSize) {
  // LzssEncode accepts empty input, but the decoder refuses a decompressed size of 0.
  if (dataSize == 0) return nullptr;
  std::uint32_t streamSize = 0;
  std::uint8_t* stream = LzssEncode(data, dataSize, &streamSize);
  if (!stream) return nullptr;
  // A match costs at least 2 bytes for at most 18 and a literal 1 for 1, so the file keeps within
  // DecodeNcfBytes's limit of 9 bytes out per byte in.
  auto* file = static_cast<std::uint8_t*>(AllocateZeroed(kNcfHeaderBytes + streamSize));
  if (file) {
    // Sizes are stored little-endian; bytes 0 ... 31 stay zero from AllocateZeroed.
    for (int i = 0; i < 4; ++i) {
      file[32 + i] = static_cast<std::uint8_t>(dataSize >> (8 * i));
      file[36 + i] = static_cast<std::uint8_t>(streamSize >> (8 * i));
    }
    std::memcpy(file + kNcfHeaderBytes, stream, streamSize);
    if (ncfSize) *ncfSize = static_cast<std::uint32_t>(kNcfHeaderBytes) + streamSize;
  }
  FreeZeroed(stream);
  return file;
}
