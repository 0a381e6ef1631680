/*
 * Exercises Screen's drawing, presenting and picture bookkeeping against an 8 x 6 surface, mostly
 * with no present target. Each test builds its own Screen and makes pictures through the screen,
 * which keeps them in its pictures list and releases them with itself. Draw results are compared
 * byte for byte with a surface worked out independently by ExpectedSurface. A draw raises the
 * screen's dirty count, and PresentIfDirty hands the front surface to the target only while that
 * count is non-zero. Recording targets check which area each present reports as changed.
 */
#include "graphics/screen.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/bmp_writer.h"
#include "graphics/image_loader.h"
#include "graphics/zeroed_memory.h"
#include "platform/present_target.h"

namespace {

// Kept small so every case's expected surface is 8 * 6 * 3 = 144 bytes, cheap to build and
// compare.
constexpr int kScreenWidth = 8;
constexpr int kScreenHeight = 6;
// Every numbered picture byte lies in 1 ... 60, so any byte still equal to 0xEE marks a surface
// pixel the draw left untouched.
constexpr std::uint8_t kEmpty = 0xEE;

// A 5 x 4 picture whose every byte is distinct and below kEmpty.
Picture* MakeNumberedPicture(Screen& screen) {
  Picture* picture = screen.CreatePicture(5, 4);
  // Pixel (x, y) starts at byte (y * 5 + x) * 3 and holds that index plus 1, so pixel (1, 0) holds
  // 4, 5, 6; no byte is zero, so a skipped copy cannot pass for a cleared one.
  for (int i = 0; i < 5 * 4 * 3; ++i) picture->pixels[i] = static_cast<std::uint8_t>(i + 1);
  return picture;
}

// What a draw must leave on the surface, worked out pixel by pixel: surface pixel (sx, sy) shows
// picture pixel (sx - x + left, sy - y + top) when that lies inside the clamped source.
std::vector<std::uint8_t> ExpectedSurface(const Picture& picture, int x, int y, Rect source) {
  // Works in long long so positions and sources of INT_MIN or INT_MAX can be subtracted without
  // overflow.
  auto clamp = [](long long value, long long limit) {
    return value < 0 ? 0 : value > limit ? limit : value;
  };
  // Each edge is pinned into 0 ... width or 0 ... height; a reversed source such as left 4, right
  // 1 keeps right below left, so the bounds test below rejects every pixel.
  const long long left = clamp(source.left, picture.width);
  const long long top = clamp(source.top, picture.height);
  const long long right = clamp(source.right, picture.width);
  const long long bottom = clamp(source.bottom, picture.height);
  std::vector<std::uint8_t> surface(kScreenWidth * kScreenHeight * 3, kEmpty);
  for (int sy = 0; sy < kScreenHeight; ++sy) {
    for (int sx = 0; sx < kScreenWidth; ++sx) {
      // With x = -2 and left = 0, surface column 0 shows picture column 2; with x = 6, columns 6
      // and 7 show picture columns 0 and 1.
      const long long px = sx - static_cast<long long>(x) + left;
      const long long py = sy - static_cast<long long>(y) + top;
      // Pixels outside the clamped source keep kEmpty.
      if (px < left || px >= right || py < top || py >= bottom) continue;
      std::memcpy(&surface[(sy * kScreenWidth + sx) * 3],
                  picture.pixels + (py * picture.width + px) * 3, 3);
    }
  }
  return surface;
}

std::vector<std::uint8_t> SurfaceBytes(const std::uint8_t* surface) {
  return std::vector<std::uint8_t>(surface, surface + kScreenWidth * kScreenHeight * 3);
}

TEST(ScreenDraw, ClipsToPictureAndSurface) {
  struct Case {
    const char* name;
    int x, y;
    Rect source;
  };
  // The extreme cases put px or py billions away from the source, so nothing is drawn, yet the
  // draw must still return 1.
  const Case cases[] = {
      {"inside", 1, 1, {0, 0, 5, 4}},
      {"negative x starts at the right column", -2, 1, {0, 0, 5, 4}},
      {"negative y starts at the right row", 1, -3, {0, 0, 5, 4}},
      {"negative x and y", -4, -3, {0, 0, 5, 4}},
      {"cut at the right edge", 6, 0, {0, 0, 5, 4}},
      {"cut at the bottom edge", 0, 4, {0, 0, 5, 4}},
      {"cut on all sides", -1, -1, {0, 0, 5, 4}},
      {"entirely right of the screen", 8, 0, {0, 0, 5, 4}},
      {"entirely below the screen", 0, 6, {0, 0, 5, 4}},
      {"entirely left of the screen", -5, 0, {0, 0, 5, 4}},
      {"source larger than the picture", 0, 0, {-3, -2, 99, 99}},
      {"part of the picture", 2, 1, {1, 1, 4, 3}},
      {"part of the picture at negative x", -1, 2, {1, 0, 4, 2}},
      {"source reversed", 0, 0, {4, 0, 1, 4}},
      {"source entirely outside the picture", 0, 0, {6, 5, 9, 9}},
      {"extreme position", INT_MIN, INT_MAX, {0, 0, 5, 4}},
      {"extreme negative position", INT_MIN, INT_MIN, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}},
  };
  for (const Case& c : cases) {
    // A fresh screen per case keeps dirty counting from 0 and stops one case's pixels leaking into
    // the next.
    Screen screen(nullptr, kScreenWidth, kScreenHeight);
    Picture* picture = MakeNumberedPicture(screen);
    screen.FillSurface(kEmpty, SurfaceId::Front);
    screen.FillSurface(kEmpty, SurfaceId::Background);
    EXPECT_EQ(screen.DrawPicture(c.x, c.y, &c.source, picture), 1) << c.name;
    // Each draw raises dirty by one: 1 after the front draw, 2 after the background draw below.
    EXPECT_EQ(screen.dirty, 1) << c.name;
    EXPECT_EQ(SurfaceBytes(screen.front), ExpectedSurface(*picture, c.x, c.y, c.source)) << c.name;
    EXPECT_EQ(screen.DrawPictureToBackground(c.x, c.y, &c.source, picture), 1) << c.name;
    EXPECT_EQ(screen.dirty, 2) << c.name;
    // The background draw must clip exactly as the front draw did.
    EXPECT_EQ(SurfaceBytes(screen.background), SurfaceBytes(screen.front)) << c.name;
  }
}

TEST(ScreenDraw, AlphaBlendsThroughDrawAlpha) {
  Screen screen(nullptr, kScreenWidth, kScreenHeight);
  Picture* picture = screen.CreatePicture(4, 1);
  // All picture bytes are 255, so each blended result equals the alpha used; the front of a fresh
  // screen starts at 0.
  std::memset(picture->pixels, 255, 4 * 3);
  const std::uint8_t drawAlpha[4] = {0, 255, 128, 64};
  std::memcpy(picture->drawAlpha, drawAlpha, 4);
  std::memset(picture->alpha, 255, 4);  // the loaded plane is not what drawing reads
  picture->hasAlpha = 1;
  // Drawn at x = -1: surface columns 0, 1, 2 get picture columns 1, 2, 3.
  EXPECT_EQ(screen.DrawPicture(-1, 0, nullptr, picture), 1);
  // Worked out: column 0 gets alpha 255, giving 255; column 1 gets 128, giving 128; column 2 gets
  // 64, giving 64; column 3 is outside the drawn picture and stays 0. Picture column 0, alpha 0,
  // falls off the left edge.
  const std::uint8_t expected[] = {255, 255, 255, 128, 128, 128, 64, 64, 64, 0, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(screen.front, screen.front + 12),
            std::vector<std::uint8_t>(expected, expected + 12));

  picture->hasAlpha = 0;  // without alpha the pixels are copied
  EXPECT_EQ(screen.DrawPicture(0, 1, nullptr, picture), 1);
  // Row 1, column 0 shows picture column 0, whose drawAlpha is 0, yet holds 255: drawAlpha is
  // ignored once hasAlpha is 0.
  EXPECT_EQ(screen.front[kScreenWidth * 3], 255);
}

TEST(ScreenDraw, FillAndCopySurfaces) {
  Screen screen(nullptr, kScreenWidth, kScreenHeight);
  screen.FillSurface(0x5A, SurfaceId::Background);
  screen.FillSurface(0x11, static_cast<SurfaceId>(2));  // other ids do nothing
  // The front of a new screen is all zero, and filling the background leaves it so.
  EXPECT_EQ(SurfaceBytes(screen.front),
            std::vector<std::uint8_t>(kScreenWidth * kScreenHeight * 3, 0));
  // Copies the whole background, so every front byte becomes 0x5A.
  screen.CopyBackgroundToFront();
  EXPECT_EQ(SurfaceBytes(screen.front),
            std::vector<std::uint8_t>(kScreenWidth * kScreenHeight * 3, 0x5A));
}

TEST(ScreenPresent, PresentIfDirtyShowsOnceAfterADraw) {
  platform::NullPresentTarget target;
  Screen screen(&target, kScreenWidth, kScreenHeight);
  // The origin is where the target is told to put the image, seen as lastX and lastY.
  screen.originX = 3;
  screen.originY = 4;
  // Nothing has been drawn, so dirty is 0 and the target is not called.
  screen.PresentIfDirty();
  EXPECT_EQ(target.presentCount, 0);

  Picture* picture = MakeNumberedPicture(screen);
  EXPECT_EQ(screen.DrawPicture(0, 0, nullptr, picture), 1);
  // The first call presents and clears dirty, so the second does nothing.
  screen.PresentIfDirty();
  screen.PresentIfDirty();
  EXPECT_EQ(target.presentCount, 1);
  EXPECT_EQ(screen.dirty, 0);
  EXPECT_EQ(target.lastX, 3);
  EXPECT_EQ(target.lastY, 4);
  EXPECT_EQ(target.lastWidth, kScreenWidth);
  EXPECT_EQ(target.lastHeight, kScreenHeight);
  EXPECT_EQ(target.lastPixels, SurfaceBytes(screen.front));

  EXPECT_EQ(screen.DrawPictureToBackground(0, 0, nullptr, picture), 1);
  screen.Present();  // Present alone leaves dirty set
  EXPECT_EQ(screen.dirty, 2);
  screen.PresentIfDirty();
  // Three presents: one from PresentIfDirty earlier, one from Present, one from PresentIfDirty
  // because Present left dirty at 2.
  EXPECT_EQ(target.presentCount, 3);
}

// Overrides ReadPicture so LoadPicture runs without files: "present" becomes a 2 x 2 picture of 9s
// passed through the real bitmap encoder and decoder, and any other name returns 0; every name
// asked for is recorded.
class FakeSourceScreen : public Screen {
 public:
  using Screen::Screen;
  int ReadPicture(const char* name, Picture* picture) override {
    names.push_back(name);
    if (std::string(name) != "present") return 0;
    const std::uint8_t pixels[2 * 2 * 3] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    std::uint32_t byteCount = 0;
    std::uint8_t* bmp = EncodeBmp24(pixels, 2, 2, &byteCount);
    const int decoded = DecodeBmpInto(this, bmp, byteCount, picture);
    // The encoded bytes are freed before the picture is drawn, so the test relies on the decoded
    // pixels being held apart from them.
    FreeFileBytes(bmp);
    return decoded;
  }
  std::vector<std::string> names;
};

TEST(ScreenPictures, LoadListsEveryPictureAndMissingOnesDrawNothing) {
  // Comparing the live block count after the screen goes out of scope shows that destroying it
  // releases every listed picture, the missing one included.
  const std::size_t blocksBefore = ZeroedLiveBlockCount();
  {
    FakeSourceScreen screen(nullptr, kScreenWidth, kScreenHeight);
    Picture* loaded = screen.LoadPicture("present");
    // A failed read still yields a listed picture: width 0, null pixels, 24 bits and 3 bytes per
    // pixel.
    Picture* missing = screen.LoadPicture("missing");
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(screen.names, (std::vector<std::string>{"present", "missing"}));
    ASSERT_EQ(screen.pictures.GetSize(), 2u);
    EXPECT_EQ(screen.pictures.GetAt(0), loaded);
    EXPECT_EQ(screen.pictures.GetAt(1), missing);
    EXPECT_EQ(loaded->width, 2);
    EXPECT_EQ(missing->width, 0);
    EXPECT_EQ(missing->pixels, nullptr);
    EXPECT_EQ(missing->bitsPerPixel, 24);
    EXPECT_EQ(missing->bytesPerPixel, 3);

    // Drawing the empty picture succeeds and changes no byte.
    EXPECT_EQ(screen.DrawPicture(0, 0, nullptr, missing), 1);
    EXPECT_EQ(SurfaceBytes(screen.front),
              std::vector<std::uint8_t>(kScreenWidth * kScreenHeight * 3, 0));
    EXPECT_EQ(screen.DrawPicture(0, 0, nullptr, loaded), 1);
    EXPECT_EQ(screen.front[0], 9);
  }
  EXPECT_EQ(ZeroedLiveBlockCount(), blocksBefore);
}

TEST(ScreenPictures, FreePictureOnlyFreesListedPictures) {
  const std::size_t blocksBefore = ZeroedLiveBlockCount();
  {
    Screen screen(nullptr, kScreenWidth, kScreenHeight);
    Screen other(nullptr, kScreenWidth, kScreenHeight);
    // A picture listed by another screen is refused just as one never made: FreePicture returns 0
    // and frees nothing.
    Picture* foreign = other.CreatePicture(1, 1);
    EXPECT_EQ(screen.FreePicture(foreign), 0) << "empty list";
    Picture* first = screen.CreatePicture(2, 2);
    // A 0 x 0 picture is accepted, unlike the negative and oversized sides refused below.
    Picture* second = screen.CreatePicture(0, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(screen.FreePicture(foreign), 0) << "another screen's picture";
    EXPECT_EQ(screen.FreePicture(first), 1);
    // The first free removed it from the list, so a second finds nothing and returns 0.
    EXPECT_EQ(screen.FreePicture(first), 0) << "freed twice";
    ASSERT_EQ(screen.pictures.GetSize(), 1u);
    EXPECT_EQ(screen.pictures.GetAt(0), second);
    EXPECT_EQ(screen.CreatePicture(-1, 4), nullptr);
    EXPECT_EQ(screen.CreatePicture(4, kMaxPictureSide + 1), nullptr);
  }
  EXPECT_EQ(ZeroedLiveBlockCount(), blocksBefore);
}

TEST(ScreenPictures, ClearPictureZeroesEveryPlane) {
  Screen screen(nullptr, kScreenWidth, kScreenHeight);
  Picture* picture = MakeNumberedPicture(screen);
  // 20 is one alpha byte per pixel of the 5 x 4 picture; its colour plane holds 60 bytes.
  std::memset(picture->alpha, 7, 20);
  std::memset(picture->drawAlpha, 7, 20);
  EXPECT_EQ(screen.ClearPicture(picture), 1);
  for (int i = 0; i < 60; ++i) ASSERT_EQ(picture->pixels[i], 0);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(picture->alpha[i] | picture->drawAlpha[i], 0);
}

TEST(ScreenSetup, UnusableSizesGiveAScreenThatDrawsNothing) {
  // Zero width, negative height and a side past kMaxPictureSide; each gives a screen that is not
  // ready, on which drawing still returns 1 and nothing reaches the target.
  const int sizes[][2] = {{0, 500}, {600, -1}, {kMaxPictureSide + 1, 1}};
  for (const auto& size : sizes) {
    platform::NullPresentTarget target;
    Screen screen(&target, size[0], size[1]);
    EXPECT_FALSE(screen.IsReady());
    Picture* picture = screen.CreatePicture(2, 2);
    EXPECT_EQ(screen.DrawPicture(0, 0, nullptr, picture), 1);
    screen.FillSurface(1, SurfaceId::Front);
    screen.CopyBackgroundToFront();
    screen.PresentIfDirty();
    EXPECT_EQ(target.presentCount, 0);
  }
  Screen launcherSize(nullptr, 600, 500);
  EXPECT_TRUE(launcherSize.IsReady());
  // 600 pixels at 3 bytes each give 1800 bytes per row.
  EXPECT_EQ(launcherSize.stride, 1800);
}

}  // namespace

namespace {

// Records whether each present came whole or with the area that changed since the one before.
class HintRecorder final : public platform::PresentTarget {
 public:
  // "all" stands for a whole-image present; a changed-area present is recorded as
  // "left,top-right,bottom".
  void PresentBgr24(int, int, int, int, const std::uint8_t*, int) override { hints.push_back("all"); }
  void PresentBgr24Changed(int, int, int, int, const std::uint8_t*, int,
                           const platform::PresentArea& changed) override {
    hints.push_back(std::to_string(changed.left) + "," + std::to_string(changed.top) + "-" +
                    std::to_string(changed.right) + "," + std::to_string(changed.bottom));
  }
  std::vector<std::string> hints;
};

TEST(ScreenPresent, TellsTheTargetWhatChangedSinceTheLastPresent) {
  HintRecorder target;
  // Worked: the 3 x 2 picture at (2, 1) covers columns 2 to 4, rows 1 to 2; at (-1, 6) it is cut
  // to columns 0 to 1, rows 6 to 7; their union gives "0,1-5,8".
  Screen screen(&target, 10, 8);
  Picture* picture = screen.CreatePicture(3, 2);
  ASSERT_NE(picture, nullptr);
  screen.Present();  // the first present shows everything
  screen.DrawPicture(2, 1, nullptr, picture);
  screen.DrawPicture(-1, 6, nullptr, picture);  // cut to the surface
  screen.Present();
  screen.Present();  // nothing drawn since
  const Rect part{1, 1, 4, 3};
  screen.CopyBackgroundToFrontArea(part);
  screen.Present();
  screen.FillSurface(9, SurfaceId::Front);
  screen.Present();
  screen.MarkFrontChanged();
  screen.Present();
  // A present with nothing drawn reports an empty area, an area copy reports exactly its
  // rectangle, and a front fill or MarkFrontChanged forces a whole present.
  const std::vector<std::string> expected = {"all", "0,1-5,8", "0,0-0,0", "1,1-4,3", "all", "all"};
  EXPECT_EQ(target.hints, expected);
}

}  // namespace
