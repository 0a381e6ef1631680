/*
 * Finds font files through fontconfig and opens them with SDL_ttf for the message box. A
 * fontconfig match counts as Japanese only when its character set holds every entry of
 * kNeededCharacters. FindBoxFontFile falls back from the Japanese candidates to a plain sans-serif
 * match and then to the first scalable font listed. JapaneseFont searches for the file once per
 * process and caches one opened font per pixel size, a null one included, so a later call with
 * that size returns the same pointer, or null, without trying again.
 */
#include "platform/sdl/japanese_font.h"

#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <map>

#include "platform/debug_trace.h"
#include "platform/sdl/window_internal.h"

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

// The file of a fontconfig match for `name`, when it has one and (if asked) covers Japanese.
FontFile MatchFile(const char* name, bool needJapanese) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name));
  if (!pattern) return {};
  // The configured and default properties are filled in so that FcFontMatch can rank fonts. The
  // pattern is freed right after matching, since only the match is read afterwards.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return {};
  FcChar8* file = nullptr;
  int index = 0;
  FontFile found;
  if ((!needJapanese || Covers(match)) &&
      FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    // A match without an FC_INDEX entry is taken as face 0. The path is copied into FontFile
    // before the match is destroyed, because the string FcPatternGetString hands out lives inside
    // the match.
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    found = FontFile{reinterpret_cast<const char*>(file), index};
  }
  FcPatternDestroy(match);
  return found;
}

// The first scalable font fontconfig lists, whatever it covers.
FontFile AnyListedFontFile() {
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_SCALABLE, nullptr);
  FcFontSet* fonts = pattern && objects ? FcFontList(nullptr, pattern, objects) : nullptr;
  FontFile found;
  for (int i = 0; fonts && i < fonts->nfont && found.path.empty(); ++i) {
    FcChar8* file = nullptr;
    FcBool scalable = FcFalse;
    int index = 0;
    if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
    // A font that states nothing about FC_SCALABLE is accepted; only one that says it is not
    // scalable is skipped.
    if (FcPatternGetBool(fonts->fonts[i], FC_SCALABLE, 0, &scalable) == FcResultMatch &&
        !scalable) {
      continue;
    }
    if (FcPatternGetInteger(fonts->fonts[i], FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    found = FontFile{reinterpret_cast<const char*>(file), index};
  }
  if (fonts) FcFontSetDestroy(fonts);
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  return found;
}

}  // namespace

FontFile FindJapaneseFontFile() {
  if (!FcInit()) return {};
  // Fontconfig keeps caches it frees only on FcFini; nothing else here uses it afterwards.
  static const bool finishAtExit = std::atexit([] { FcFini(); }) == 0;
  (void)finishAtExit;
  // Tried in order, and the first one that covers the needed characters wins. The last entry lets
  // fontconfig's own configuration choose a Japanese face, but it still has to pass the coverage
  // check.
  static const char* const kCandidates[] = {"IPAGothic:lang=ja", "IPAPGothic:lang=ja",
                                            "Noto Sans CJK JP:lang=ja", "sans-serif:lang=ja"};
  for (const char* candidate : kCandidates) {
    FontFile found = MatchFile(candidate, /*needJapanese=*/true);
    if (!found.path.empty()) return found;
  }
  return {};
}

FontFile FindBoxFontFile() {
  FontFile found = FindJapaneseFontFile();
  if (found.path.empty()) found = MatchFile("sans-serif", /*needJapanese=*/false);
  if (found.path.empty()) found = AnyListedFontFile();
  return found;
}

TTF_Font* JapaneseFont(int pixelSize) {
  static auto* const fonts = new std::map<int, TTF_Font*>;  // kept through process exit
  auto cached = fonts->find(pixelSize);
  if (cached != fonts->end()) return cached->second;
  if (!TTF_WasInit() && TTF_Init() != 0) {
    SetLastUiError(std::string("font rendering cannot start: ") + TTF_GetError());
    return nullptr;
  }
  // The search runs once, on the first call that gets past TTF initialisation. An empty result is
  // kept as well, so every later size fails the same way.
  static const FontFile file = FindBoxFontFile();
  if (file.path.empty()) {
    SetLastUiError("no font found through fontconfig (install fonts-ipafont-gothic)");
    return nullptr;
  }
  TTF_Font* font = TTF_OpenFontIndex(file.path.c_str(), pixelSize, file.faceIndex);
  if (!font) SetLastUiError("the font " + file.path + " cannot be opened: " + TTF_GetError());
  (*fonts)[pixelSize] = font;
  return font;
}

bool FontShows(TTF_Font* font, const std::string& utf8) {
  if (!font) return false;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A sequence cut short at the end of the text counts as not shown.
    if (i + length > utf8.size()) return false;
    // The lead byte is masked to its payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. For example, E3 81 82 gives 0x3, then 0xC1, then 0x3042.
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
