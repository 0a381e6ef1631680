// The message box's layout, shared with its tests.
#pragma once

#include "platform/sdl/geometry.h"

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

}  // namespace platform::ui_internal
