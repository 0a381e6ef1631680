// Window regions in the manner of GDI: sets of pixels built from rectangles with CombineRgn, given
// to a window with SetWindowRgn (platform/sdl/window.h) to cut its outline. Kept as bands: runs of
// rows that share the same sorted, disjoint spans. Plain data: any thread may build a region; a
// region is used by one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/sdl/geometry.h"

namespace platform {

class Region {
 public:
  struct Span {
    std::int32_t left;
    std::int32_t right;  // exclusive
    bool operator==(const Span&) const = default;
  };
  struct Band {
    std::int32_t top;
    std::int32_t bottom;  // exclusive
    std::vector<Span> spans;
  };

  const std::vector<Band>& bands() const { return bands_; }
  bool IsEmpty() const { return bands_.empty(); }
  bool Contains(std::int32_t x, std::int32_t y) const;
  std::vector<Band>& mutableBands() { return bands_; }

  // Set by SetWindowRgn: a region a window owns must not be deleted by its creator.
  bool ownedByWindow = false;

 private:
  std::vector<Band> bands_;
};

using HRGN = Region*;

// CombineRgn modes and region kinds (the GDI values).
inline constexpr int RGN_AND = 1;
inline constexpr int RGN_OR = 2;
inline constexpr int RGN_XOR = 3;
inline constexpr int RGN_DIFF = 4;
inline constexpr int RGN_COPY = 5;
inline constexpr int RGN_ERROR = 0;
inline constexpr int NULLREGION = 1;
inline constexpr int SIMPLEREGION = 2;
inline constexpr int COMPLEXREGION = 3;

// A new rectangular region (swapped edges are put in order; a zero-width or zero-height
// rectangle gives an empty region). Released with DeleteObject unless a window takes it.
[[nodiscard]] HRGN CreateRectRgn(std::int32_t left, std::int32_t top, std::int32_t right,
                                 std::int32_t bottom);

// destination = source1 <mode> source2 (source2 is unused with RGN_COPY). The destination may be
// one of the sources. Returns the kind of the result, or RGN_ERROR for a null region or unknown mode.
// Adding one-row rectangles in row order with RGN_OR (the usual way to build an outline from a
// picture's alpha) costs constant time per rectangle.
int CombineRgn(HRGN destination, HRGN source1, HRGN source2, int mode);

// Frees a region. False (and nothing freed) for null or a region a window owns.
bool DeleteObject(HRGN region);

[[nodiscard]] bool PtInRegion(HRGN region, std::int32_t x, std::int32_t y);
// The smallest rectangle holding the region (all zero when empty); returns its kind.
int GetRgnBox(HRGN region, RECT* box);

}  // namespace platform
