// Picture: one image in memory, a plain record. Pixels are 24-bit blue-green-red, top row first,
// rows of exactly width x 3 bytes; the optional alpha planes hold one byte per pixel
// (0 transparent ... 255 opaque), top row first.
//
// Invariant kept by every function that writes a Picture: each non-null plane holds at least
// width x height pixels of its kind. A picture that failed to load has no pixels and draws as
// nothing. Pictures and their planes are zeroed blocks (graphics/zeroed_memory.h); the Screen
// that made a picture frees it. Window thread only.
#pragma once

#include <cstdint>

// Largest width and height any picture or bitmap may have.
inline constexpr std::int32_t kMaxPictureSide = 16384;

struct Picture {
  char name[128];              // file-name part (no folder, no extension), zero-terminated
  std::int32_t bitsPerPixel;   // always 24
  std::int32_t width;          // pixels
  std::int32_t height;         // pixels
  std::int32_t bytesPerPixel;  // always 3
  std::int32_t stride;         // width x 3
  std::uint8_t* pixels;        // width x height x 3 bytes, or null
  std::uint8_t* alpha;         // width x height bytes as loaded, or null
  std::uint8_t hasAlpha;       // 1 blend through drawAlpha, 0 copy
  std::uint8_t* drawAlpha;     // width x height bytes that drawing reads, or null
};

// Frees the picture's pixels, alpha and drawAlpha and sets them to null; the record itself and
// its size stay. For pictures that no Screen owns (tools, tests); ignores null.
void ReleasePicturePlanes(Picture* picture);
