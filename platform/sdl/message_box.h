// Modal message boxes in the manner of MessageBox: a small window of our own drawn with a Japanese
// font, centred on its owner, taking the keyboard focus. UI thread only.
//
// Buttons by the type bits (style & 0xF): MB_OK, MB_OKCANCEL, MB_YESNOCANCEL, MB_YESNO; other
// types fail. The default button (style & 0xF00: first, second, third, fourth) starts with the
// focus; a default beyond the box's buttons falls back to the first, as Windows does, so 0xF04
// (Yes/No with every default bit set) defaults to Yes. Keys: Enter answers the focused button,
// Space presses it, Tab and the arrow keys move the focus, Esc (and a close request) answers
// Cancel, else No, else OK; Y and N answer Yes and No. Auto-repeated key presses are ignored, so a
// key already held when the box opens cannot answer it. Clicks on a button answer it; dragging the
// caption moves the box. Other style bits (icons, modality) have no effect.
//
// While the box is open the owner (with no owner: every window of the thread) is disabled and gets
// no mouse or keyboard input; the box's loop still dispatches everything else, so the owner keeps
// repainting. A WM_QUIT retrieved meanwhile closes the box, is posted again and gives 0.
#pragma once

#include <cstdint>

#include "platform/sdl/window.h"

namespace platform {

inline constexpr std::uint32_t MB_OK = 0x0;
inline constexpr std::uint32_t MB_OKCANCEL = 0x1;
inline constexpr std::uint32_t MB_YESNOCANCEL = 0x3;
inline constexpr std::uint32_t MB_YESNO = 0x4;
inline constexpr std::uint32_t MB_TYPEMASK = 0xF;
inline constexpr std::uint32_t MB_DEFBUTTON1 = 0x000;
inline constexpr std::uint32_t MB_DEFBUTTON2 = 0x100;
inline constexpr std::uint32_t MB_DEFBUTTON3 = 0x200;
inline constexpr std::uint32_t MB_DEFBUTTON4 = 0x300;
inline constexpr std::uint32_t MB_DEFMASK = 0xF00;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Shows text (Shift-JIS, "\n" breaks lines; long lines wrap) under caption (null: the system's
// default caption, "エラー") and waits for an answer: IDOK, IDCANCEL, IDYES or IDNO. 0 when the box
// cannot be shown (no X display, no font at all, unsupported type; GetLastUiError says which) or
// WM_QUIT ended it (GetLastUiError is then empty). owner may be null.
[[nodiscard]] int MessageBox(HWND owner, const char* text, const char* caption,
                             std::uint32_t style);

}  // namespace platform
