// The X window's names beneath SDL: the title as WM_NAME in the encoding its type names, and the
// class as WM_CLASS. Kept apart so that only its source sees the X11 headers. UI thread only.
#pragma once

#include <SDL.h>

#include <string>

namespace platform::ui_internal {

// Sets WM_NAME from the UTF-8 title (STRING when it is Latin-1, else compound text, else
// UTF8_STRING for characters no compound-text set holds) and WM_CLASS to className for both the
// instance and the class (an empty className leaves WM_CLASS alone). False when window does not
// run on X11.
bool SetX11WindowNames(SDL_Window* window, const std::string& titleUtf8,
                       const std::string& className);

}  // namespace platform::ui_internal
