// Where a drawing surface is shown: the launcher window (platform/sdl) or, in tests and tools, a
// null target that records what was presented. Called on the window thread only.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstddef>
#include <vector>

namespace platform {

// Part of an image: columns left ... right - 1, rows top ... bottom - 1 (image coordinates).
struct PresentArea {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

class PresentTarget {
 public:
  virtual ~PresentTarget() = default;
  // Copies a width x height image of 24-bit pixels (bytes blue, green, red; rows of pitchBytes,
  // top row first) to client position (x, y) of the window. Parts outside the window are cut.
  virtual void PresentBgr24(int x, int y, int width, int height, const std::uint8_t* pixels,
                            int pitchBytes) = 0;
  // The same, with the caller's promise that the image differs from the one it last gave this
  // target (same buffer, place and size) only inside `changed` (an empty area: nowhere). A target may then
  // skip looking at the rest; one that cannot keep that promise (its window lost its contents)
  // shows everything. By default the whole image is presented.
  virtual void PresentBgr24Changed(int x, int y, int width, int height, const std::uint8_t* pixels,
                                   int pitchBytes, const PresentArea& changed) {
    (void)changed;
    PresentBgr24(x, y, width, height, pixels, pitchBytes);
  }
};

// Records every present: how many there were and a copy of the last one.
class NullPresentTarget final : public PresentTarget {
 public:
  void PresentBgr24(int x, int y, int width, int height, const std::uint8_t* pixels,
                    int pitchBytes) override {
    ++presentCount;
    lastX = x;
    lastY = y;
    lastWidth = width;
    lastHeight = height;
    lastPixels.resize(static_cast<std::size_t>(width) * height * 3);
    for (int row = 0; row < height; ++row) {
      const std::uint8_t* source = pixels + static_cast<std::size_t>(row) * pitchBytes;
      std::copy(source, source + width * 3, lastPixels.begin() + static_cast<std::size_t>(row) * width * 3);
    }
  }

  int presentCount = 0;
  int lastX = 0, lastY = 0, lastWidth = 0, lastHeight = 0;
  std::vector<std::uint8_t> lastPixels;  // width * 3 bytes per row, top row first
};

}  // namespace platform
