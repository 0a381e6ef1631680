/*
 * Sets the X window's title and class beneath SDL, using the display and window that SDL reports.
 * The title goes through Xlib's UTF-8 text-list conversion in the standard ICC style, and raw
 * UTF-8 bytes typed UTF8_STRING are the fallback; WM_CLASS gets one name for both fields. A final
 * flush sends the requests at once.
 */
#include "platform/sdl/x11_properties.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <vector>

namespace platform::ui_internal {

bool SetX11WindowNames(SDL_Window* window, const std::string& titleUtf8,
                       const std::string& className) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Display* display = info.info.x11.display;
  const ::Window xWindow = info.info.x11.window;
  // SDL labels the UTF-8 bytes of WM_NAME as Latin-1; tools that read WM_NAME showed mojibake.
  std::vector<char> title(titleUtf8.begin(), titleUtf8.end());
  // The zero byte ends the string Xlib reads, and the vector supplies the writable char* that the
  // list needs.
  title.push_back(0);
  char* list[] = {title.data()};
  XTextProperty property{};
  if (Xutf8TextListToTextProperty(display, list, 1, XStdICCTextStyle, &property) == Success) {
    XSetWMName(display, xWindow, &property);
    XFree(property.value);
  } else {
    // property was zero-initialized, so value is non-null only when a failed conversion still
    // allocated it.
    if (property.value) XFree(property.value);
    const Atom utf8String = XInternAtom(display, "UTF8_STRING", False);
    // Format 8 with the byte count and no terminating zero; the type atom marks the bytes as
    // UTF-8.
    XChangeProperty(display, xWindow, XA_WM_NAME, utf8String, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(titleUtf8.data()),
                    static_cast<int>(titleUtf8.size()));
  }
  if (!className.empty()) {
    std::vector<char> name(className.begin(), className.end());
    name.push_back(0);
    XClassHint hint;
    hint.res_name = name.data();
    hint.res_class = name.data();
    XSetClassHint(display, xWindow, &hint);
  }
  XFlush(display);
  return true;
}

}  // namespace platform::ui_internal
