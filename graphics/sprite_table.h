// SpriteTable: up to 256 placements ("sprites") of pictures on a Screen, drawn in layer order,
// with static sprites kept in the Screen's background surface so that they are drawn only when
// one of them changes, and point hit tests.
//
// The table borrows the Screen and the pictures; it owns nothing but its slots. Window thread
// only.
#pragma once

#include <cstdint>
#include <vector>

#include "graphics/picture.h"
#include "graphics/rect.h"
#include "graphics/screen.h"

inline constexpr int kSpriteSlotCount = 256;
inline constexpr int kSpriteLayerCount = 32;  // layers 0 ... 31; others are never drawn

enum class SpriteKind : std::uint8_t {
  Free = 0,
  Dynamic = 1,        // drawn onto the front surface at every Compose
  StaticPending = 2,  // static, not yet in the background surface
  StaticDrawn = 3,    // static, already drawn into the background surface
};

struct Sprite {
  SpriteKind kind;
  std::int32_t layer;  // lower layers are drawn first
  std::int32_t x;      // screen position of the top-left corner
  std::int32_t y;
  Rect source;       // the part of the picture shown
  Picture* picture;  // borrowed
};

class SpriteTable {
 public:
  SpriteTable() = default;

  void SetScreen(Screen* target) { screen = target; }

  // Puts a sprite into `slot` (0 ... 255), replacing what was there, and returns the slot; -1 for
  // a slot outside 0 ... 255 or a null source or position. Adding a StaticPending sprite marks
  // the background stale; other kinds do not, even when they replace a static sprite.
  int AddSprite(const Rect* source, const Point* where, Picture* picture, int layer, int slot,
                SpriteKind kind);

  // Redraws the front surface: rebuilds the background surface from the static sprites when it is
  // stale, copies it to the front and draws the dynamic sprites over it, by layer and then slot.
  // When neither surface changed since the last Compose but through it, only the area of the
  // dynamic sprites (old and new) is copied: the same pixels for a fraction of the work. When,
  // besides, every dynamic sprite and every picture byte it reads are as the last Compose drew
  // them, the front already holds the result and only `dirty` is set as the draws would set it.
  // Pictures may be redrawn in place between calls: their bytes are compared, not trusted.
  // 1, or 0 without a Screen.
  int Compose();

  // 1 when (x, y) lies on the sprite in `slot`: 0 <= dx <= source width and 0 <= dy <= source
  // height relative to the sprite's position, both ends included; the slot's kind is not looked
  // at. 0 for a slot outside 0 ... 255.
  [[nodiscard]] int HitTest(int x, int y, int slot) const;

  Screen* screen = nullptr;
  Sprite sprites[kSpriteSlotCount] = {};
  std::int32_t backgroundStale = 0;

 private:
  // What the last Compose left, so that the next one can restore only where dynamic sprites were:
  // the front then equals the background outside them, as long as nothing else wrote either
  // surface since (the screen's write counts tell).
  Screen* composedScreen_ = nullptr;
  std::uint64_t composedFrontWrites_ = 0;
  std::uint64_t composedBackgroundWrites_ = 0;
  Rect composedDynamicArea_{};

  // A dynamic sprite as the last Compose drew it: its slot, its fields and the fields of its
  // picture that drawing reads.
  struct DrawnSprite {
    int slot;
    Sprite sprite;
    std::int32_t width;
    std::int32_t height;
    std::uint8_t hasAlpha;
    const std::uint8_t* pixels;
    const std::uint8_t* drawAlpha;
  };
  // Fills `order` with the listed slots in drawing order; returns how many.
  int DrawOrder(int* order) const;
  // True when drawing the dynamic sprites of `order` would read exactly what the last Compose
  // read, onto surfaces that nothing else wrote since.
  [[nodiscard]] bool DrawsAsComposed(const int* order, int orderCount) const;
  // Keeps the dynamic sprites of `order` and a copy of the picture bytes they read.
  void RecordDrawn(const int* order, int orderCount);

  std::vector<DrawnSprite> drawn_;
  std::vector<std::uint8_t> drawnBytes_;  // the bytes each drawn sprite read, in drawing order
  bool drawnValid_ = false;               // false: the next Compose draws in any case
};
