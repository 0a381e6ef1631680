#include "graphics/sprite_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/present_target.h"

namespace {

constexpr int kWidth = 8;
constexpr int kHeight = 6;

Picture* SolidPicture(Screen& screen, int width, int height, std::uint8_t value) {
  Picture* picture = screen.CreatePicture(width, height);
  std::memset(picture->pixels, value, static_cast<std::size_t>(width) * height * 3);
  return picture;
}

Rect Whole(const Picture* picture) { return Rect{0, 0, picture->width, picture->height}; }

// Places the whole picture, as the launcher does.
int Place(SpriteTable& table, Picture* picture, Point where, int layer, int slot, SpriteKind kind) {
  const Rect source = Whole(picture);
  return table.AddSprite(&source, &where, picture, layer, slot, kind);
}

std::uint8_t FrontAt(const Screen& screen, int x, int y) {
  return screen.front[(y * kWidth + x) * 3];
}

TEST(SpriteCompose, DrawsByLayerThenSlot) {
  Screen screen(nullptr, kWidth, kHeight);
  SpriteTable table;
  table.SetScreen(&screen);
  Picture* background = SolidPicture(screen, kWidth, kHeight, 10);
  Picture* lowLayer = SolidPicture(screen, 2, 2, 20);
  Picture* lowSlot = SolidPicture(screen, 2, 2, 30);
  Picture* highSlot = SolidPicture(screen, 2, 2, 40);
  Picture* hidden = SolidPicture(screen, 2, 2, 50);
  const Point at{1, 1};
  const Point origin{0, 0};
  // Added out of order on purpose: the layer decides first, then the slot.
  EXPECT_EQ(Place(table, highSlot, at, 2, 7, SpriteKind::Dynamic), 7);
  EXPECT_EQ(Place(table, lowSlot, at, 2, 3, SpriteKind::Dynamic), 3);
  EXPECT_EQ(Place(table, lowLayer, at, 1, 9, SpriteKind::Dynamic), 9);
  EXPECT_EQ(Place(table, hidden, origin, 32, 1, SpriteKind::Dynamic), 1);
  EXPECT_EQ(Place(table, hidden, origin, -1, 2, SpriteKind::Dynamic), 2);
  EXPECT_EQ(Place(table, background, origin, 0, 200, SpriteKind::StaticPending), 200);
  EXPECT_EQ(table.Compose(), 1);

  EXPECT_EQ(FrontAt(screen, 0, 0), 10) << "layers outside 0 ... 31 are never drawn";
  EXPECT_EQ(FrontAt(screen, 1, 1), 40) << "the higher slot of a layer ends on top";
  EXPECT_EQ(FrontAt(screen, 2, 2), 40);
  EXPECT_EQ(FrontAt(screen, 3, 3), 10);
  EXPECT_EQ(table.sprites[200].kind, SpriteKind::StaticDrawn);
}

TEST(SpriteCompose, RebuildsTheBackgroundOnlyWhenAStaticSpriteChanges) {
  Screen screen(nullptr, kWidth, kHeight);
  SpriteTable table;
  table.SetScreen(&screen);
  Picture* background = SolidPicture(screen, kWidth, kHeight, 10);
  Picture* normal = SolidPicture(screen, 2, 2, 20);
  Picture* over = SolidPicture(screen, 2, 2, 30);
  const Point origin{0, 0};
  const Point button{4, 2};
  ASSERT_EQ(Place(table, background, origin, 0, 0, SpriteKind::StaticPending), 0);
  ASSERT_EQ(Place(table, normal, button, 1, 1, SpriteKind::Dynamic), 1);
  ASSERT_EQ(table.Compose(), 1);
  EXPECT_EQ(table.backgroundStale, 0);

  // Marks the background surface: a rebuild would paint it over.
  screen.FillSurface(99, SurfaceId::Background);
  ASSERT_EQ(Place(table, over, button, 1, 1, SpriteKind::Dynamic), 1);
  ASSERT_EQ(table.Compose(), 1);
  EXPECT_EQ(FrontAt(screen, 0, 0), 99) << "a dynamic change rebuilt the background";
  EXPECT_EQ(FrontAt(screen, 4, 2), 30);
  EXPECT_EQ(FrontAt(screen, 6, 2), 99);

  // A static sprite added again rebuilds: the background is blacked out and redrawn.
  Picture* corner = SolidPicture(screen, 1, 1, 60);
  ASSERT_EQ(Place(table, corner, origin, 0, 5, SpriteKind::StaticPending), 5);
  EXPECT_EQ(table.backgroundStale, 1);
  ASSERT_EQ(table.Compose(), 1);
  EXPECT_EQ(FrontAt(screen, 0, 0), 60);
  EXPECT_EQ(FrontAt(screen, 1, 0), 10);
  EXPECT_EQ(table.sprites[0].kind, SpriteKind::StaticDrawn);
  EXPECT_EQ(table.sprites[5].kind, SpriteKind::StaticDrawn);

  // Replacing a static sprite with a dynamic one does not mark the background stale.
  ASSERT_EQ(Place(table, over, origin, 0, 5, SpriteKind::Dynamic), 5);
  EXPECT_EQ(table.backgroundStale, 0);
}

TEST(SpriteTableSlots, AddSpriteRefusesSlotsOutsideTheTable) {
  Screen screen(nullptr, kWidth, kHeight);
  SpriteTable table;
  Picture* picture = SolidPicture(screen, 1, 1, 1);
  const Rect source = Whole(picture);
  const Point where{0, 0};
  EXPECT_EQ(table.AddSprite(&source, &where, picture, 0, 255, SpriteKind::Dynamic), 255);
  EXPECT_EQ(table.AddSprite(&source, &where, picture, 0, 256, SpriteKind::Dynamic), -1);
  EXPECT_EQ(table.AddSprite(&source, &where, picture, 0, -1, SpriteKind::Dynamic), -1);
  EXPECT_EQ(table.AddSprite(nullptr, &where, picture, 0, 4, SpriteKind::Dynamic), -1);
  EXPECT_EQ(table.Compose(), 0) << "no screen set";
}

TEST(SpriteTableHitTest, EdgesAreIncluded) {
  SpriteTable table;
  const Rect source{0, 0, 100, 40};
  const Point where{48, 156};
  ASSERT_EQ(table.AddSprite(&source, &where, nullptr, 2, 2, SpriteKind::Dynamic), 2);
  struct Case {
    int x, y, slot, hit;
  };
  const Case cases[] = {
      {48, 156, 2, 1},   {148, 196, 2, 1}, {149, 156, 2, 0}, {47, 156, 2, 0},
      {48, 155, 2, 0},   {48, 197, 2, 0},  {100, 170, 2, 1}, {100, 170, 256, 0},
      {100, 170, -1, 0}, {0, 0, 3, 1},  // a free slot is tested like any other: all zero
  };
  for (const Case& c : cases) {
    EXPECT_EQ(table.HitTest(c.x, c.y, c.slot), c.hit) << c.x << "," << c.y << " slot " << c.slot;
  }
}

}  // namespace

namespace {

// Keeps its own copy of the image and takes from each present only the area promised to have
// changed, as the window does: a composition that skips work it should have done shows here.
class ChangedAreaTarget final : public platform::PresentTarget {
 public:
  void PresentBgr24(int x, int y, int width, int height, const std::uint8_t* pixels,
                    int pitchBytes) override {
    PresentBgr24Changed(x, y, width, height, pixels, pitchBytes,
                        platform::PresentArea{0, 0, width, height});
  }
  void PresentBgr24Changed(int, int, int width, int height, const std::uint8_t* pixels,
                           int pitchBytes, const platform::PresentArea& changed) override {
    image.resize(static_cast<std::size_t>(width) * height * 3);
    for (int row = changed.top; row < changed.bottom; ++row) {
      const std::size_t at = (static_cast<std::size_t>(row) * width + changed.left) * 3;
      std::memcpy(image.data() + at,
                  pixels + static_cast<std::size_t>(row) * pitchBytes +
                      static_cast<std::size_t>(changed.left) * 3,
                  static_cast<std::size_t>(changed.right - changed.left) * 3);
    }
  }
  std::vector<std::uint8_t> image;
};

// Pictures may be redrawn in place between frames, without any call that says so: the next
// composition must show the new pixels and alpha.
TEST(SpriteCompose, PictureRedrawnInPlaceShowsInTheNextFrame) {
  ChangedAreaTarget target;
  Screen screen(&target, kWidth, kHeight);
  SpriteTable table;
  table.SetScreen(&screen);
  Picture* background = SolidPicture(screen, kWidth, kHeight, 10);
  Picture* button = SolidPicture(screen, 2, 2, 20);
  ASSERT_EQ(Place(table, background, Point{0, 0}, 0, 0, SpriteKind::StaticPending), 0);
  ASSERT_EQ(Place(table, button, Point{4, 2}, 1, 1, SpriteKind::Dynamic), 1);
  auto frame = [&] {
    // What the launcher does every frame while the cursor rests on a button.
    (void)Place(table, button, Point{4, 2}, 1, 1, SpriteKind::Dynamic);
    ASSERT_EQ(table.Compose(), 1);
    EXPECT_EQ(screen.dirty, 1) << "a composition with a dynamic sprite leaves the front drawn";
    screen.PresentIfDirty();
  };
  auto shown = [&](int x, int y) { return target.image[(y * kWidth + x) * 3]; };
  frame();
  frame();
  EXPECT_EQ(shown(4, 2), 20);

  button->pixels[3] = 33;  // pixel (1, 0) of the button, blue byte
  frame();
  EXPECT_EQ(shown(5, 2), 33);
  EXPECT_EQ(shown(4, 2), 20);

  button->hasAlpha = 1;  // drawAlpha is all zero: the background shows through
  frame();
  EXPECT_EQ(shown(5, 2), 10);
  button->drawAlpha[3] = 255;  // pixel (1, 1) opaque again
  frame();
  EXPECT_EQ(shown(5, 3), 20);
  EXPECT_EQ(shown(4, 3), 10);
  EXPECT_EQ(std::memcmp(target.image.data(), screen.front, kWidth * kHeight * 3), 0);
}

// A composition that restores only where dynamic sprites were, or that leaves the front as it is
// when nothing it reads changed, must leave every pixel as a full one would: two tables run the
// same random moves, including pictures redrawn in place; the second's screen is forced to compose
// in full (a fill of its front counts as an outside write) and the fronts are compared, and so is
// what the first presented through a target that takes only the areas said to have changed.
TEST(SpriteCompose, PartialCompositionMatchesFullComposition) {
  ChangedAreaTarget target;
  Screen partialScreen(&target, 40, 30);
  Screen fullScreen(nullptr, 40, 30);
  SpriteTable partial;
  SpriteTable full;
  partial.SetScreen(&partialScreen);
  full.SetScreen(&fullScreen);
  struct Pair {
    Picture* partial;
    Picture* full;
  };
  std::vector<Pair> pictures;
  std::uint32_t seed = 12345;
  auto next = [&seed](std::uint32_t limit) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % limit;
  };
  for (int i = 0; i < 4; ++i) {
    const int width = 3 + static_cast<int>(next(12));
    const int height = 2 + static_cast<int>(next(10));
    Pair pair{partialScreen.CreatePicture(width, height), fullScreen.CreatePicture(width, height)};
    for (int p = 0; p < width * height * 3; ++p) {
      pair.partial->pixels[p] = pair.full->pixels[p] = static_cast<std::uint8_t>(next(256));
    }
    const bool blended = i % 2 == 1;
    pair.partial->hasAlpha = pair.full->hasAlpha = blended ? 1 : 0;
    for (int p = 0; p < width * height; ++p) {
      pair.partial->drawAlpha[p] = pair.full->drawAlpha[p] = static_cast<std::uint8_t>(next(256));
    }
    pictures.push_back(pair);
  }
  Picture* partialBack = SolidPicture(partialScreen, 40, 30, 77);
  Picture* fullBack = SolidPicture(fullScreen, 40, 30, 77);
  Place(partial, partialBack, Point{0, 0}, 0, 0, SpriteKind::StaticPending);
  Place(full, fullBack, Point{0, 0}, 0, 0, SpriteKind::StaticPending);
  int skipped = 0;
  for (int step = 0; step < 600; ++step) {
    const int which = static_cast<int>(next(4));
    const Point where{static_cast<int>(next(50)) - 8, static_cast<int>(next(40)) - 6};
    const int slot = 1 + static_cast<int>(next(5));
    const int move = static_cast<int>(next(16));
    Picture& left = *pictures[which].partial;
    Picture& right = *pictures[which].full;
    if (move < 5) {
      Place(partial, &left, where, slot, slot, SpriteKind::Dynamic);
      Place(full, &right, where, slot, slot, SpriteKind::Dynamic);
    } else if (move < 6) {
      const Rect none{0, 0, 0, 0};
      partial.AddSprite(&none, &where, nullptr, 0, slot, SpriteKind::Free);
      full.AddSprite(&none, &where, nullptr, 0, slot, SpriteKind::Free);
    } else if (move < 7) {
      // A static sprite changes: the background is rebuilt.
      Place(partial, &left, where, 0, 10, SpriteKind::StaticPending);
      Place(full, &right, where, 0, 10, SpriteKind::StaticPending);
    } else if (move < 8) {
      // Someone draws onto the front outside the table: the next composition must cover it.
      partialScreen.DrawPicture(where.x, where.y, nullptr, &left);
    } else if (move < 10) {
      // A picture redrawn in place: one byte of its pixels or of its drawing alpha.
      const auto pixel =
          static_cast<std::size_t>(next(static_cast<std::uint32_t>(left.width * left.height)));
      const auto value = static_cast<std::uint8_t>(next(256));
      if (move == 8) {
        const std::size_t at = pixel * 3 + next(3);
        left.pixels[at] = right.pixels[at] = value;
      } else {
        left.drawAlpha[pixel] = right.drawAlpha[pixel] = value;
      }
    } else if (move < 11) {
      left.hasAlpha = right.hasAlpha = left.hasAlpha ? 0 : 1;
    } else {
      ++skipped;  // nothing changes: the frame of a cursor resting on a button
    }
    fullScreen.FillSurface(0, SurfaceId::Front);
    ASSERT_EQ(partial.Compose(), 1);
    ASSERT_EQ(full.Compose(), 1);
    ASSERT_EQ(std::memcmp(partialScreen.front, fullScreen.front, 40 * 30 * 3), 0)
        << "step " << step;
    partialScreen.PresentIfDirty();
    ASSERT_EQ(std::memcmp(target.image.data(), fullScreen.front, 40 * 30 * 3), 0)
        << "step " << step;
  }
  EXPECT_GT(skipped, 100);
}

}  // namespace
