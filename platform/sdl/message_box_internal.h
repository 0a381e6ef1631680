// The message box's layout, shared with its tests.
#pragma once

#include <string>

#include "platform/sdl/geometry.h"

struct SDL_Surface;
typedef struct _TTF_Font TTF_Font;

namespace platform::ui_internal {

inline constexpr int kBoxCaptionHeight = 28;
inline constexpr int kBoxMargin = 18;
inline constexpr int kBoxButtonWidth = 100;
inline constexpr int kBoxButtonHeight = 30;
inline constexpr int kBoxButtonGap = 12;
inline constexpr int kBoxTextPixels = 16;
inline constexpr int kBoxCaptionPixels = 15;

// Button index of count: a centred row at the bottom of a box of the given size.
constexpr RECT BoxButtonRect(int boxWidth, int boxHeight, int index, int count) {
  const int rowWidth = count * kBoxButtonWidth + (count - 1) * kBoxButtonGap;
  const int left = (boxWidth - rowWidth) / 2 + index * (kBoxButtonWidth + kBoxButtonGap);
  const int top = boxHeight - kBoxMargin - kBoxButtonHeight;
  return RECT{left, top, left + kBoxButtonWidth, top + kBoxButtonHeight};
}

// One line of UTF-8 text in the colour (red, green, blue), on a transparent surface the caller
// frees; underscores are kept even where the font draws them below the depth SDL_ttf keeps.
// Null for empty text or on failure.
[[nodiscard]] SDL_Surface* RenderBoxText(TTF_Font* font, const std::string& text, unsigned char red,
                                         unsigned char green, unsigned char blue);

}  // namespace platform::ui_internal
