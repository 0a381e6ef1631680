// Inside the window layer: the window record and what the message box needs of the window code.
// UI thread only.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sdl/window.h"
#include "platform/single_instance.h"

namespace platform {

class Window final : public PresentTarget {
 public:
  // Sends only what differs from the last present (nothing when nothing does), unless the
  // window's contents were lost since: then all of the image.
  void PresentBgr24(int x, int y, int width, int height, const std::uint8_t* pixels,
                    int pitchBytes) override;
  // The same, comparing only inside `changed` when the image sits where the last one did.
  void PresentBgr24Changed(int x, int y, int width, int height, const std::uint8_t* pixels,
                           int pitchBytes, const PresentArea& changed) override;
  // The next present sends all of its image (exposure, showing, a new shape or size).
  void ForgetShown() { shownValid = false; }

  SDL_Window* sdlWindow = nullptr;
  std::uint32_t sdlId = 0;
  WindowProc proc = nullptr;
  std::uint32_t classStyle = 0;
  std::string foldedClass;  // empty for the layer's own windows (message boxes)
  std::string title;        // Shift-JIS
  ThreadId thread = 0;
  int x = 0, y = 0, width = 0, height = 0;  // client area in screen pixels
  bool visible = false;
  bool enabled = true;
  bool destroying = false;
  bool shapeable = false;  // made as an SDL shaped window
  HRGN region = nullptr;   // owned
  std::unique_ptr<SingleInstance> claim;
  bool updatePending = false;
  RECT updateRect;
  bool paintPosted = false;
  void* internalData = nullptr;  // the message box's state
  // What the window surface holds from presents: width x height BGR pixels, rows of width * 3
  // bytes, valid only while shownValid (set by a present of the whole window).
  std::vector<std::uint8_t> shown;
  bool shownValid = false;
  const SDL_Surface* shownSurface = nullptr;  // the surface shown was written to
  PresentArea lastImage;  // where the last image given lay (window coordinates)
  const std::uint8_t* lastPixels = nullptr;  // and its buffer

 private:
  void Present(int x, int y, int width, int height, const std::uint8_t* pixels, int pitchBytes,
               const PresentArea* changed);

 public:
};

namespace ui_internal {

// Keeps the reason of a failure for GetLastUiError and traces it.
void SetLastUiError(const std::string& reason);

// Starts SDL video on the calling thread and makes it the UI thread. False when the display
// cannot be opened or another thread is the UI thread.
bool EnsureVideo();

// A window of the layer's own (no class, no claim, never shaped), hidden.
HWND CreatePlainWindow(WindowProc proc, const std::string& titleShiftJis, int x, int y, int width,
                       int height);

// Live top-level windows of the UI thread, oldest first.
std::vector<HWND> LiveWindows();

// While a modal box is open, a disabled window that gets the focus hands it to the box.
void SetModalBox(HWND box);

}  // namespace ui_internal
}  // namespace platform
