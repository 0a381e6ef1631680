#include "graphics/blend.h"

#include <cstring>

namespace {

// Pixels looked at together when deciding between copy, skip and blend. Runs of 16 let the
// opaque and transparent checks work on two 64-bit words.
constexpr std::size_t kRunPixels = 16;
constexpr std::size_t kRunBytes = kRunPixels * 3;

bool AllBytesAre(const std::uint8_t* bytes, std::uint64_t pattern) {
  std::uint64_t first;
  std::uint64_t second;
  std::memcpy(&first, bytes, 8);
  std::memcpy(&second, bytes + 8, 8);
  return first == pattern && second == pattern;
}

// Per-byte blend with per-byte alpha, in a form compilers turn into 16-bit vector lanes:
// q = |s - d| x a / 255 computed as (x + 1 + (x >> 8)) >> 8, exact for every x up to 255 x 255,
// then added to or taken from d.
inline void BlendBytes(std::uint8_t* destination, const std::uint8_t* source,
                       const std::uint8_t* alpha, std::size_t byteCount) {
  for (std::size_t i = 0; i < byteCount; ++i) {
    const std::uint16_t s = source[i];
    const std::uint16_t d = destination[i];
    const std::uint16_t high = s > d ? s : d;
    const std::uint16_t low = s > d ? d : s;
    const std::uint16_t x = static_cast<std::uint16_t>((high - low) * alpha[i]);
    const std::uint16_t q = static_cast<std::uint16_t>((x + 1 + (x >> 8)) >> 8);
    destination[i] = static_cast<std::uint8_t>(s > d ? d + q : d - q);
  }
}

void BlendRun(std::uint8_t* destination, const std::uint8_t* source, const std::uint8_t* alpha) {
  std::uint8_t byteAlpha[kRunBytes];
  for (std::size_t i = 0; i < kRunPixels; ++i) {
    byteAlpha[i * 3] = alpha[i];
    byteAlpha[i * 3 + 1] = alpha[i];
    byteAlpha[i * 3 + 2] = alpha[i];
  }
  BlendBytes(destination, source, byteAlpha, kRunBytes);
}

struct BlendTableHolder {
  BlendTable table;
  BlendTableHolder() {
    for (int row = 0; row < 512; ++row) {
      for (int alpha = 0; alpha < 256; ++alpha) {
        table[row][alpha] = static_cast<std::uint8_t>(BlendOffset(row - 255, alpha) & 0xFF);
      }
    }
  }
};

}  // namespace

const BlendTable& GetBlendTable() {
  static const BlendTableHolder holder;
  return holder.table;
}

void BlendPixelRow(std::uint8_t* destination, const std::uint8_t* source, const std::uint8_t* alpha,
                   std::size_t pixelCount) {
  std::size_t pixel = 0;
  for (; pixel + kRunPixels <= pixelCount; pixel += kRunPixels) {
    const std::uint8_t* runAlpha = alpha + pixel;
    if (AllBytesAre(runAlpha, 0)) continue;
    if (AllBytesAre(runAlpha, ~std::uint64_t{0})) {
      std::memcpy(destination + pixel * 3, source + pixel * 3, kRunBytes);
    } else {
      BlendRun(destination + pixel * 3, source + pixel * 3, runAlpha);
    }
  }
  for (; pixel < pixelCount; ++pixel) {
    for (std::size_t channel = 0; channel < 3; ++channel) {
      const std::size_t i = pixel * 3 + channel;
      destination[i] = BlendChannel(source[i], destination[i], alpha[pixel]);
    }
  }
}
