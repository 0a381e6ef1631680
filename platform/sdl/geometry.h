// The window layer's rectangle and point records, laid out as the Win32 ones: a rectangle is left,
// top, right, bottom with right and bottom exclusive; coordinates in pixels.
#pragma once

#include <cstdint>

namespace platform {

struct RECT {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

struct POINT {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

}  // namespace platform
