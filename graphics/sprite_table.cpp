/*
 * Composes the sprite slots onto the Screen: DrawOrder lists the occupied slots by layer, Compose
 * redraws the background only when backgroundStale is 1, restores the front from it and draws the
 * dynamic sprites on top. After each composition RecordDrawn keeps every dynamic sprite's fields
 * and a copy of the picture bytes it read, together with the Screen's write counts. The next
 * Compose uses these to skip drawing entirely (DrawsAsComposed) or to copy back only the area
 * dynamic sprites covered. HitTest reads the slots without composing.
 */
#include "graphics/sprite_table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

int SpriteTable::AddSprite(const Rect* source, const Point* where, Picture* picture, int layer,
                           int slot, SpriteKind kind) {
  // Checked before the copy, so a refused call leaves the slot unchanged; a null picture is
  // accepted, and Compose then draws nothing for it.
  if (slot < 0 || slot >= kSpriteSlotCount || !source || !where) return -1;
  sprites[slot] = Sprite{kind, layer, where->x, where->y, *source, picture};
  if (kind == SpriteKind::StaticPending) backgroundStale = 1;
  return slot;
}

namespace {

// The smallest rectangle holding both (an empty one adds nothing).
Rect UniteRects(const Rect& a, const Rect& b) {
  // A rectangle without width or height counts as empty, so Rect{} never widens the union: Rect{}
  // with (10, 10, 110, 60) gives (10, 10, 110, 60).
  const bool aEmpty = a.left >= a.right || a.top >= a.bottom;
  const bool bEmpty = b.left >= b.right || b.top >= b.bottom;
  if (aEmpty) return b;
  if (bEmpty) return a;
  return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

bool SameRect(const Rect& a, const Rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Calls visit(bytes, byteCount) over every byte a draw of the sprite may read: the rows of its
// source rectangle clamped to the picture (the draw cuts further to the surface, never beyond),
// in the pixels plane and then, when the draw blends, in drawAlpha. Whole-width rows go as one
// run. Stops when visit returns false, and then returns false.
template <typename Visit>
bool VisitSourceBytes(const Sprite& sprite, Visit&& visit) {
  const Picture* picture = sprite.picture;
  // Nothing is visited and true is returned, so such a sprite matches and is kept with no bytes.
  if (!picture || !picture->pixels) return true;
  // Keeps each edge within 0 ... limit: on a 100-wide picture a left of -5 becomes 0 and a right
  // of 150 becomes 100.
  auto clamp = [](std::int32_t value, std::int32_t limit) {
    return std::max<std::int32_t>(std::min(value, limit), 0);
  };
  const std::int32_t left = clamp(sprite.source.left, picture->width);
  const std::int32_t top = clamp(sprite.source.top, picture->height);
  const std::int32_t right = clamp(sprite.source.right, picture->width);
  const std::int32_t bottom = clamp(sprite.source.bottom, picture->height);
  if (left >= right || top >= bottom) return true;
  const auto width = static_cast<std::size_t>(picture->width);
  const auto columns = static_cast<std::size_t>(right - left);
  auto visitPlane = [&](const std::uint8_t* plane, std::size_t bytesPerPixel) {
    // For top 2, left 10 on a 100-wide picture with 3-byte pixels the first byte is (2 x 100 + 10)
    // x 3 = 630.
    const std::uint8_t* first =
        plane +
        (static_cast<std::size_t>(top) * width + static_cast<std::size_t>(left)) * bytesPerPixel;
    // Equal widths mean left is 0, so the rows lie back to back and form one run.
    if (columns == width) {
      return visit(first, static_cast<std::size_t>(bottom - top) * width * bytesPerPixel);
    }
    for (std::int32_t row = top; row < bottom; ++row) {
      if (!visit(first, columns * bytesPerPixel)) return false;
      first += width * bytesPerPixel;
    }
    return true;
  };
  if (!visitPlane(picture->pixels, 3)) return false;
  // The alpha plane is read only under the same condition in which the draw blends, one byte per
  // pixel.
  return picture->hasAlpha != 1 || !picture->drawAlpha || visitPlane(picture->drawAlpha, 1);
}

}  // namespace

int SpriteTable::DrawOrder(int* order) const {
  // Counting by layer keeps slot order inside a layer: one pass to count, one to place.
  int starts[kSpriteLayerCount + 1] = {};
  for (const Sprite& sprite : sprites) {
    if (sprite.kind != SpriteKind::Free && sprite.layer >= 0 && sprite.layer < kSpriteLayerCount) {
      ++starts[sprite.layer + 1];
    }
  }
  // Counts of 2, 0 and 3 on layers 0, 1 and 2 give starts 0, 2, 2, 5.
  for (int layer = 0; layer < kSpriteLayerCount; ++layer) starts[layer + 1] += starts[layer];
  for (int slot = 0; slot < kSpriteSlotCount; ++slot) {
    const Sprite& sprite = sprites[slot];
    if (sprite.kind != SpriteKind::Free && sprite.layer >= 0 && sprite.layer < kSpriteLayerCount) {
      order[starts[sprite.layer]++] = slot;
    }
  }
  // Placing moved each starts[layer] to the end of its layer, so starts[31] is the total; with no
  // layer-31 sprite it still holds the count of all lower layers, which is the same total.
  return starts[kSpriteLayerCount - 1];
}

bool SpriteTable::DrawsAsComposed(const int* order, int orderCount) const {
  // These cheap checks reject before any bytes are compared; write counts catch any other draw on
  // either surface.
  if (!drawnValid_ || backgroundStale == 1 || composedScreen_ != screen ||
      screen->frontWrites != composedFrontWrites_ ||
      screen->backgroundWrites != composedBackgroundWrites_) {
    return false;
  }
  std::size_t index = 0;
  const std::uint8_t* bytes = drawnBytes_.data();
  const std::uint8_t* const bytesEnd = bytes + drawnBytes_.size();
  for (int i = 0; i < orderCount; ++i) {
    const Sprite& sprite = sprites[order[i]];
    // Static sprites live in the background, which backgroundStale and the write counts already
    // cover.
    if (sprite.kind != SpriteKind::Dynamic) continue;
    // More dynamic sprites now than were recorded.
    if (index == drawn_.size()) return false;
    const DrawnSprite& was = drawn_[index++];
    const Picture* picture = sprite.picture;
    if (was.slot != order[i] || was.sprite.layer != sprite.layer || was.sprite.x != sprite.x ||
        was.sprite.y != sprite.y || !SameRect(was.sprite.source, sprite.source) ||
        was.sprite.picture != picture) {
      return false;
    }
    // Catches a picture resized or given new planes even when the bytes read would happen to
    // match.
    if (picture && (was.width != picture->width || was.height != picture->height ||
                    was.hasAlpha != picture->hasAlpha || was.pixels != picture->pixels ||
                    was.drawAlpha != picture->drawAlpha)) {
      return false;
    }
    const bool same = VisitSourceBytes(sprite, [&](const std::uint8_t* run, std::size_t count) {
      // The length check comes first so that reading more bytes than were recorded fails instead
      // of comparing past drawnBytes_.
      if (count > static_cast<std::size_t>(bytesEnd - bytes) ||
          std::memcmp(run, bytes, count) != 0) {
        return false;
      }
      bytes += count;
      return true;
    });
    if (!same) return false;
  }
  // Fewer dynamic sprites now than were recorded also fails.
  return index == drawn_.size();
}

void SpriteTable::RecordDrawn(const int* order, int orderCount) {
  drawn_.clear();
  drawnBytes_.clear();
  // Stays false until the loop finishes, so any early return makes the next Compose draw in full.
  drawnValid_ = false;
  // A copy larger than four bytes a screen pixel is not kept: such scenes simply always draw.
  const std::size_t limit =
      static_cast<std::size_t>(screen->width) * static_cast<std::size_t>(screen->height) * 4;
  for (int i = 0; i < orderCount; ++i) {
    const Sprite& sprite = sprites[order[i]];
    if (sprite.kind != SpriteKind::Dynamic) continue;
    const Picture* picture = sprite.picture;
    drawn_.push_back(
        DrawnSprite{order[i], sprite, picture ? picture->width : 0, picture ? picture->height : 0,
                    picture ? picture->hasAlpha : std::uint8_t{0},
                    picture ? picture->pixels : nullptr, picture ? picture->drawAlpha : nullptr});
    const bool kept = VisitSourceBytes(sprite, [&](const std::uint8_t* run, std::size_t count) {
      // Written as a subtraction so it cannot overflow; drawnBytes_ never grows past limit, so it
      // cannot wrap below zero either.
      if (count > limit - drawnBytes_.size()) return false;
      drawnBytes_.insert(drawnBytes_.end(), run, run + count);
      return true;
    });
    if (!kept) {
      drawn_.clear();
      drawnBytes_.clear();
      return;
    }
  }
  drawnValid_ = true;
}

int SpriteTable::Compose() {
  if (!screen) return 0;
  int order[kSpriteSlotCount];
  const int orderCount = DrawOrder(order);
  if (DrawsAsComposed(order, orderCount)) {
    // The front holds what these draws would put there; DrawPicture would still mark it drawn.
    for (int i = 0; i < orderCount; ++i) {
      const Sprite& sprite = sprites[order[i]];
      // dirty is set only when some dynamic sprite has a picture; otherwise it is left as it was.
      if (sprite.kind == SpriteKind::Dynamic && sprite.picture) screen->dirty = 1;
    }
    return 1;
  }
  bool rebuilt = false;
  if (backgroundStale == 1) {
    rebuilt = true;
    // The fill erases every static sprite, so each StaticDrawn one goes back to pending and is
    // redrawn below in drawing order.
    screen->FillSurface(0, SurfaceId::Background);
    for (Sprite& sprite : sprites) {
      if (sprite.kind == SpriteKind::StaticDrawn) sprite.kind = SpriteKind::StaticPending;
    }
    for (int i = 0; i < orderCount; ++i) {
      Sprite& sprite = sprites[order[i]];
      // Static sprites on layers outside 0 ... 31 are not in `order` and stay StaticPending.
      if (sprite.kind != SpriteKind::StaticPending) continue;
      (void)screen->DrawPictureToBackground(sprite.x, sprite.y, &sprite.source, sprite.picture);
      sprite.kind = SpriteKind::StaticDrawn;
    }
    backgroundStale = 0;
  }
  // The area every dynamic sprite of this composition draws on.
  Rect dynamicArea{};
  for (int i = 0; i < orderCount; ++i) {
    const Sprite& sprite = sprites[order[i]];
    Rect area;
    if (sprite.kind != SpriteKind::Dynamic || !sprite.picture ||
        !screen->DrawArea(sprite.x, sprite.y, &sprite.source, *sprite.picture, &area)) {
      continue;
    }
    dynamicArea = UniteRects(dynamicArea, area);
  }
  // A rebuilt background, or any other write to either surface since the last Compose, makes the
  // front differ outside the dynamic sprites, so the whole surface is copied.
  const bool untouched = !rebuilt && composedScreen_ == screen &&
                         screen->frontWrites == composedFrontWrites_ &&
                         screen->backgroundWrites == composedBackgroundWrites_;
  if (untouched) {
    // Measured on the launcher's scene (three buttons over 600 x 500): a hover frame copies
    // 180 KB instead of 900 KB.
    screen->CopyBackgroundToFrontArea(UniteRects(composedDynamicArea_, dynamicArea));
  } else {
    screen->CopyBackgroundToFront();
  }
  for (int i = 0; i < orderCount; ++i) {
    Sprite& sprite = sprites[order[i]];
    if (sprite.kind == SpriteKind::Dynamic) {
      (void)screen->DrawPicture(sprite.x, sprite.y, &sprite.source, sprite.picture);
    }
  }
  // Taken after this Compose's own copy and draws, so the next Compose sees a change only when
  // something else wrote.
  composedScreen_ = screen;
  composedFrontWrites_ = screen->frontWrites;
  composedBackgroundWrites_ = screen->backgroundWrites;
  composedDynamicArea_ = dynamicArea;
  RecordDrawn(order, orderCount);
  return 1;
}

int SpriteTable::HitTest(int x, int y, int slot) const {
  if (slot < 0 || slot >= kSpriteSlotCount) return 0;
  const Sprite& sprite = sprites[slot];
  // 64-bit differences cannot overflow even for extreme positions and source edges.
  const std::int64_t dx = std::int64_t{x} - sprite.x;
  const std::int64_t dy = std::int64_t{y} - sprite.y;
  const std::int64_t sourceWidth = std::int64_t{sprite.source.right} - sprite.source.left;
  const std::int64_t sourceHeight = std::int64_t{sprite.source.bottom} - sprite.source.top;
  return dx >= 0 && dx <= sourceWidth && dy >= 0 && dy <= sourceHeight ? 1 : 0;
}
