// Screen: the launcher's two window-sized 24-bit drawing surfaces, the list of every Picture made
// through it, and the unscaled draws (with and without alpha) that compose the menu.
//
// - `front` is what the window shows; `background` holds what static sprites draw. Both are
//   width x height pixels of blue, green, red bytes, top row first, rows of exactly `stride`
//   (width x 3) bytes, zeroed at construction, owned by the Screen.
// - Present hands `front` to the PresentTarget (borrowed; it must outlive the Screen) at
//   (originX, originY).
// - Pictures made by LoadPicture and CreatePicture belong to the Screen until FreePicture or the
//   Screen's destruction.
// - `dirty`: 0 clean, 1 something was drawn onto front, 2 onto background; only PresentIfDirty
//   clears it.
// Window thread only; nothing here is locked.
#pragma once

#include <cstdint>

#include "graphics/picture.h"
#include "graphics/rect.h"
#include "library/core/ptr_array.h"
#include "platform/present_target.h"

enum class SurfaceId : int { Front = 0, Background = 1 };

class Screen {
 public:
  // Allocates both surfaces for a width x height window (the launcher passes 600 x 500). When a
  // size is outside 1 ... kMaxPictureSide or memory runs out, the Screen is not ready: it has no
  // surfaces, size 0 x 0, and every draw does nothing.
  Screen(platform::PresentTarget* target, int windowWidth, int windowHeight);
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  // Frees every picture still listed, in list order, then both surfaces.
  virtual ~Screen();

  [[nodiscard]] bool IsReady() const { return front != nullptr; }

  // Fills `picture` (an empty one from LoadPicture) from `name`; nonzero on success. The launcher
  // supplies the real source; this one finds nothing and returns 0.
  [[nodiscard]] virtual int ReadPicture(const char* name, Picture* picture);

  // A new Picture filled by ReadPicture and listed. A picture that fails to load stays listed with
  // size 0 x 0 and no pixels, and draws as nothing. Null only when memory ran out.
  [[nodiscard]] Picture* LoadPicture(const char* name);
  // A new listed Picture of width x height with zeroed pixels, alpha and drawAlpha planes (each
  // with 64 spare bytes) and hasAlpha 0. Null for sizes outside 0 ... kMaxPictureSide or when
  // memory ran out.
  [[nodiscard]] Picture* CreatePicture(int pictureWidth, int pictureHeight);
  // Unlinks a listed picture and frees it with its planes: 1. Returns 0 and frees nothing when the
  // list is empty or does not hold the picture (already freed, or another Screen's).
  int FreePicture(Picture* picture);
  // Zeroes the picture's pixels and both alpha planes: 1 (0 for null).
  int ClearPicture(Picture* picture);

  // Sets every byte of the front or background surface to `value`; other ids do nothing.
  void FillSurface(std::uint8_t value, SurfaceId which);
  // Draws the part `source` of `picture` (clamped to the picture; null means all of it) with its
  // top-left corner at (x, y), cut to the surface; copies the pixels, or blends them through
  // drawAlpha when hasAlpha is 1. Sets dirty to 1 (front) or 2 (background) and returns 1;
  // 0 for a null picture.
  int DrawPicture(int x, int y, const Rect* source, Picture* picture);
  int DrawPictureToBackground(int x, int y, const Rect* source, Picture* picture);
  void CopyBackgroundToFront();
  // Copies the part `area` of the background over the front (cut to the surface).
  void CopyBackgroundToFrontArea(const Rect& area);
  // Where DrawPicture(x, y, source, picture) would draw on this screen: true with the area (surface
  // pixels) when something lands on it.
  [[nodiscard]] bool DrawArea(int x, int y, const Rect* source, const Picture& picture,
                              Rect* area) const;
  // Code that writes `front` itself calls this, so that the next Present shows all of it.
  void MarkFrontChanged();

  // Shows the front surface through the PresentTarget; leaves dirty as it is.
  void Present();
  // Present and clear dirty, when dirty is 1 or 2.
  void PresentIfDirty();

  platform::PresentTarget* presentTarget = nullptr;
  std::int32_t originX = 0;
  std::int32_t originY = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint8_t* front = nullptr;
  std::uint8_t* background = nullptr;
  std::int32_t bitsPerPixel = 24;
  std::int32_t bytesPerPixel = 3;
  std::int32_t stride = 0;
  std::uint8_t dirty = 0;
  EPtrArray pictures;  // Picture*, in creation order
  // Count the operations that wrote each surface, so that a caller can tell whether anything else
  // drew there since it last looked (the sprite table's partial composition relies on it).
  std::uint64_t frontWrites = 0;
  std::uint64_t backgroundWrites = 0;

 private:
  void NoteFrontChange(const Rect& area);

  // Where front may differ from what the target was last given; all of it at first.
  Rect frontChanged_{};
  bool frontChangedAll_ = true;

  void DrawOnto(std::uint8_t* surface, int x, int y, const Rect* source, const Picture& picture);
};
