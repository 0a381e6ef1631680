// Alpha blending of 8-bit channels: source s over destination d with coverage a (0 transparent
// ... 255 opaque) gives d + trunc((s - d) x a / 255), the quotient truncated toward zero. The
// result always lies between d and s; a = 0 leaves d, a = 255 gives s. Any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>

// trunc(difference x alpha / 255) for difference in -255 ... 255: the one blend formula.
inline constexpr int BlendOffset(int difference, int alpha) { return difference * alpha / 255; }

inline constexpr std::uint8_t BlendChannel(std::uint8_t source, std::uint8_t destination,
                                           std::uint8_t alpha) {
  return static_cast<std::uint8_t>(destination + BlendOffset(source - destination, alpha));
}

// The blend table: row r (0 ... 511), column a holds the low byte of BlendOffset(r - 255, a), so
// that blending is d + table[s - d + 255][a] modulo 256. Row 255 is all zeros.
using BlendTable = std::uint8_t[512][256];
// The table, built on first use and never freed.
[[nodiscard]] const BlendTable& GetBlendTable();

// Blends `pixelCount` 24-bit pixels of `source` over `destination`, pixel i with alpha[i]; every
// byte comes out as BlendChannel gives it. Runs of alpha 255 are copied and runs of alpha 0
// skipped. The ranges must not overlap.
void BlendPixelRow(std::uint8_t* destination, const std::uint8_t* source, const std::uint8_t* alpha,
                   std::size_t pixelCount);
