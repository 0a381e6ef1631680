#include "platform/sdl/region.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace platform;

// Pixels of a region inside a small grid, as rows of '#' and '.'.
std::string Picture(HRGN region, int width, int height) {
  std::string rows;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) rows += PtInRegion(region, x, y) ? '#' : '.';
    rows += '\n';
  }
  return rows;
}

TEST(Region, CombineModes) {
  struct Row {
    const char* name;
    int mode;
    int kind;
    const char* picture;
  };
  // First: (0,0)-(3,2); second: (2,1)-(5,3), in a 6 x 3 grid.
  const Row rows[] = {
      {"or", RGN_OR, COMPLEXREGION, "###...\n#####.\n..###.\n"},
      {"and", RGN_AND, SIMPLEREGION, "......\n..#...\n......\n"},
      {"xor", RGN_XOR, COMPLEXREGION, "###...\n##.##.\n..###.\n"},
      {"diff", RGN_DIFF, COMPLEXREGION, "###...\n##....\n......\n"},
      {"copy", RGN_COPY, SIMPLEREGION, "###...\n###...\n......\n"},
  };
  for (const Row& row : rows) {
    HRGN first = CreateRectRgn(0, 0, 3, 2);
    HRGN second = CreateRectRgn(5, 3, 2, 1);  // swapped edges are put in order
    HRGN result = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(CombineRgn(result, first, second, row.mode), row.kind) << row.name;
    EXPECT_EQ(Picture(result, 6, 3), row.picture) << row.name;
    // The same with the destination being the first source.
    EXPECT_EQ(CombineRgn(first, first, second, row.mode), row.kind) << row.name;
    EXPECT_EQ(Picture(first, 6, 3), row.picture) << row.name << " in place";
    DeleteObject(first);
    DeleteObject(second);
    DeleteObject(result);
  }
  HRGN empty = CreateRectRgn(4, 4, 4, 9);
  RECT box{1, 1, 1, 1};
  EXPECT_EQ(GetRgnBox(empty, &box), NULLREGION);
  EXPECT_EQ(box.right, 0);
  EXPECT_EQ(CombineRgn(empty, empty, nullptr, RGN_OR), RGN_ERROR);
  EXPECT_EQ(CombineRgn(empty, empty, empty, 9), RGN_ERROR);
  DeleteObject(empty);
}

// The outline of a picture's alpha, built as the launcher does (one-row runs in row order,
// unioned into the region itself), must match a union computed by the general path and every
// pixel of the mask.
TEST(Region, RowScanEqualsTheMask) {
  constexpr int kWidth = 61;
  constexpr int kHeight = 40;
  std::vector<std::uint8_t> alpha(kWidth * kHeight);
  std::uint32_t seed = 12345;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1103515245 + 12345;
      // Blocks of repeated rows, runs reaching the right edge, empty rows and noise.
      const bool block = (y / 4) % 2 == 0 ? (x > 10 && x < 50) : (x < 20 || x > 40);
      const bool noise = ((seed >> 16) & 7) == 0;
      alpha[y * kWidth + x] = (y % 9 == 8) ? 0 : (block != noise ? 200 : 10);
    }
  }
  HRGN fast = CreateRectRgn(0, 0, 0, 0);
  HRGN general = CreateRectRgn(0, 0, 0, 0);
  for (int y = 0; y < kHeight; ++y) {
    int start = -1;
    for (int x = 0; x <= kWidth; ++x) {
      const bool opaque = x < kWidth && alpha[y * kWidth + x] >= 128;
      if (opaque && start < 0) start = x;
      if (!opaque && start >= 0) {
        HRGN run = CreateRectRgn(start, y, x, y + 1);
        CombineRgn(fast, fast, run, RGN_OR);
        HRGN copy = CreateRectRgn(0, 0, 0, 0);
        CombineRgn(copy, run, general, RGN_OR);  // the run first: never the appending path
        CombineRgn(general, copy, nullptr, RGN_COPY);
        DeleteObject(copy);
        DeleteObject(run);
        start = -1;
      }
    }
  }
  int wrong = 0;
  for (int y = -1; y <= kHeight; ++y) {
    for (int x = -1; x <= kWidth; ++x) {
      const bool expected = x >= 0 && y >= 0 && x < kWidth && y < kHeight &&
                            alpha[y * kWidth + x] >= 128;
      wrong += PtInRegion(fast, x, y) != expected;
      wrong += PtInRegion(general, x, y) != expected;
    }
  }
  EXPECT_EQ(wrong, 0);
  // Both are in the same canonical band form.
  ASSERT_EQ(fast->bands().size(), general->bands().size());
  for (std::size_t i = 0; i < fast->bands().size(); ++i) {
    EXPECT_EQ(fast->bands()[i].top, general->bands()[i].top) << i;
    EXPECT_EQ(fast->bands()[i].bottom, general->bands()[i].bottom) << i;
    EXPECT_EQ(fast->bands()[i].spans, general->bands()[i].spans) << i;
  }
  DeleteObject(fast);
  DeleteObject(general);
}

}  // namespace
