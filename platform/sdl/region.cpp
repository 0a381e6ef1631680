/*
 * Implements GDI-style regions as lists of bands, each a run of rows with sorted, disjoint spans;
 * bands lie top to bottom without overlap. CombineRgn cuts both operands at every distinct band
 * edge and combines the spans of each slice by the mode. Each slice is appended through
 * AppendBand, so touching bands with equal spans become one and empty slices vanish. A fast path
 * appends one rectangle in place when an outline is built row by row with RGN_OR. The kind
 * returned by the public calls is worked out from the resulting band layout.
 */
#include "platform/sdl/region.h"

#include <algorithm>
#include <utility>

namespace platform {
namespace {

using Band = Region::Band;
using Span = Region::Span;

// Decides whether an elementary piece lying in the first and/or the second operand belongs to the
// result; any other mode keeps the first operand.
bool Include(bool inFirst, bool inSecond, int mode) {
  switch (mode) {
    case RGN_AND:
      return inFirst && inSecond;
    case RGN_OR:
      return inFirst || inSecond;
    case RGN_XOR:
      return inFirst != inSecond;
    case RGN_DIFF:
      return inFirst && !inSecond;
    default:
      return inFirst;
  }
}

// Because the edges passed in include every span edge, an elementary interval lies wholly inside
// one span or outside all of them. The scan stops once a span starts at or after the interval's
// end, since spans are sorted.
bool Covers(const std::vector<Span>& spans, std::int32_t left, std::int32_t right) {
  for (const Span& span : spans) {
    if (span.left <= left && right <= span.right) return true;
    if (span.left >= right) break;
  }
  return false;
}

// Cuts the line at every distinct edge of both span lists and keeps each piece the mode includes,
// joining pieces that touch. For example, first {0,10} and second {5,15} with RGN_XOR give edges
// 0, 5, 10, 15; [0,5) and [10,15) lie in one side only and are kept, [5,10) lies in both and is
// dropped.
std::vector<Span> CombineSpans(const std::vector<Span>& first, const std::vector<Span>& second,
                               int mode) {
  std::vector<std::int32_t> edges;
  for (const Span& span : first) edges.insert(edges.end(), {span.left, span.right});
  for (const Span& span : second) edges.insert(edges.end(), {span.left, span.right});
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  std::vector<Span> result;
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
    std::int32_t left = edges[i];
    std::int32_t right = edges[i + 1];
    if (!Include(Covers(first, left, right), Covers(second, left, right), mode)) continue;
    if (!result.empty() && result.back().right == left) {
      result.back().right = right;
    } else {
      result.push_back({left, right});
    }
  }
  return result;
}

// Appends a band, merging it into the last one when they touch and have the same spans.
void AppendBand(std::vector<Band>& bands, Band band) {
  // An empty band is dropped, so a slice the mode leaves blank adds nothing.
  if (band.spans.empty()) return;
  if (!bands.empty() && bands.back().bottom == band.top && bands.back().spans == band.spans) {
    bands.back().bottom = band.bottom;
  } else {
    bands.push_back(std::move(band));
  }
}

// Finds the band holding row top, or null when top falls in a gap or past the end. index only
// moves forward, which needs top to rise from call to call, as the sorted rows in Combine do.
const std::vector<Span>* SpansAt(const std::vector<Band>& bands, std::size_t* index,
                                 std::int32_t top) {
  while (*index < bands.size() && bands[*index].bottom <= top) ++*index;
  if (*index < bands.size() && bands[*index].top <= top) return &bands[*index].spans;
  return nullptr;
}

std::vector<Band> Combine(const std::vector<Band>& first, const std::vector<Band>& second,
                          int mode) {
  std::vector<std::int32_t> rows;
  for (const Band& band : first) rows.insert(rows.end(), {band.top, band.bottom});
  for (const Band& band : second) rows.insert(rows.end(), {band.top, band.bottom});
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  // Stands in for the spans of an operand that has no band at a slice.
  static const std::vector<Span> kNone;
  std::vector<Band> result;
  std::size_t firstIndex = 0;
  std::size_t secondIndex = 0;
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
    const std::vector<Span>* inFirst = SpansAt(first, &firstIndex, rows[i]);
    const std::vector<Span>* inSecond = SpansAt(second, &secondIndex, rows[i]);
    // Neither operand covers these rows, so no mode can produce pixels here.
    if (!inFirst && !inSecond) continue;
    AppendBand(result, Band{rows[i], rows[i + 1],
                            CombineSpans(inFirst ? *inFirst : kNone,
                                         inSecond ? *inSecond : kNone, mode)});
  }
  return result;
}

// The row-scan case: one rectangle at or below the top of the last band, touching nothing of the
// last band to its right. False when the general path is needed.
bool AppendRectangle(std::vector<Band>& bands, const Band& rectangle) {
  const Span& added = rectangle.spans.front();
  // A rectangle starting at or below the last band's bottom just becomes a new band, merged with
  // the last one when they touch and match.
  if (bands.empty() || rectangle.top >= bands.back().bottom) {
    AppendBand(bands, rectangle);
    return true;
  }
  Band& last = bands.back();
  // The fast path needs the rectangle to end with the last band, start no higher than it, and lie
  // right of its rightmost span; anything else would reorder or overlap spans.
  if (rectangle.top < last.top || rectangle.bottom != last.bottom ||
      added.left < last.spans.back().right) {
    return false;
  }
  // Splits the last band at the rectangle's top so only the lower rows gain the span. For example,
  // a band over rows 0 to 4 with {0,3} and a rectangle over rows 2 to 4 with {5,8} become rows 0
  // to 2 with {0,3} and rows 2 to 4 with {0,3} and {5,8}.
  if (rectangle.top > last.top) {
    Band lower{rectangle.top, last.bottom, last.spans};
    last.bottom = rectangle.top;
    bands.push_back(std::move(lower));
  }
  Band& target = bands.back();
  if (target.spans.back().right == added.left) {
    target.spans.back().right = added.right;
  } else {
    target.spans.push_back(added);
  }
  // The grown band may now match the one above it.
  if (bands.size() >= 2) {
    Band& above = bands[bands.size() - 2];
    if (above.bottom == bands.back().top && above.spans == bands.back().spans) {
      above.bottom = bands.back().bottom;
      bands.pop_back();
    }
  }
  return true;
}

int KindOf(const Region& region) {
  if (region.IsEmpty()) return NULLREGION;
  const std::vector<Band>& bands = region.bands();
  return bands.size() == 1 && bands[0].spans.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

}  // namespace

bool Region::Contains(std::int32_t x, std::int32_t y) const {
  for (const Band& band : bands_) {
    // Bands are sorted by row, so once y is above a band no later band can hold it.
    if (y < band.top) return false;
    if (y >= band.bottom) continue;
    for (const Span& span : band.spans) {
      if (x < span.left) return false;
      if (x < span.right) return true;
    }
    return false;
  }
  return false;
}

HRGN CreateRectRgn(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
  HRGN region = new Region;
  // Edges given in either order are sorted; a zero width or height still allocates a region, but
  // an empty one.
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  if (left < right && top < bottom) {
    region->mutableBands().push_back(Band{top, bottom, {Span{left, right}}});
  }
  return region;
}

int CombineRgn(HRGN destination, HRGN source1, HRGN source2, int mode) {
  if (!destination || !source1 || mode < RGN_AND || mode > RGN_COPY) return RGN_ERROR;
  if (mode == RGN_COPY) {
    // Copying onto itself is skipped, which leaves the bands unchanged.
    if (destination != source1) destination->mutableBands() = source1->bands();
    return KindOf(*destination);
  }
  if (!source2) return RGN_ERROR;
  // Only an OR that grows source1 in place by a single rectangle held in another region can try
  // the fast path; when AppendRectangle declines, the general path runs.
  if (mode == RGN_OR && destination == source1 && destination != source2 &&
      source2->bands().size() == 1 && source2->bands()[0].spans.size() == 1 &&
      AppendRectangle(destination->mutableBands(), source2->bands()[0])) {
    return KindOf(*destination);
  }
  // The result is built apart before being assigned, so a destination that is also a source is
  // read intact.
  std::vector<Band> result = Combine(source1->bands(), source2->bands(), mode);
  destination->mutableBands() = std::move(result);
  return KindOf(*destination);
}

bool DeleteObject(HRGN region) {
  if (!region || region->ownedByWindow) return false;
  delete region;
  return true;
}

bool PtInRegion(HRGN region, std::int32_t x, std::int32_t y) {
  return region && region->Contains(x, y);
}

int GetRgnBox(HRGN region, RECT* box) {
  if (!region || !box) return RGN_ERROR;
  *box = RECT{};
  if (region->IsEmpty()) return NULLREGION;
  const std::vector<Band>& bands = region->bands();
  box->top = bands.front().top;
  box->bottom = bands.back().bottom;
  box->left = bands.front().spans.front().left;
  box->right = bands.front().spans.back().right;
  // Spans are sorted within each band, so its first and last spans give its extent; the box takes
  // the extremes over all bands.
  for (const Band& band : bands) {
    box->left = std::min(box->left, band.spans.front().left);
    box->right = std::max(box->right, band.spans.back().right);
  }
  return KindOf(*region);
}

}  // namespace platform
