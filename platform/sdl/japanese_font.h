// The message box's font, found through fontconfig: one that shows Japanese (IPAGothic first),
// else any font there is, so that a box still shows (its Japanese then as placeholder glyphs).
// UI thread only.
#pragma once

#include <string>

// SDL_ttf's font type, declared here so that callers need not see SDL's headers.
typedef struct _TTF_Font TTF_Font;

namespace platform::ui_internal {

// Path and face index of the first candidate font that covers kana and common kanji; an empty
// path when none is installed.
struct FontFile {
  std::string path;
  int faceIndex = 0;
};
[[nodiscard]] FontFile FindJapaneseFontFile();
// That font, else fontconfig's sans-serif match, else the first scalable font it lists; an empty
// path when fontconfig knows no font at all.
[[nodiscard]] FontFile FindBoxFontFile();

// Opens (once per size, kept until process exit) the box font at a pixel size. Null on failure,
// after recording the reason for GetLastUiError.
[[nodiscard]] TTF_Font* JapaneseFont(int pixelSize);

// True when the font has a glyph for every character of the UTF-8 text.
[[nodiscard]] bool FontShows(TTF_Font* font, const std::string& utf8);

}  // namespace platform::ui_internal
