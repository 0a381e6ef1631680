#include "platform/sdl/x11_pointer.h"

#include <SDL_syswm.h>

namespace platform::ui_internal {

// SDL's global mouse state goes stale after a warp (it follows motion events); the server's
// answer does not.
bool QueryPointerOnScreen(SDL_Window* window, int* x, int* y) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
    return false;
  }
  Display* display = info.info.x11.display;
  ::Window root = 0;
  ::Window child = 0;
  int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &windowX,
                     &windowY, &mask)) {
    return false;
  }
  *x = rootX;
  *y = rootY;
  return true;
}

}  // namespace platform::ui_internal
