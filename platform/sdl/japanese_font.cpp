#include "platform/sdl/japanese_font.h"

#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <map>

#include "platform/debug_trace.h"

namespace platform::ui_internal {
namespace {

// Kana, a kanji of the launcher's texts and the full-width question mark.
constexpr FcChar32 kNeededCharacters[] = {0x3042, 0x30E9, 0x7D42, 0xFF1F};

bool Covers(FcPattern* font) {
  FcCharSet* characters = nullptr;
  if (FcPatternGetCharSet(font, FC_CHARSET, 0, &characters) != FcResultMatch) return false;
  for (FcChar32 character : kNeededCharacters) {
    if (!FcCharSetHasChar(characters, character)) return false;
  }
  return true;
}

}  // namespace

FontFile FindJapaneseFontFile() {
  if (!FcInit()) return {};
  // Fontconfig keeps caches it frees only on FcFini; nothing else here uses it afterwards.
  static const bool finishAtExit = std::atexit([] { FcFini(); }) == 0;
  (void)finishAtExit;
  static const char* const kCandidates[] = {"IPAGothic:lang=ja", "IPAPGothic:lang=ja",
                                            "Noto Sans CJK JP:lang=ja", "sans-serif:lang=ja"};
  for (const char* candidate : kCandidates) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(candidate));
    if (!pattern) continue;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) continue;
    FcChar8* file = nullptr;
    int index = 0;
    FontFile found;
    if (Covers(match) && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
      if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
      found = FontFile{reinterpret_cast<const char*>(file), index};
    }
    FcPatternDestroy(match);
    if (!found.path.empty()) return found;
  }
  return {};
}

TTF_Font* JapaneseFont(int pixelSize) {
  static auto* const fonts = new std::map<int, TTF_Font*>;  // kept through process exit
  auto cached = fonts->find(pixelSize);
  if (cached != fonts->end()) return cached->second;
  if (!TTF_WasInit() && TTF_Init() != 0) {
    DebugTrace("font rendering cannot start\n");
    return nullptr;
  }
  static const FontFile file = FindJapaneseFontFile();
  if (file.path.empty()) {
    DebugTrace("no Japanese font is installed (fonts-ipafont-gothic)\n");
    return nullptr;
  }
  TTF_Font* font = TTF_OpenFontIndex(file.path.c_str(), pixelSize, file.faceIndex);
  if (!font) DebugTrace("the Japanese font cannot be opened\n");
  (*fonts)[pixelSize] = font;
  return font;
}

bool FontShows(TTF_Font* font, const std::string& utf8) {
  if (!font) return false;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (i + length > utf8.size()) return false;
    Uint32 character = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length; ++k) {
      character = (character << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    if (!TTF_GlyphIsProvided32(font, character)) return false;
    i += length;
  }
  return true;
}

}  // namespace platform::ui_internal
