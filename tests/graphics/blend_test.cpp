/*
 * Checks the alpha blend against the truncating formula d + (s - d) * a / 255 for 8-bit channels.
 * There are three ways in: the lookup table from GetBlendTable, indexed by source minus
 * destination plus 255 and by alpha; BlendChannel for a single channel; and BlendPixelRow over
 * rows of 3-byte pixels with one alpha per pixel. The table is checked exhaustively against the
 * formula, and the row blend exhaustively against the table. A last test mixes alpha runs of 0,
 * 255 and in-between values to cover every path of the row blend.
 */
#include "graphics/blend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The index ranges from 0 to 510, one row per signed difference, and the entry is the offset to
// add to the destination. For s 0, d 255, a 128: row 0 gives -128, so the result is 127.
std::uint8_t TableBlend(std::uint8_t source, std::uint8_t destination, std::uint8_t alpha) {
  return static_cast<std::uint8_t>(destination +
                                   GetBlendTable()[source - destination + 255][alpha]);
}

TEST(Blend, TableGivesTheFormulaForEveryTriple) {
  const BlendTable& table = GetBlendTable();
  // Row 255 is a difference of zero, so no alpha may move the destination.
  for (int alpha = 0; alpha < 256; ++alpha) EXPECT_EQ(table[255][alpha], 0);
  for (int s = 0; s < 256; ++s) {
    for (int d = 0; d < 256; ++d) {
      for (int a = 0; a < 256; ++a) {
        // C++ integer division truncates toward zero, so a negative difference rounds toward the
        // destination.
        const int exact = d + (s - d) * a / 255;
        const std::uint8_t viaTable =
            TableBlend(static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(d),
                       static_cast<std::uint8_t>(a));
        // FAIL ends the test at the first mismatch instead of reporting up to 16.7 million of
        // them.
        if (viaTable != exact) FAIL() << "s " << s << " d " << d << " a " << a;
      }
    }
  }
}

TEST(Blend, KnownValues) {
  EXPECT_EQ(BlendChannel(200, 17, 0), 17);
  EXPECT_EQ(BlendChannel(200, 17, 255), 200);
  EXPECT_EQ(BlendChannel(255, 0, 128), 128);
  EXPECT_EQ(BlendChannel(0, 255, 128), 127);  // -127.5 truncates toward zero
  EXPECT_EQ(BlendChannel(0, 1, 254), 1);      // -0.996 truncates to 0
}

// Every (s, d, a) through the row blend: each row holds one source value and all 65536 pairs of
// destination and alpha, with alphas varying inside every run of 16 pixels.
TEST(Blend, RowMatchesTableForEveryTriple) {
  constexpr std::size_t kPixels = 65536;
  std::vector<std::uint8_t> source(kPixels * 3), destination(kPixels * 3), alpha(kPixels);
  for (int s = 0; s < 256; ++s) {
    for (std::size_t i = 0; i < kPixels; ++i) {
      // The pixel index supplies the destination from its high byte and the alpha from its low
      // byte.
      const auto d = static_cast<std::uint8_t>(i >> 8);
      alpha[i] = static_cast<std::uint8_t>(i);
      // Three different sources per pixel, so each channel position meets every value.
      source[i * 3] = static_cast<std::uint8_t>(s);
      source[i * 3 + 1] = static_cast<std::uint8_t>(255 - s);
      source[i * 3 + 2] = static_cast<std::uint8_t>(s ^ 0x5A);
      destination[i * 3] = destination[i * 3 + 1] = destination[i * 3 + 2] = d;
    }
    BlendPixelRow(destination.data(), source.data(), alpha.data(), kPixels);
    for (std::size_t i = 0; i < kPixels * 3; ++i) {
      // Recomputes the destination the pixel had before blending, since the buffer now holds the
      // results.
      const auto d = static_cast<std::uint8_t>(i / 3 >> 8);
      if (destination[i] != TableBlend(source[i], d, alpha[i / 3])) {
        FAIL() << "s " << int(source[i]) << " d " << int(d) << " a " << int(alpha[i / 3]);
      }
    }
  }
}

// Runs of alpha 0 and 255 take the skip and copy paths; these rows mix them with blended runs
// at various offsets and lengths, including tails shorter than a run.
TEST(Blend, RowPathsAgreeWithChannelBlend) {
  struct Row {
    const char* name;
    std::size_t pixels;
    // Each alphaAt is a captureless lambda, which converts to this plain function pointer.
    std::uint8_t (*alphaAt)(std::size_t);
  };
  const Row rows[] = {
      {"all transparent", 40, [](std::size_t) -> std::uint8_t { return 0; }},
      {"all opaque", 40, [](std::size_t) -> std::uint8_t { return 255; }},
      {"opaque then transparent runs", 64,
       [](std::size_t i) -> std::uint8_t { return (i / 16) % 2 ? 0 : 255; }},
      {"one blended pixel in an opaque run", 32,
       [](std::size_t i) -> std::uint8_t { return i == 5 ? 128 : 255; }},
      {"one blended pixel in a transparent run", 32,
       [](std::size_t i) -> std::uint8_t { return i == 15 ? 1 : 0; }},
      {"runs not aligned to 16", 53,
       [](std::size_t i) -> std::uint8_t {
         return (i / 7) % 3 == 0 ? 0 : (i / 7) % 3 == 1 ? 255 : 77;
       }},
      {"tail only", 9,
       [](std::size_t i) -> std::uint8_t { return static_cast<std::uint8_t>(i * 29); }},
      {"empty", 0, [](std::size_t) -> std::uint8_t { return 9; }},
  };
  for (const Row& row : rows) {
    std::vector<std::uint8_t> source(row.pixels * 3), destination(row.pixels * 3),
        alpha(row.pixels);
    for (std::size_t i = 0; i < row.pixels * 3; ++i) {
      // Different multipliers make source, destination and each channel differ from one another.
      source[i] = static_cast<std::uint8_t>(i * 37 + 11);
      destination[i] = static_cast<std::uint8_t>(i * 101 + 3);
    }
    for (std::size_t i = 0; i < row.pixels; ++i) alpha[i] = row.alphaAt(i);
    // Expected values are built from the destination before BlendPixelRow overwrites it in place.
    std::vector<std::uint8_t> expected = destination;
    for (std::size_t i = 0; i < row.pixels * 3; ++i) {
      expected[i] = BlendChannel(source[i], destination[i], alpha[i / 3]);
    }
    BlendPixelRow(destination.data(), source.data(), alpha.data(), row.pixels);
    EXPECT_EQ(destination, expected) << row.name;
  }
}

}  // namespace
