// The pointer position asked of the X server. Kept apart so that only its source sees the X11
// headers. UI thread only.
#pragma once

#include <SDL.h>

namespace platform::ui_internal {

// Root-window coordinates of the pointer, through the display connection of window. False when
// the window does not run on X11 or the query fails.
bool QueryPointerOnScreen(SDL_Window* window, int* x, int* y);

}  // namespace platform::ui_internal
