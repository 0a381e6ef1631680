/*
 * Keeps two window-sized 24-bit surfaces, front and background, draws pictures onto either and
 * hands the front to the present target. Every draw goes through ClipDraw, which turns a source
 * rectangle and position into a span inside both picture and surface, then DrawSpanOnto, which
 * copies or blends it row by row. Front changes are gathered as one bounding rectangle or an
 * all-changed flag until Present sends and resets them. The Screen owns every picture it loads or
 * creates and frees them in FreePicture or its destructor.
 */
#include "graphics/screen.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "graphics/blend.h"
#include "graphics/zeroed_memory.h"

namespace {

// The part of a draw that lands on the surface: picture columns and rows from (sourceLeft,
// sourceTop), surface position (destinationX, destinationY), all inside both.
struct DrawSpan {
  int sourceLeft;
  int sourceTop;
  int destinationX;
  int destinationY;
  int columns;
  int rows;
};

// Clamps `requested` to the picture, then cuts the draw at (x, y) to the surface. Works in 64 bits
// so that no coordinate can overflow. False when nothing lands on the surface.
bool ClipDraw(int x, int y, const Rect& requested, int pictureWidth, int pictureHeight,
              int surfaceWidth, int surfaceHeight, DrawSpan* span) {
  // A reversed rectangle stays reversed after clamping and is refused below.
  auto clamp = [](std::int64_t value, std::int64_t limit) {
    return std::max<std::int64_t>(std::min<std::int64_t>(value, limit), 0);
  };
  std::int64_t left = clamp(requested.left, pictureWidth);
  std::int64_t top = clamp(requested.top, pictureHeight);
  std::int64_t right = clamp(requested.right, pictureWidth);
  std::int64_t bottom = clamp(requested.bottom, pictureHeight);
  std::int64_t destinationX = x;
  std::int64_t destinationY = y;
  // A negative position moves the source start right by the same amount: x = -5 on a 100-wide
  // picture gives left 5 and destinationX 0.
  if (destinationX < 0) {
    left -= destinationX;
    destinationX = 0;
  }
  if (destinationY < 0) {
    top -= destinationY;
    destinationY = 0;
  }
  // Continuing the example on a 50-wide surface: 95 + 0 > 50, so right becomes 55 and 50 columns
  // are drawn. A position at or past the edge leaves right at or below left, as does a left pushed
  // past the picture.
  if ((right - left) + destinationX > surfaceWidth) right = surfaceWidth - destinationX + left;
  if ((bottom - top) + destinationY > surfaceHeight) bottom = surfaceHeight - destinationY + top;
  if (right - left <= 0 || bottom - top <= 0) return false;
  *span = DrawSpan{static_cast<int>(left),         static_cast<int>(top),
                   static_cast<int>(destinationX), static_cast<int>(destinationY),
                   static_cast<int>(right - left), static_cast<int>(bottom - top)};
  return true;
}

// Copies or blends a clipped span; assumes ClipDraw validated it.
void DrawSpanOnto(std::uint8_t* surface, std::size_t surfaceStride, const DrawSpan& span,
                  const Picture& picture) {
  const std::size_t pictureWidth = static_cast<std::size_t>(picture.width);
  // Without hasAlpha 1 and a drawAlpha plane, rows are copied and alpha is ignored.
  const bool blend = picture.hasAlpha == 1 && picture.drawAlpha != nullptr;
  for (int row = 0; row < span.rows; ++row) {
    const std::size_t sourceRow = static_cast<std::size_t>(span.sourceTop + row);
    std::uint8_t* destination = surface +
                                static_cast<std::size_t>(span.destinationY + row) * surfaceStride +
                                static_cast<std::size_t>(span.destinationX) * 3;
    // Picture rows have no padding, so row x width + column indexes both the 3-byte pixels and the
    // 1-byte drawAlpha plane.
    const std::size_t sourcePixel =
        sourceRow * pictureWidth + static_cast<std::size_t>(span.sourceLeft);
    const std::uint8_t* source = picture.pixels + sourcePixel * 3;
    if (blend) {
      BlendPixelRow(destination, source, picture.drawAlpha + sourcePixel,
                    static_cast<std::size_t>(span.columns));
    } else {
      std::memcpy(destination, source, static_cast<std::size_t>(span.columns) * 3);
    }
  }
}

std::size_t SurfaceBytes(int width, int height) {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
}

}  // namespace

Screen::Screen(platform::PresentTarget* target, int windowWidth, int windowHeight)
    : presentTarget(target) {
  // On a bad size or failed allocation the members keep their initial values; the methods below
  // test front or the chosen surface before touching memory.
  if (windowWidth < 1 || windowWidth > kMaxPictureSide || windowHeight < 1 ||
      windowHeight > kMaxPictureSide) {
    return;
  }
  // Both surfaces are allocated before either is stored, so front and background are set together
  // or not at all; the copy methods rely on this when they check only front.
  const std::size_t bytes = SurfaceBytes(windowWidth, windowHeight);
  auto* newFront = static_cast<std::uint8_t*>(AllocateZeroed(bytes));
  auto* newBackground = static_cast<std::uint8_t*>(AllocateZeroed(bytes));
  if (!newFront || !newBackground) {
    FreeZeroed(newFront);
    FreeZeroed(newBackground);
    return;
  }
  front = newFront;
  background = newBackground;
  width = windowWidth;
  height = windowHeight;
  stride = windowWidth * 3;
}

Screen::~Screen() {
  for (std::size_t i = 0; i < pictures.GetSize(); ++i) {
    auto* picture = static_cast<Picture*>(pictures.GetAt(i));
    ReleasePicturePlanes(picture);
    FreeZeroed(picture);
  }
  pictures.RemoveAll();
  FreeZeroed(front);
  FreeZeroed(background);
}

int Screen::ReadPicture(const char*, Picture*) { return 0; }

Picture* Screen::LoadPicture(const char* name) {
  auto* picture = static_cast<Picture*>(AllocateZeroed(sizeof(Picture)));
  if (!picture) return nullptr;
  picture->bitsPerPixel = 24;
  picture->bytesPerPixel = 3;
  // A picture that fails to load is still listed: callers draw it as nothing.
  (void)ReadPicture(name ? name : "", picture);
  if (!pictures.Add(picture)) {
    ReleasePicturePlanes(picture);
    FreeZeroed(picture);
    return nullptr;
  }
  return picture;
}

Picture* Screen::CreatePicture(int pictureWidth, int pictureHeight) {
  // Unlike the constructor, 0 is accepted: a 0 x 0 picture gets 64-byte planes and ClipDraw
  // refuses every draw of it.
  if (pictureWidth < 0 || pictureWidth > kMaxPictureSide || pictureHeight < 0 ||
      pictureHeight > kMaxPictureSide) {
    return nullptr;
  }
  const std::size_t pixelCount =
      static_cast<std::size_t>(pictureWidth) * static_cast<std::size_t>(pictureHeight);
  auto* picture = static_cast<Picture*>(AllocateZeroed(sizeof(Picture)));
  if (!picture) return nullptr;
  picture->bitsPerPixel = 24;
  picture->bytesPerPixel = 3;
  picture->width = pictureWidth;
  picture->height = pictureHeight;
  picture->stride = pictureWidth * 3;
  // All planes and the record come zeroed, so a new picture is black, fully transparent and has
  // hasAlpha 0, which means it is copied, not blended.
  picture->pixels = static_cast<std::uint8_t*>(AllocateZeroed(pixelCount * 3 + 64));
  picture->alpha = static_cast<std::uint8_t*>(AllocateZeroed(pixelCount + 64));
  picture->drawAlpha = static_cast<std::uint8_t*>(AllocateZeroed(pixelCount + 64));
  if (!picture->pixels || !picture->alpha || !picture->drawAlpha || !pictures.Add(picture)) {
    ReleasePicturePlanes(picture);
    FreeZeroed(picture);
    return nullptr;
  }
  return picture;
}

// Only a picture in this Screen's list is freed; any other pointer, null included, gives 0 and is
// left alone.
int Screen::FreePicture(Picture* picture) {
  for (std::size_t i = 0; i < pictures.GetSize(); ++i) {
    if (pictures.GetAt(i) != picture) continue;
    pictures.RemoveAt(i);
    ReleasePicturePlanes(picture);
    FreeZeroed(picture);
    return 1;
  }
  return 0;
}

int Screen::ClearPicture(Picture* picture) {
  if (!picture) return 0;
  // Negative sizes count as 0, so the memset sizes cannot wrap.
  const std::size_t pixelCount = static_cast<std::size_t>(std::max(picture->width, 0)) *
                                 static_cast<std::size_t>(std::max(picture->height, 0));
  if (picture->pixels) std::memset(picture->pixels, 0, pixelCount * 3);
  if (picture->alpha) std::memset(picture->alpha, 0, pixelCount);
  if (picture->drawAlpha) std::memset(picture->drawAlpha, 0, pixelCount);
  return 1;
}

void Screen::FillSurface(std::uint8_t value, SurfaceId which) {
  std::uint8_t* surface = which == SurfaceId::Front        ? front
                          : which == SurfaceId::Background ? background
                                                           : nullptr;
  if (!surface) return;
  std::memset(surface, value, SurfaceBytes(width, height));
  // Filling the front marks all of it changed; filling the background only counts a write.
  if (surface == front) {
    MarkFrontChanged();
  } else {
    ++backgroundWrites;
  }
}

void Screen::MarkFrontChanged() {
  ++frontWrites;
  frontChangedAll_ = true;
}

// Grows frontChanged_ to the bounding box of the areas since the last Present: {10,10,20,20} then
// {15,5,30,12} gives {10,5,30,20}. Empty areas still count as writes, and once the whole front is
// marked nothing more is gathered.
void Screen::NoteFrontChange(const Rect& area) {
  ++frontWrites;
  if (frontChangedAll_ || area.left >= area.right || area.top >= area.bottom) return;
  // An empty box, as Present leaves it, is replaced rather than merged, so it does not stretch the
  // box to (0, 0).
  if (frontChanged_.left >= frontChanged_.right || frontChanged_.top >= frontChanged_.bottom) {
    frontChanged_ = area;
    return;
  }
  frontChanged_.left = std::min(frontChanged_.left, area.left);
  frontChanged_.top = std::min(frontChanged_.top, area.top);
  frontChanged_.right = std::max(frontChanged_.right, area.right);
  frontChanged_.bottom = std::max(frontChanged_.bottom, area.bottom);
}

// Gives the front rectangle that a draw with the same arguments would change, clipped as in
// DrawOnto, without drawing: false with no front, no pixels or nothing on the surface.
bool Screen::DrawArea(int x, int y, const Rect* source, const Picture& picture,
                      Rect* area) const {
  if (!front || !picture.pixels) return false;
  const Rect whole{0, 0, picture.width, picture.height};
  DrawSpan span;
  if (!ClipDraw(x, y, source ? *source : whole, picture.width, picture.height, width, height,
                &span)) {
    return false;
  }
  *area = Rect{span.destinationX, span.destinationY, span.destinationX + span.columns,
               span.destinationY + span.rows};
  return true;
}

int Screen::DrawPicture(int x, int y, const Rect* source, Picture* picture) {
  if (!picture) return 0;
  // dirty is set even when the draw lands nowhere.
  dirty = 1;
  DrawOnto(front, x, y, source, *picture);
  return 1;
}

int Screen::DrawPictureToBackground(int x, int y, const Rect* source, Picture* picture) {
  if (!picture) return 0;
  // PresentIfDirty presents for this value as it does for 1.
  dirty = 2;
  DrawOnto(background, x, y, source, *picture);
  return 1;
}

void Screen::DrawOnto(std::uint8_t* surface, int x, int y, const Rect* source,
                      const Picture& picture) {
  if (!surface || !picture.pixels) return;
  const Rect whole{0, 0, picture.width, picture.height};
  DrawSpan span;
  if (!ClipDraw(x, y, source ? *source : whole, picture.width, picture.height, width, height,
                &span)) {
    return;
  }
  DrawSpanOnto(surface, static_cast<std::size_t>(stride), span, picture);
  // Only front draws feed the area that Present sends.
  if (surface == front) {
    NoteFrontChange(Rect{span.destinationX, span.destinationY, span.destinationX + span.columns,
                         span.destinationY + span.rows});
  } else {
    ++backgroundWrites;
  }
}

void Screen::CopyBackgroundToFront() {
  if (!front) return;
  std::memcpy(front, background, SurfaceBytes(width, height));
  MarkFrontChanged();
}

void Screen::CopyBackgroundToFrontArea(const Rect& area) {
  if (!front) return;
  // An area wholly outside the surface copies nothing and notes no change.
  const int left = std::max(area.left, 0);
  const int top = std::max(area.top, 0);
  const int right = std::min(area.right, width);
  const int bottom = std::min(area.bottom, height);
  if (left >= right || top >= bottom) return;
  for (int row = top; row < bottom; ++row) {
    const std::size_t offset = static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(left) * 3;
    std::memcpy(front + offset, background + offset, static_cast<std::size_t>(right - left) * 3);
  }
  NoteFrontChange(Rect{left, top, right, bottom});
}

void Screen::Present() {
  if (!presentTarget || !front) return;
  // Otherwise the gathered box is sent; if nothing changed since the previous Present, it is the
  // empty Rect{}.
  if (frontChangedAll_) {
    presentTarget->PresentBgr24(originX, originY, width, height, front, stride);
  } else {
    presentTarget->PresentBgr24Changed(
        originX, originY, width, height, front, stride,
        platform::PresentArea{frontChanged_.left, frontChanged_.top, frontChanged_.right,
                              frontChanged_.bottom});
  }
  frontChangedAll_ = false;
  frontChanged_ = Rect{};
}

void Screen::PresentIfDirty() {
  // Either dirty value leads to one Present, after which dirty is 0.
  if (dirty != 1 && dirty != 2) return;
  Present();
  dirty = 0;
}
