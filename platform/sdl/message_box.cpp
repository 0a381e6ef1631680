// Sections: buttons and layout; drawing; the box's window procedure; the modal loop.
#include "platform/sdl/message_box.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/debug_trace.h"
#include "platform/wait.h"
#include "platform/sdl/japanese_font.h"
#include "platform/sdl/message_box_internal.h"
#include "platform/sdl/message_box_texts.h"
#include "platform/sdl/window_internal.h"
#include "platform/text_encoding.h"

namespace platform {
namespace {

using namespace ui_internal;

constexpr int kMinimumBoxWidth = 260;
// Upper bound of the wrapped text width; MessageBox clamps its screen-based width into 160 up to
// this.
constexpr int kMaximumTextWidth = 560;

struct Button {
  int id;
  std::string label;  // UTF-8
  RECT rect;
};

// Owned by MessageBox on its stack and reached by BoxProcedure through the window's internalData.
// focused and pressed are indices into buttons, not button ids.
struct BoxState {
  std::vector<std::string> lines;  // UTF-8, wrapped
  std::string caption;             // UTF-8
  std::vector<Button> buttons;
  int focused = 0;
  int pressed = -1;       // button held down by mouse or Space
  // The id given for Escape and for closing the window.
  int escapeId = IDOK;
  bool dragging = false;  // by the caption
  POINT dragAnchor;
  // Set only through Answer; the modal loop ends once done is true.
  bool done = false;
  int result = 0;
  TTF_Font* font = nullptr;
  TTF_Font* captionFont = nullptr;
};

// ---- Buttons and layout ------------------------------------------------------------------------

bool ButtonsFor(std::uint32_t style, std::vector<Button>* buttons, int* escapeId) {
  // The label texts are Shift-JIS; they are kept as UTF-8, the encoding the SDL_ttf calls here
  // draw.
  const Button ok{IDOK, ShiftJisToUtf8(esl::texts::kButtonOk), {}};
  const Button cancel{IDCANCEL, ShiftJisToUtf8(esl::texts::kButtonCancel), {}};
  const Button yes{IDYES, ShiftJisToUtf8(esl::texts::kButtonYes), {}};
  const Button no{IDNO, ShiftJisToUtf8(esl::texts::kButtonNo), {}};
  // Only the type bits count, and any type other than these four returns false, which MessageBox
  // turns into a failure. Escape gives Cancel when there is one, else No, else OK.
  switch (style & MB_TYPEMASK) {
    case MB_OK:
      *buttons = {ok};
      *escapeId = IDOK;
      return true;
    case MB_OKCANCEL:
      *buttons = {ok, cancel};
      *escapeId = IDCANCEL;
      return true;
    case MB_YESNOCANCEL:
      *buttons = {yes, no, cancel};
      *escapeId = IDCANCEL;
      return true;
    case MB_YESNO:
      *buttons = {yes, no};
      *escapeId = IDNO;
      return true;
    default:
      return false;
  }
}

int TextWidth(TTF_Font* font, const std::string& text) {
  int width = 0, height = 0;
  // An empty text or a measuring failure counts as width 0.
  if (text.empty() || TTF_SizeUTF8(font, text.c_str(), &width, &height) != 0) return 0;
  return width;
}

// A continuation byte (0x80 to 0xBF) counts as length 1, so a stray one still advances the scan.
std::size_t CodePointLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Splits at line breaks and wraps each line to maxWidth: after the last blank that fits, or
// between any two characters when there is none (Japanese has no blanks).
std::vector<std::string> WrapText(TTF_Font* font, const std::string& text, int maxWidth) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Using <= makes an empty text, or one ending in '\n', still yield a last empty line: "a\n"
  // gives "a" and "".
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string paragraph = text.substr(start, end == std::string::npos ? end : end - start);
    // CRLF line ends lose their '\r', so it is never measured or drawn.
    if (!paragraph.empty() && paragraph.back() == '\r') paragraph.pop_back();
    std::string line;
    for (std::size_t i = 0; i < paragraph.size();) {
      // min keeps a sequence cut short at the paragraph's end from reaching past it.
      std::size_t length = std::min(CodePointLength(paragraph[i]), paragraph.size() - i);
      std::string grown = line + paragraph.substr(i, length);
      // The first character of a line is always taken, even when it alone is wider than maxWidth,
      // so i always advances.
      if (!line.empty() && TextWidth(font, grown) > maxWidth) {
        std::size_t blank = line.rfind(' ');
        // A blank at position 0 would leave an empty line, so such a line is broken between
        // characters instead. For example, "ab cd" that overflows on "e" pushes "ab", keeps "cd"
        // and retries "e".
        if (blank != std::string::npos && blank > 0) {
          lines.push_back(line.substr(0, blank));
          line = line.substr(blank + 1);
        } else {
          lines.push_back(line);
          line.clear();
        }
        continue;  // the character is tried again on the new line
      }
      line = std::move(grown);
      i += length;
    }
    // The remainder is pushed even when empty, so blank paragraphs stay as blank lines.
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// ---- Drawing -------------------------------------------------------------------------------------

void Fill(SDL_Surface* surface, const RECT& rect, Uint8 red, Uint8 green, Uint8 blue) {
  SDL_Rect area{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
  SDL_FillRect(surface, &area, SDL_MapRGB(surface->format, red, green, blue));
}

void Frame(SDL_Surface* surface, const RECT& rect, int thickness, Uint8 red, Uint8 green,
           Uint8 blue) {
  // All four bands lie inside rect, so a frame never draws outside the rectangle it outlines.
  Fill(surface, {rect.left, rect.top, rect.right, rect.top + thickness}, red, green, blue);
  Fill(surface, {rect.left, rect.bottom - thickness, rect.right, rect.bottom}, red, green, blue);
  Fill(surface, {rect.left, rect.top, rect.left + thickness, rect.bottom}, red, green, blue);
  Fill(surface, {rect.right - thickness, rect.top, rect.right, rect.bottom}, red, green, blue);
}

void DrawText(SDL_Surface* surface, TTF_Font* font, const std::string& text, int x, int y,
              SDL_Color color) {
  // Nothing is drawn for empty text or a failed render.
  SDL_Surface* rendered = RenderBoxText(font, text, color.r, color.g, color.b);
  if (!rendered) return;
  SDL_Rect target{x, y, rendered->w, rendered->h};
  SDL_BlitSurface(rendered, nullptr, surface, &target);
  SDL_FreeSurface(rendered);
}

void Draw(HWND box, const BoxState& state) {
  SDL_Surface* surface = SDL_GetWindowSurface(box->sdlWindow);
  if (!surface) return;
  const RECT all{0, 0, box->width, box->height};
  Fill(surface, all, 0xF0, 0xF0, 0xF0);
  Fill(surface, {0, 0, box->width, kBoxCaptionHeight}, 0x2F, 0x5D, 0x8F);
  Frame(surface, all, 1, 0x40, 0x40, 0x40);
  const SDL_Color white{0xFF, 0xFF, 0xFF, 0xFF};
  const SDL_Color black{0x10, 0x10, 0x10, 0xFF};
  DrawText(surface, state.captionFont, state.caption, 10,
           (kBoxCaptionHeight - TTF_FontHeight(state.captionFont)) / 2, white);
  // Lines step by the font's line skip, the same figure MessageBox uses to size the box's height.
  const int lineSkip = TTF_FontLineSkip(state.font);
  int y = kBoxCaptionHeight + kBoxMargin;
  for (const std::string& line : state.lines) {
    DrawText(surface, state.font, line, kBoxMargin, y, black);
    y += lineSkip;
  }
  for (int i = 0; i < static_cast<int>(state.buttons.size()); ++i) {
    const Button& button = state.buttons[i];
    // The pressed fill and the focus frame are independent, so one button can show both.
    if (i == state.pressed) {
      Fill(surface, button.rect, 0xCC, 0xE4, 0xF7);
    } else {
      Fill(surface, button.rect, 0xE1, 0xE1, 0xE1);
    }
    if (i == state.focused) {
      Frame(surface, button.rect, 2, 0x00, 0x78, 0xD7);
    } else {
      Frame(surface, button.rect, 1, 0xAD, 0xAD, 0xAD);
    }
    const int labelWidth = TextWidth(state.font, button.label);
    // Centring uses kBoxButtonWidth and kBoxButtonHeight rather than the rect's own size.
    DrawText(surface, state.font, button.label,
             button.rect.left + (kBoxButtonWidth - labelWidth) / 2,
             button.rect.top + (kBoxButtonHeight - TTF_FontHeight(state.font)) / 2, black);
  }
  SDL_UpdateWindowSurface(box->sdlWindow);
}

// ---- The box's window procedure --------------------------------------------------------------------

int HitButton(const BoxState& state, LParam position) {
  const int x = GetXLParam(position);
  const int y = GetYLParam(position);
  for (int i = 0; i < static_cast<int>(state.buttons.size()); ++i) {
    const RECT& rect = state.buttons[i].rect;
    // Right and bottom are exclusive, matching RECT.
    if (x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom) return i;
  }
  return -1;
}

bool HasButton(const BoxState& state, int id) {
  return std::any_of(state.buttons.begin(), state.buttons.end(),
                     [id](const Button& button) { return button.id == id; });
}

// Only the first answer counts: a Space release after Enter, or a close after a click, changes
// nothing.
void Answer(BoxState& state, int id) {
  if (state.done) return;
  state.result = id;
  state.done = true;
}

void MoveFocus(HWND box, BoxState& state, int step) {
  const int count = static_cast<int>(state.buttons.size());
  // Adding count before the modulo keeps a step of -1 from index 0 non-negative: with 3 buttons,
  // (0 - 1 + 3) % 3 = 2. Clearing pressed stops a Space held on the old button from answering for
  // the new one.
  state.focused = (state.focused + step + count) % count;
  state.pressed = -1;
  InvalidateRect(box, nullptr, false);
}

std::intptr_t BoxProcedure(HWND box, std::uint32_t message, WParam wParam, LParam lParam) {
  BoxState* state = static_cast<BoxState*>(box->internalData);
  // Messages that arrive before MessageBox sets internalData, or after it clears it, get default
  // handling.
  if (!state) return DefWindowProc(box, message, wParam, lParam);
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(box, &paint);
      Draw(box, *state);
      EndPaint(box, &paint);
      return 0;
    }
    case WM_KEYDOWN: {
      if (lParam & (1 << 30)) return 0;  // auto-repeat of a key held before
      const bool shift = SDL_GetModState() & KMOD_SHIFT;
      switch (wParam) {
        case VK_RETURN:
          Answer(*state, state->buttons[state->focused].id);
          break;
        case VK_ESCAPE:
          Answer(*state, state->escapeId);
          break;
        case VK_SPACE:
          // Space only presses; the answer comes on WM_KEYUP, and only if the focus has not moved
          // since.
          state->pressed = state->focused;
          InvalidateRect(box, nullptr, false);
          break;
        case VK_TAB:
          MoveFocus(box, *state, shift ? -1 : 1);
          break;
        case VK_RIGHT:
        case VK_DOWN:
          MoveFocus(box, *state, 1);
          break;
        case VK_LEFT:
        case VK_UP:
          MoveFocus(box, *state, -1);
          break;
        // Letter virtual-key codes equal the uppercase ASCII letters. These keys act only when the
        // box has that button.
        case 'Y':
          if (HasButton(*state, IDYES)) Answer(*state, IDYES);
          break;
        case 'N':
          if (HasButton(*state, IDNO)) Answer(*state, IDNO);
          break;
        default:
          break;
      }
      return 0;
    }
    case WM_KEYUP:
      if (wParam == VK_SPACE && state->pressed == state->focused) {
        Answer(*state, state->buttons[state->focused].id);
      }
      return 0;
    case WM_CLOSE:
      Answer(*state, state->escapeId);
      return 0;
    case WM_LBUTTONDOWN: {
      const int hit = HitButton(*state, lParam);
      if (hit >= 0) {
        state->pressed = hit;
        state->focused = hit;
        InvalidateRect(box, nullptr, false);
      } else if (GetYLParam(lParam) < kBoxCaptionHeight) {
        state->dragging = true;
        state->dragAnchor = POINT{GetXLParam(lParam), GetYLParam(lParam)};
      }
      return 0;
    }
    case WM_MOUSEMOVE:
      // The window is placed so the grabbed point stays under the screen cursor. Without the
      // button held, moves are ignored until WM_LBUTTONUP clears dragging.
      if (state->dragging && (wParam & MK_LBUTTON)) {
        POINT cursor;
        if (GetCursorPos(&cursor)) {
          MoveWindow(box, cursor.x - state->dragAnchor.x, cursor.y - state->dragAnchor.y,
                     box->width, box->height, true);
        }
      }
      return 0;
    case WM_LBUTTONUP: {
      const int pressed = state->pressed;
      state->pressed = -1;
      state->dragging = false;
      if (pressed >= 0) {
        InvalidateRect(box, nullptr, false);
        // The answer is given only when the release falls on the same button that was pressed, so
        // sliding off a button cancels it.
        if (HitButton(*state, lParam) == pressed) Answer(*state, state->buttons[pressed].id);
      }
      return 0;
    }
    default:
      return DefWindowProc(box, message, wParam, lParam);
  }
}

}  // namespace

// ---- The modal loop ----------------------------------------------------------------------------------

int MessageBox(HWND owner, const char* text, const char* caption, std::uint32_t style) {
  BoxState state;
  if (!ButtonsFor(style, &state.buttons, &state.escapeId)) {
    SetLastUiError("message box type not supported");
    return 0;
  }
  if (!EnsureVideo()) return 0;
  state.font = JapaneseFont(kBoxTextPixels);
  state.captionFont = JapaneseFont(kBoxCaptionPixels);
  // The reason is already recorded by JapaneseFont or EnsureVideo.
  if (!state.font || !state.captionFont) return 0;
  // An owner that is no longer a window is treated as no owner.
  if (owner && !IsWindow(owner)) owner = nullptr;

  // A default beyond the buttons falls back to the first one.
  const int defaultIndex = static_cast<int>((style & MB_DEFMASK) >> 8);
  // Shifting the default bits right by 8 gives a button index: 0x100 in those bits selects index
  // 1, the second button.
  state.focused = defaultIndex < static_cast<int>(state.buttons.size()) ? defaultIndex : 0;

  const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
  const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
  // On a 1920-pixel screen, 1920 * 5 / 8 = 1200 less two margins, clamped down to 560.
  const int maxTextWidth = std::clamp(screenWidth * 5 / 8 - 2 * kBoxMargin, 160, kMaximumTextWidth);
  const std::string captionText = caption ? caption : esl::texts::kDefaultCaption;
  state.caption = ShiftJisToUtf8(captionText);
  state.lines = WrapText(state.font, ShiftJisToUtf8(text ? text : ""), maxTextWidth);
  int textWidth = 0;
  for (const std::string& line : state.lines) textWidth = std::max(textWidth, TextWidth(state.font, line));
  const int buttonCount = static_cast<int>(state.buttons.size());
  // Three buttons take three button widths and two gaps.
  const int rowWidth = buttonCount * kBoxButtonWidth + (buttonCount - 1) * kBoxButtonGap;
  // The box is as wide as the widest of the text, the button row and the caption (plus 40), and
  // never below kMinimumBoxWidth.
  const int width = std::max({kMinimumBoxWidth, textWidth + 2 * kBoxMargin, rowWidth + 2 * kBoxMargin,
                              TextWidth(state.captionFont, state.caption) + 40});
  // From top to bottom: caption band, margin, text lines, margin, button row, margin.
  const int height = kBoxCaptionHeight + kBoxMargin +
                     static_cast<int>(state.lines.size()) * TTF_FontLineSkip(state.font) +
                     kBoxMargin + kBoxButtonHeight + kBoxMargin;
  // Button rectangles depend on the final size, so they are placed only after width and height are
  // known.
  for (int i = 0; i < buttonCount; ++i) {
    state.buttons[i].rect = BoxButtonRect(width, height, i, buttonCount);
  }

  // Centred on the owner (or the screen), kept on the screen.
  RECT around{0, 0, screenWidth, screenHeight};
  if (owner) GetWindowRect(owner, &around);
  int x = (around.left + around.right - width) / 2;
  int y = (around.top + around.bottom - height) / 2;
  // max is applied last, so a box wider or taller than the screen starts at 0.
  x = std::max(0, std::min(x, screenWidth - width));
  y = std::max(0, std::min(y, screenHeight - height));

  HWND box = CreatePlainWindow(BoxProcedure, captionText, x, y, width, height);
  if (!box) return 0;
  // The state is attached only after creation; anything the window receives before this goes to
  // DefWindowProc.
  box->internalData = &state;
  if (owner) SDL_SetWindowModalFor(box->sdlWindow, owner->sdlWindow);

  std::vector<HWND> disabled;
  for (HWND window : LiveWindows()) {
    // Without an owner every other window is disabled; with one, only the owner. Only windows
    // enabled now are recorded, so a window that was already disabled stays disabled afterwards.
    if (window != box && (!owner || window == owner) && IsWindowEnabled(window)) {
      EnableWindow(window, false);
      disabled.push_back(window);
    }
  }
  HWND outerBox = nullptr;
  for (HWND window : LiveWindows()) {
    // The last visible box found in LiveWindows' order becomes the modal box again once this one
    // ends, so nested boxes unwind.
    if (window != box && window->proc == BoxProcedure && IsWindowVisible(window)) outerBox = window;
  }
  SetModalBox(box);
  ShowWindow(box, SW_SHOW);
  UpdateWindow(box);

  // The loop also ends when the box is destroyed from elsewhere, and the result is then 0.
  while (!state.done && IsWindow(box)) {
    Message message;
    if (!PeekMessage(&message, PeekRemove::Yes)) {
      // Not SDL_WaitEventTimeout: its wake-up goes to a window SDL picks, which may be one we
      // destroyed meanwhile (an X error that ends the process).
      (void)MsgWaitForMultipleObjects(0, nullptr, INFINITE);
      continue;
    }
    if (message.message == WM_QUIT) {
      // The quit is posted again so the outer message loop still sees it; the box returns 0 with
      // an empty last problem.
      PostQuitMessage(static_cast<int>(message.wParam));
      SetLastUiError("");
      break;
    }
    TranslateMessage(&message);
    DispatchMessage(&message);
  }
  const int result = state.done ? state.result : 0;

  // The owner comes back before the box goes, so that the focus returns to it.
  for (HWND window : disabled) {
    if (IsWindow(window)) EnableWindow(window, true);
  }
  SetModalBox(outerBox);
  // internalData is cleared before destruction, so messages sent while the window is destroyed
  // reach DefWindowProc instead of state.
  if (IsWindow(box)) {
    box->internalData = nullptr;
    DestroyWindow(box);
  }
  if (owner && IsWindow(owner) && IsWindowVisible(owner)) SetForegroundWindow(owner);
  return result;
}

}  // namespace platform

namespace platform::ui_internal {

SDL_Surface* RenderBoxText(TTF_Font* font, const std::string& text, unsigned char red,
                           unsigned char green, unsigned char blue) {
  // The caller owns the returned surface and frees it. There is none for a missing font or empty
  // text.
  if (!font || text.empty()) return nullptr;
  const SDL_Color color{red, green, blue, 0xFF};
  SDL_Surface* rendered = TTF_RenderUTF8_Blended(font, text.c_str(), color);
  if (!rendered || text.find('_') == std::string::npos) return rendered;
  // Some fonts (IPAGothic at 16 pixels) put '_' below the font's descent, where SDL_ttf cuts it
  // off: draw those underscores as bars on a surface deep enough for them.
  int minX = 0, maxX = 0, minY = 0, maxY = 0, advance = 0;
  // When the underscore's metrics are unavailable, the plain render is returned.
  if (TTF_GlyphMetrics32(font, '_', &minX, &maxX, &minY, &maxY, &advance) != 0) return rendered;
  // Glyph metrics count up from the baseline, so ascent minus maxY is the bar's top row: with
  // ascent 14 and maxY -2, top is 16. bottom is at least one row below top.
  const int top = TTF_FontAscent(font) - maxY;
  const int bottom = std::max(top + 1, TTF_FontAscent(font) - minY);
  // If the surface already reaches the bar's bottom, nothing is cut off.
  if (bottom <= rendered->h) return rendered;
  // A taller surface of the same pixel format takes the render. Blending is turned off before the
  // copy, so the rendered pixels, alpha included, are copied as they are.
  SDL_Surface* deeper =
      SDL_CreateRGBSurfaceWithFormat(0, rendered->w, bottom, 32, rendered->format->format);
  if (!deeper) return rendered;
  (void)SDL_SetSurfaceBlendMode(rendered, SDL_BLENDMODE_NONE);
  (void)SDL_BlitSurface(rendered, nullptr, deeper, nullptr);
  SDL_FreeSurface(rendered);
  const Uint32 bar = SDL_MapRGBA(deeper->format, red, green, blue, 0xFF);
  for (std::size_t at = text.find('_'); at != std::string::npos; at = text.find('_', at + 1)) {
    // Each bar starts at the width of the text before that underscore plus the glyph's minX, which
    // is where the glyph itself begins, and is at least 1 pixel wide.
    SDL_Rect rect{TextWidth(font, text.substr(0, at)) + minX, top, std::max(1, maxX - minX),
                  bottom - top};
    (void)SDL_FillRect(deeper, &rect, bar);
  }
  return deeper;
}

}  // namespace platform::ui_internal
