// Rectangles and points in pixels, laid out as the system's records: a rectangle is left, top,
// right, bottom with right and bottom exclusive.
#pragma once

#include <cstdint>

struct Rect {
  std::int32_t left;
  std::int32_t top;
  std::int32_t right;
  std::int32_t bottom;
};

struct Point {
  std::int32_t x;
  std::int32_t y;
};
