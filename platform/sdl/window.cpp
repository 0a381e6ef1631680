// Sections: UI state and start-up; the event pump (SDL events to messages); classes and window
// life; messages and dispatch; painting and presenting; regions; geometry and moving.
#include "platform/sdl/window.h"

#include <SDL.h>
#include <SDL_shape.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/debug_trace.h"
#include "platform/sdl/window_internal.h"
#include "platform/sdl/x11_input.h"
#include "platform/sdl/x11_properties.h"
#include "platform/text_encoding.h"

namespace platform {
namespace {

// ---- UI state and start-up -------------------------------------------------------------------

constexpr std::uint32_t kDoubleClickTimeMs = 500;  // the Windows default
constexpr int kDoubleClickBoxPixels = 4;           // SM_CXDOUBLECLK, SM_CYDOUBLECLK
// Destroyed windows are freed only after this many newer ones, so that a message still queued for
// one cannot reach a new window that happens to get its address.
constexpr std::size_t kQuarantinedWindowCount = 64;
// The largest window icon, in pixels each way.
constexpr int kMaxIconPixels = 256;
// The longest the event pump goes without running SDL's own pump, for what SDL keeps back by
// itself (a focus change it delays, for one), which is seen at most this much later. One such
// pump costs about 2,100 instructions and four system calls; every 10 ms they were 0.1-0.2% of a
// core in an idle launcher, every 50 ms (1.4 us less a frame, both measured side by side).
constexpr std::uint32_t kQuietPumpIntervalMs = 50;

struct WindowClassRecord {
  std::string folded;
  std::string name;  // as registered: the X class of its windows
  std::uint32_t style;
  WindowProc proc;
};

std::string FoldClassName(const char* name) {
  std::string folded = name ? name : "";
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return folded;
}

std::string& LastUiError() {
  static auto* const text = new std::string;  // kept through process exit
  return *text;
}

// Traces a failure with SDL's reason and keeps it for GetLastUiError.
void TraceSdl(const char* what) {
  LastUiError() = std::string(what) + ": " + SDL_GetError();
  DebugTrace(Utf8ToShiftJis(LastUiError() + "\n").c_str());
}

class EventPump final : public InputSource {
 public:
  void Poll() override;

 private:
  void Translate(const SDL_Event& event);
  void TranslateWindowEvent(const SDL_WindowEvent& event);
  void TranslateButton(const SDL_MouseButtonEvent& event);
  void TranslateKey(const SDL_KeyboardEvent& event);
  void Post(HWND window, std::uint32_t message, WParam wParam, LParam lParam);
  void FlushMotion();
  WParam KeyStateFlags() const;

  std::uint32_t lastPumpTicks_ = 0;
  HWND motionWindow_ = nullptr;
  LParam motionPosition_ = 0;
  WParam buttonFlags_ = 0;
  // The last press, for double clicks.
  HWND pressWindow_ = nullptr;
  std::uint8_t pressButton_ = 0;
  std::uint32_t pressTime_ = 0;
  int pressX_ = 0, pressY_ = 0;
};

struct UiState {
  bool videoReady = false;
  ThreadId thread = 0;
  std::vector<WindowClassRecord> classes;
  std::vector<HWND> windows;    // live, oldest first
  std::vector<HWND> graveyard;  // destroyed, freed later
  int dispatchDepth = 0;
  HWND modalBox = nullptr;
  EventPump pump;
};

UiState& Ui() {
  static UiState* const state = new UiState;  // kept through process exit
  return *state;
}

// IsWindow and PostMessage may come from any thread.
std::mutex liveMutex;
std::set<const Window*>& LiveSet() {
  static auto* const live = new std::set<const Window*>;
  return *live;
}

bool Alive(HWND window) {
  if (!window) return false;
  const std::vector<HWND>& windows = Ui().windows;
  return std::find(windows.begin(), windows.end(), window) != windows.end();
}

HWND ByWindowId(std::uint32_t id) {
  for (HWND window : Ui().windows) {
    if (window->sdlId == id) return window;
  }
  return nullptr;
}

void FreeQuarantined() {
  UiState& ui = Ui();
  if (ui.dispatchDepth > 0) return;
  while (ui.graveyard.size() > kQuarantinedWindowCount) {
    delete ui.graveyard.front();
    ui.graveyard.erase(ui.graveyard.begin());
  }
}

std::intptr_t CallProcedure(HWND window, std::uint32_t message, WParam wParam, LParam lParam) {
  UiState& ui = Ui();
  ++ui.dispatchDepth;
  std::intptr_t result = window->proc(window, message, wParam, lParam);
  --ui.dispatchDepth;
  FreeQuarantined();
  return result;
}

void Activate(HWND window) {
  SDL_RaiseWindow(window->sdlWindow);
  SDL_SetWindowInputFocus(window->sdlWindow);
}

// Puts the framebuffer on screen again (after exposure), before the procedure repaints; that
// repaint then sends everything again.
void RestoreFromSurface(HWND window) {
  if (SDL_GetWindowSurface(window->sdlWindow)) SDL_UpdateWindowSurface(window->sdlWindow);
  window->ForgetShown();
}

// ---- The event pump ---------------------------------------------------------------------------

WParam VirtualKey(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return static_cast<WParam>('A' + (key - SDLK_a));
  if (key >= SDLK_0 && key <= SDLK_9) return static_cast<WParam>('0' + (key - SDLK_0));
  if (key >= SDLK_F1 && key <= SDLK_F12) return VK_F1 + static_cast<WParam>(key - SDLK_F1);
  switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return VK_RETURN;
    case SDLK_ESCAPE:
      return VK_ESCAPE;
    case SDLK_SPACE:
      return VK_SPACE;
    case SDLK_TAB:
      return VK_TAB;
    case SDLK_BACKSPACE:
      return VK_BACK;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
      return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
      return VK_CONTROL;
    case SDLK_LALT:
    case SDLK_RALT:
      return VK_MENU;
    case SDLK_PAGEUP:
      return VK_PRIOR;
    case SDLK_PAGEDOWN:
      return VK_NEXT;
    case SDLK_END:
      return VK_END;
    case SDLK_HOME:
      return VK_HOME;
    case SDLK_LEFT:
      return VK_LEFT;
    case SDLK_UP:
      return VK_UP;
    case SDLK_RIGHT:
      return VK_RIGHT;
    case SDLK_DOWN:
      return VK_DOWN;
    case SDLK_INSERT:
      return VK_INSERT;
    case SDLK_DELETE:
      return VK_DELETE;
    default:
      return 0;
  }
}

// SDL's pump costs several reads of the X connection even when nothing waits; most frames of a
// polling loop have nothing. It runs when X events wait, and now and then besides for what SDL
// keeps for later by itself. Events SDL made from our own calls wait in its queue either way. The
// queue is emptied when an event went into it, and at every pump made for quiet's sake (which
// catches one that another thread pushed while the queue was being emptied); skipping the empty
// queue's lock saves about 1.3 us of an idle frame (measured side by side).
void EventPump::Poll() {
  const std::uint32_t now = SDL_GetTicks();
  const bool waiting = ui_internal::X11InputWaiting();
  const bool quiet = !waiting && now - lastPumpTicks_ >= kQuietPumpIntervalMs;
  if (waiting || quiet) {
    SDL_PumpEvents();
    lastPumpTicks_ = now;
  }
  if (!ui_internal::SdlQueueMayHoldEvents() && !quiet) return;
  SDL_Event event;
  while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
    Translate(event);
  }
  FlushMotion();
}

void EventPump::Post(HWND window, std::uint32_t message, WParam wParam, LParam lParam) {
  FlushMotion();
  PostMessageToThread(window->thread, Message{window, message, wParam, lParam, 0});
}

// Mouse moves are merged: only the last of a run reaches the queue.
void EventPump::FlushMotion() {
  if (!motionWindow_) return;
  HWND window = motionWindow_;
  motionWindow_ = nullptr;
  if (Alive(window)) {
    PostMessageToThread(window->thread,
                        Message{window, WM_MOUSEMOVE, KeyStateFlags(), motionPosition_, 0});
  }
}

WParam EventPump::KeyStateFlags() const {
  SDL_Keymod modifiers = SDL_GetModState();
  WParam flags = buttonFlags_;
  if (modifiers & KMOD_SHIFT) flags |= MK_SHIFT;
  if (modifiers & KMOD_CTRL) flags |= MK_CONTROL;
  return flags;
}

void EventPump::Translate(const SDL_Event& event) {
  switch (event.type) {
    case SDL_WINDOWEVENT:
      TranslateWindowEvent(event.window);
      break;
    case SDL_MOUSEMOTION: {
      HWND window = ByWindowId(event.motion.windowID);
      if (!window || !window->enabled) break;
      if (motionWindow_ && motionWindow_ != window) FlushMotion();
      motionWindow_ = window;
      motionPosition_ = MakeLParam(event.motion.x, event.motion.y);
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      TranslateButton(event.button);
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      TranslateKey(event.key);
      break;
    case SDL_QUIT:
      // Close requests arrive as window events; this one comes only from elsewhere (the hint
      // keeps SDL from making it out of the last window's close). Ask the first window to close.
      for (HWND window : Ui().windows) {
        if (!window->foldedClass.empty() && window->enabled) {
          Post(window, WM_CLOSE, 0, 0);
          break;
        }
      }
      break;
    default:
      break;
  }
}

void EventPump::TranslateWindowEvent(const SDL_WindowEvent& event) {
  HWND window = ByWindowId(event.windowID);
  if (!window) return;
  switch (event.event) {
    case SDL_WINDOWEVENT_FOCUS_GAINED: {
      HWND box = Ui().modalBox;
      if (!window->enabled && box && box != window && Alive(box)) {
        Activate(box);  // a disabled owner passes activation to its box, as on Windows
        break;
      }
      Post(window, WM_NCACTIVATE, 1, 0);
      Post(window, WM_ACTIVATE, WA_ACTIVE, 0);
      break;
    }
    case SDL_WINDOWEVENT_FOCUS_LOST:
      Post(window, WM_NCACTIVATE, 0, 0);
      Post(window, WM_ACTIVATE, WA_INACTIVE, 0);
      break;
    case SDL_WINDOWEVENT_MOVED:
      // Our own moves were announced already; only moves from outside are new.
      if (event.data1 != window->x || event.data2 != window->y) {
        window->x = event.data1;
        window->y = event.data2;
        Post(window, WM_MOVE, 0, MakeLParam(window->x, window->y));
      }
      break;
    case SDL_WINDOWEVENT_EXPOSED:
      RestoreFromSurface(window);
      InvalidateRect(window, nullptr, false);
      break;
    case SDL_WINDOWEVENT_CLOSE:
      if (window->enabled) Post(window, WM_CLOSE, 0, 0);
      break;
    default:
      break;
  }
}

void EventPump::TranslateButton(const SDL_MouseButtonEvent& event) {
  WParam flag = 0;
  std::uint32_t down = 0, up = 0, doubleClick = 0;
  switch (event.button) {
    case SDL_BUTTON_LEFT:
      flag = MK_LBUTTON, down = WM_LBUTTONDOWN, up = WM_LBUTTONUP, doubleClick = WM_LBUTTONDBLCLK;
      break;
    case SDL_BUTTON_RIGHT:
      flag = MK_RBUTTON, down = WM_RBUTTONDOWN, up = WM_RBUTTONUP, doubleClick = WM_RBUTTONDBLCLK;
      break;
    case SDL_BUTTON_MIDDLE:
      flag = MK_MBUTTON, down = WM_MBUTTONDOWN, up = WM_MBUTTONUP, doubleClick = WM_MBUTTONDBLCLK;
      break;
    default:
      return;
  }
  const bool pressed = event.type == SDL_MOUSEBUTTONDOWN;
  buttonFlags_ = pressed ? buttonFlags_ | flag : buttonFlags_ & ~flag;
  HWND window = ByWindowId(event.windowID);
  if (!window || !window->enabled) return;
  const LParam position = MakeLParam(event.x, event.y);
  if (!pressed) {
    Post(window, up, KeyStateFlags(), position);
    return;
  }
  // A second press of the same button, soon and near, is a double click; the press after a
  // double click starts over.
  std::uint32_t message = down;
  if ((window->classStyle & CS_DBLCLKS) && pressWindow_ == window &&
      pressButton_ == event.button && event.timestamp - pressTime_ <= kDoubleClickTimeMs &&
      std::abs(event.x - pressX_) <= kDoubleClickBoxPixels / 2 &&
      std::abs(event.y - pressY_) <= kDoubleClickBoxPixels / 2) {
    message = doubleClick;
    pressWindow_ = nullptr;
  } else {
    pressWindow_ = window;
    pressButton_ = event.button;
    pressTime_ = event.timestamp;
    pressX_ = event.x;
    pressY_ = event.y;
  }
  Post(window, message, KeyStateFlags(), position);
}

void EventPump::TranslateKey(const SDL_KeyboardEvent& event) {
  HWND window = ByWindowId(event.windowID);
  if (!window || !window->enabled) return;
  WParam key = VirtualKey(event.keysym.sym);
  if (!key) return;
  const bool pressed = event.type == SDL_KEYDOWN;
  const bool alt = (event.keysym.mod & KMOD_ALT) || key == VK_MENU;
  // lParam as Windows builds it: repeat count 1, scan code, context (Alt), previous state,
  // transition.
  std::uint32_t bits = 1 | ((static_cast<std::uint32_t>(event.keysym.scancode) & 0xFF) << 16);
  if (alt) bits |= 1u << 29;
  if (!pressed || event.repeat) bits |= 1u << 30;
  if (!pressed) bits |= 1u << 31;
  std::uint32_t message = pressed ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN)
                                  : (alt ? WM_SYSKEYUP : WM_KEYUP);
  Post(window, message, key, static_cast<LParam>(static_cast<std::int32_t>(bits)));
}

HWND CreateCore(WindowProc proc, std::uint32_t classStyle, std::string foldedClass,
                const std::string& title, int x, int y, int width, int height, bool shapeable) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  const std::string utf8 = ShiftJisToUtf8(title);
  const Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS;
  // A shaped window parks at the position it is given until its first shape, and moves there
  // again with every shape when both coordinates are non-zero: give it 0, 0 and place it here.
  SDL_Window* sdlWindow =
      shapeable ? SDL_CreateShapedWindow(utf8.c_str(), 0, 0, width, height, flags) : nullptr;
  const bool shaped = sdlWindow != nullptr;
  if (shapeable && !shaped) TraceSdl("shaped window unavailable, using a plain one");
  if (!sdlWindow) sdlWindow = SDL_CreateWindow(utf8.c_str(), x, y, width, height, flags);
  if (!sdlWindow) {
    TraceSdl("window cannot be created");
    return nullptr;
  }
  SDL_SetWindowPosition(sdlWindow, x, y);
  (void)ui_internal::StartX11Input(sdlWindow);
  HWND window = new Window;
  window->sdlWindow = sdlWindow;
  window->sdlId = SDL_GetWindowID(sdlWindow);
  window->proc = proc;
  window->classStyle = classStyle;
  window->foldedClass = std::move(foldedClass);
  window->title = title;
  window->thread = CurrentThreadId();
  window->x = x;
  window->y = y;
  window->width = width;
  window->height = height;
  window->shapeable = shaped;
  Ui().windows.push_back(window);
  std::lock_guard lock(liveMutex);
  LiveSet().insert(window);
  return window;
}

// The mask SDL wants: an image of the window's size whose opaque pixels are the region.
bool ApplyShape(HWND window, HRGN region) {
  SDL_Surface* mask =
      SDL_CreateRGBSurfaceWithFormat(0, window->width, window->height, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!mask) return false;
  const Uint32 opaque = 0xFFFFFFFF;
  if (!region) {
    SDL_FillRect(mask, nullptr, opaque);
  } else {
    SDL_FillRect(mask, nullptr, 0);
    for (const Region::Band& band : region->bands()) {
      for (const Region::Span& span : band.spans) {
        SDL_Rect rect{span.left, band.top, span.right - span.left, band.bottom - band.top};
        SDL_FillRect(mask, &rect, opaque);  // clipped to the mask by SDL
      }
    }
  }
  SDL_WindowShapeMode mode;
  mode.mode = ShapeModeBinarizeAlpha;
  mode.parameters.binarizationCutoff = 128;
  const int result = SDL_SetWindowShape(window->sdlWindow, mask, &mode);
  SDL_FreeSurface(mask);
  SDL_SetWindowPosition(window->sdlWindow, window->x, window->y);
  window->ForgetShown();
  if (result != 0) TraceSdl("window shape cannot be set");
  return result == 0;
}

}  // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ESL_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ESL_ADDRESS_SANITIZER 1
#endif
#ifdef ESL_ADDRESS_SANITIZER
// SDL's input-method support opens the session bus through libdbus, which keeps a buffer that
// nothing frees, not even dbus_shutdown: keep it out of leak reports of sanitized builds.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

// ---- Internal entry points ----------------------------------------------------------------------

namespace ui_internal {

void SetLastUiError(const std::string& reason) {
  LastUiError() = reason;
  if (!reason.empty()) DebugTrace(Utf8ToShiftJis(reason + "\n").c_str());
}

bool EnsureVideo() {
  UiState& ui = Ui();
  if (ui.videoReady) {
    if (ui.thread == CurrentThreadId()) return true;
    SetLastUiError("window functions called outside the UI thread");
    return false;
  }
  // Without this SDL 2.26 moves the window surface to OpenGL, replacing the X window and losing
  // its shape.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");  // the activating click counts, as on Windows
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");  // a Windows program does not block it either
  // Only X11 will do (below); asking for it spares the noisy probes of other drivers.
  if (!std::getenv("SDL_VIDEODRIVER")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    const char* display = std::getenv("DISPLAY");
    TraceSdl(display && *display
                 ? ("the X display " + std::string(display) + " cannot be opened").c_str()
                 : "no X display (DISPLAY is not set)");
    return false;
  }
  // Shapes and the pointer query need X11; without an X display SDL would fall back to a driver
  // with no screen, where a window (or a message box waiting for an answer) is never seen.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SetLastUiError("no X11 display: windows cannot be shown");
    return false;
  }
  SDL_StopTextInput();
  ui.thread = CurrentThreadId();
  ui.videoReady = true;
  SetThreadInputSource(&ui.pump);
  return true;
}

HWND CreatePlainWindow(WindowProc proc, const std::string& titleShiftJis, int x, int y, int width,
                       int height) {
  if (!EnsureVideo()) return nullptr;
  HWND window = CreateCore(proc, 0, std::string(), titleShiftJis, x, y, width, height, false);
  if (window) (void)SetX11WindowNames(window->sdlWindow, ShiftJisToUtf8(titleShiftJis), "");
  return window;
}

std::vector<HWND> LiveWindows() { return Ui().windows; }

void SetModalBox(HWND box) { Ui().modalBox = box; }

}  // namespace ui_internal

// ---- Classes and window life ----------------------------------------------------------------------

std::uint16_t RegisterClassEx(const WNDCLASSEX* windowClass) {
  if (!windowClass || !windowClass->lpfnWndProc || !windowClass->lpszClassName ||
      !*windowClass->lpszClassName) {
    ui_internal::SetLastUiError("a window class needs a name and a procedure");
    return 0;
  }
  std::vector<WindowClassRecord>& classes = Ui().classes;
  std::string folded = FoldClassName(windowClass->lpszClassName);
  for (const WindowClassRecord& record : classes) {
    if (record.folded == folded) {
      ui_internal::SetLastUiError("the window class " + folded + " exists already");
      return 0;
    }
  }
  classes.push_back(
      {folded, windowClass->lpszClassName, windowClass->style, windowClass->lpfnWndProc});
  return static_cast<std::uint16_t>(0xC000 + classes.size());
}

bool UnregisterClass(const char* className, void* /*instance*/) {
  std::string folded = FoldClassName(className);
  for (HWND window : Ui().windows) {
    if (window->foldedClass == folded) return false;
  }
  std::vector<WindowClassRecord>& classes = Ui().classes;
  auto found = std::find_if(classes.begin(), classes.end(),
                            [&](const WindowClassRecord& record) { return record.folded == folded; });
  if (found == classes.end()) return false;
  classes.erase(found);
  return true;
}

HWND CreateWindowEx(std::uint32_t /*exStyle*/, const char* className, const char* title,
                    std::uint32_t style, int x, int y, int width, int height, HWND /*parent*/,
                    void* /*menu*/, void* /*instance*/, void* /*param*/) {
  std::string folded = FoldClassName(className);
  const WindowClassRecord* record = nullptr;
  for (const WindowClassRecord& candidate : Ui().classes) {
    if (candidate.folded == folded) record = &candidate;
  }
  if (!record) {
    ui_internal::SetLastUiError("no window class " + folded);
    return nullptr;
  }
  if (!ui_internal::EnsureVideo()) return nullptr;
  const std::string titleText = title ? title : "";
  ClaimResult claimResult;
  std::unique_ptr<SingleInstance> claim = SingleInstance::Claim(folded, titleText, &claimResult);
  if (claimResult == ClaimResult::HeldElsewhere) {
    ui_internal::SetLastUiError("a window of this class and title exists already");
    return nullptr;
  }
  HWND window = CreateCore(record->proc, record->style, folded, titleText, x, y, width, height,
                           /*shapeable=*/true);
  if (!window) return nullptr;
  ui_internal::SetX11WindowNames(window->sdlWindow, ShiftJisToUtf8(titleText), record->name);
  window->claim = std::move(claim);
  if (style & WS_VISIBLE) ShowWindow(window, SW_SHOW);
  return window;
}

bool DestroyWindow(HWND window) {
  if (!Alive(window) || window->destroying) return false;
  window->destroying = true;
  CallProcedure(window, WM_DESTROY, 0, 0);
  UiState& ui = Ui();
  ui.windows.erase(std::find(ui.windows.begin(), ui.windows.end(), window));
  {
    std::lock_guard lock(liveMutex);
    LiveSet().erase(window);
  }
  if (ui.modalBox == window) ui.modalBox = nullptr;
  if (window->region) {
    window->region->ownedByWindow = false;
    DeleteObject(window->region);
    window->region = nullptr;
  }
  SDL_DestroyWindow(window->sdlWindow);
  window->sdlWindow = nullptr;
  ui_internal::ForgetPointerInside();
  window->claim.reset();
  ui.graveyard.push_back(window);
  FreeQuarantined();
  return true;
}

const char* GetLastUiError() { return LastUiError().c_str(); }

bool IsWindow(HWND window) {
  std::lock_guard lock(liveMutex);
  return LiveSet().count(window) != 0;
}

bool FindWindow(const char* className, const char* title) {
  std::string folded = FoldClassName(className);
  std::string titleText = title ? title : "";
  for (HWND window : Ui().windows) {
    if (!window->foldedClass.empty() && window->foldedClass == folded &&
        window->title == titleText) {
      return true;
    }
  }
  return SingleInstance::IsClaimed(folded, titleText);
}

bool ShowWindow(HWND window, int showCommand) {
  if (!Alive(window)) return false;
  const bool wasVisible = window->visible;
  if (showCommand == SW_HIDE) {
    if (wasVisible) {
      SDL_HideWindow(window->sdlWindow);
      ui_internal::ForgetPointerInside();
    }
    window->visible = false;
    return wasVisible;
  }
  if (!wasVisible) {
    SDL_ShowWindow(window->sdlWindow);
    window->visible = true;
    window->ForgetShown();
    InvalidateRect(window, nullptr, true);
  }
  if (showCommand == SW_SHOWNORMAL || showCommand == SW_SHOW) Activate(window);
  return wasVisible;
}

bool IsWindowVisible(HWND window) { return Alive(window) && window->visible; }

bool SetForegroundWindow(HWND window) {
  if (!Alive(window) || !window->visible) return false;
  Activate(window);
  return true;
}

bool EnableWindow(HWND window, bool enable) {
  if (!Alive(window)) return false;
  const bool wasDisabled = !window->enabled;
  window->enabled = enable;
  return wasDisabled;
}

bool IsWindowEnabled(HWND window) { return Alive(window) && window->enabled; }

// ---- Messages and dispatch -----------------------------------------------------------------------

std::intptr_t DefWindowProc(HWND window, std::uint32_t message, WParam wParam, LParam /*lParam*/) {
  if (!Alive(window)) return 0;
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(window, &paint);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_NCACTIVATE:
      return 1;
    case WM_SYSKEYDOWN:
      // Alt+F4: the system menu's close command, which asks the window to close.
      if (wParam == VK_F4) SendMessage(window, WM_CLOSE, 0, 0);
      return 0;
    default:
      return 0;
  }
}

std::intptr_t SendMessage(HWND window, std::uint32_t message, WParam wParam, LParam lParam) {
  if (!Alive(window) || window->thread != CurrentThreadId()) return 0;
  return CallProcedure(window, message, wParam, lParam);
}

bool PostMessage(HWND window, std::uint32_t message, WParam wParam, LParam lParam) {
  if (!window) return PostThreadMessage(CurrentThreadId(), message, wParam, lParam);
  ThreadId thread;
  {
    std::lock_guard lock(liveMutex);
    if (LiveSet().count(window) == 0) return false;
    thread = window->thread;
  }
  return PostMessageToThread(thread, Message{window, message, wParam, lParam, 0});
}

bool TranslateMessage(const Message* message) {
  if (!message || message->message != WM_KEYDOWN || !message->window) return false;
  const WParam key = message->wParam;
  WParam character = 0;
  if (key == VK_RETURN || key == VK_ESCAPE || key == VK_SPACE || key == VK_TAB ||
      key == VK_BACK || (key >= '0' && key <= '9')) {
    character = key;
  } else if (key >= 'A' && key <= 'Z') {
    character = (SDL_GetModState() & KMOD_SHIFT) ? key : key + 32;
  }
  if (!character) return false;
  return PostMessage(static_cast<HWND>(message->window), WM_CHAR, character, message->lParam);
}

std::intptr_t DispatchMessage(const Message* message) {
  if (!message || !message->window) return 0;
  HWND window = static_cast<HWND>(message->window);
  if (!Alive(window)) return 0;
  if (message->message == WM_PAINT) {
    window->paintPosted = false;
    if (!window->updatePending) return 0;
  }
  return CallProcedure(window, message->message, message->wParam, message->lParam);
}

// ---- Painting and presenting -----------------------------------------------------------------------

bool InvalidateRect(HWND window, const RECT* rect, bool /*erase*/) {
  if (!Alive(window)) return false;
  RECT part{0, 0, window->width, window->height};
  if (rect) {
    part.left = std::max(rect->left, 0);
    part.top = std::max(rect->top, 0);
    part.right = std::min(rect->right, window->width);
    part.bottom = std::min(rect->bottom, window->height);
    if (part.left >= part.right || part.top >= part.bottom) return true;
  }
  if (window->updatePending) {
    RECT& update = window->updateRect;
    update.left = std::min(update.left, part.left);
    update.top = std::min(update.top, part.top);
    update.right = std::max(update.right, part.right);
    update.bottom = std::max(update.bottom, part.bottom);
  } else {
    window->updateRect = part;
    window->updatePending = true;
  }
  if (!window->paintPosted) {
    window->paintPosted =
        PostMessageToThread(window->thread, Message{window, WM_PAINT, 0, 0, 0});
  }
  return true;
}

bool ValidateRect(HWND window, const RECT* /*rect*/) {
  if (!Alive(window)) return false;
  window->updatePending = false;  // the whole update rectangle: it is one rectangle here
  return true;
}

void* BeginPaint(HWND window, PAINTSTRUCT* paint) {
  if (!Alive(window) || !paint) return nullptr;
  paint->hdc = window;
  paint->fErase = false;
  paint->rcPaint = window->updatePending ? window->updateRect : RECT{};
  window->updatePending = false;
  return window;
}

bool EndPaint(HWND window, const PAINTSTRUCT* /*paint*/) { return Alive(window); }

bool UpdateWindow(HWND window) {
  if (!Alive(window)) return false;
  if (window->updatePending && window->visible) CallProcedure(window, WM_PAINT, 0, 0);
  return true;
}

PresentTarget* GetWindowPresentTarget(HWND window) { return Alive(window) ? window : nullptr; }

// 24-bit B, G, R pixels to 32-bit B, G, R, X ones (little-endian XRGB8888), four at a time from
// three 32-bit loads: twice as fast as byte by byte here (0.25 against 0.5 ms for 600 x 500).
static_assert(std::endian::native == std::endian::little, "the widening assumes little-endian");
static void WidenBgr24Row(const std::uint8_t* from, std::uint8_t* to, int count) {
  constexpr std::uint32_t kOpaque = 0xFF000000u;
  int column = 0;
  for (; column + 4 <= count; column += 4) {
    std::uint32_t first, second, third;
    std::memcpy(&first, from, 4);
    std::memcpy(&second, from + 4, 4);
    std::memcpy(&third, from + 8, 4);
    const std::uint32_t pixels[4] = {first | kOpaque, (first >> 24) | (second << 8) | kOpaque,
                                     (second >> 16) | (third << 16) | kOpaque,
                                     (third >> 8) | kOpaque};
    std::memcpy(to, pixels, sizeof pixels);
    from += 12;
    to += 16;
  }
  for (; column < count; ++column) {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
    to[3] = 0xFF;
    from += 3;
    to += 4;
  }
}

namespace {

// The first and one past the last differing byte of two rows of length bytes; first == last when
// they are equal. Eight bytes at a time.
void DifferingBytes(const std::uint8_t* a, const std::uint8_t* b, int length, int* first,
                    int* last) {
  int begin = 0;
  while (begin + 8 <= length) {
    std::uint64_t x, y;
    std::memcpy(&x, a + begin, 8);
    std::memcpy(&y, b + begin, 8);
    if (x != y) break;
    begin += 8;
  }
  while (begin < length && a[begin] == b[begin]) ++begin;
  int end = length;
  while (end - 8 >= begin) {
    std::uint64_t x, y;
    std::memcpy(&x, a + end - 8, 8);
    std::memcpy(&y, b + end - 8, 8);
    if (x != y) break;
    end -= 8;
  }
  while (end > begin && a[end - 1] == b[end - 1]) --end;
  *first = begin;
  *last = end;
}

// Changed rows closer than this are sent as one rectangle: converting a few equal rows again costs
// less than another request.
constexpr int kBandGapRows = 8;
constexpr int kMaxBands = 16;

}  // namespace

void Window::PresentBgr24(int imageX, int imageY, int imageWidth, int imageHeight,
                          const std::uint8_t* pixels, int pitchBytes) {
  Present(imageX, imageY, imageWidth, imageHeight, pixels, pitchBytes, nullptr);
}

void Window::PresentBgr24Changed(int imageX, int imageY, int imageWidth, int imageHeight,
                                 const std::uint8_t* pixels, int pitchBytes,
                                 const PresentArea& changed) {
  Present(imageX, imageY, imageWidth, imageHeight, pixels, pitchBytes, &changed);
}

void Window::Present(int imageX, int imageY, int imageWidth, int imageHeight,
                     const std::uint8_t* pixels, int pitchBytes, const PresentArea* changed) {
  if (!sdlWindow || !pixels || imageWidth <= 0 || imageHeight <= 0) return;
  // The caller's promise holds only for the same image buffer where the last one was: another
  // caller (another surface) knows nothing of what this one showed.
  const PresentArea image{imageX, imageY, imageX + imageWidth, imageY + imageHeight};
  if (pixels != lastPixels || image.left != lastImage.left || image.top != lastImage.top ||
      image.right != lastImage.right || image.bottom != lastImage.bottom) {
    changed = nullptr;
    lastImage = image;
    lastPixels = pixels;
  }
  SDL_Surface* surface = SDL_GetWindowSurface(sdlWindow);
  if (!surface) return;
  const std::size_t shownPitch = static_cast<std::size_t>(surface->w) * 3;
  if (surface != shownSurface || shown.size() != shownPitch * surface->h) {
    // A new surface (first use, or SDL made another after a resize) holds nothing of ours.
    shownSurface = surface;
    shown.assign(shownPitch * surface->h, 0);
    shownValid = false;
  }
  int left = std::max(imageX, 0);
  int top = std::max(imageY, 0);
  int right = std::min(imageX + imageWidth, surface->w);
  int bottom = std::min(imageY + imageHeight, surface->h);
  if (left >= right || top >= bottom) return;
  if (changed && shownValid) {
    // Only the promised area can differ from what is shown: compare nothing else.
    left = std::max(left, imageX + changed->left);
    top = std::max(top, imageY + changed->top);
    right = std::min(right, imageX + changed->right);
    bottom = std::min(bottom, imageY + changed->bottom);
    if (left >= right || top >= bottom) return;
  }
  const std::uint8_t* source = pixels + static_cast<std::ptrdiff_t>(top - imageY) * pitchBytes +
                               static_cast<std::ptrdiff_t>(left - imageX) * 3;
  auto sourceRow = [&](int row) { return source + static_cast<std::ptrdiff_t>(row - top) * pitchBytes; };
  auto shownAt = [&](int row, int column) {
    return shown.data() + row * shownPitch + static_cast<std::size_t>(column) * 3;
  };

  // The rectangles to send: all of the image while what is shown is unknown, else the bands of
  // rows that differ from it, each as wide as its differing columns.
  SDL_Rect bands[kMaxBands];
  int bandCount = 0;
  if (!shownValid) {
    bands[bandCount++] = SDL_Rect{left, top, right - left, bottom - top};
    shownValid = left == 0 && top == 0 && right == surface->w && bottom == surface->h;
  } else {
    const int rowBytes = (right - left) * 3;
    int bandTop = -1, bandBottom = 0, bandLeft = 0, bandRight = 0;
    auto closeBand = [&] {
      if (bandCount < kMaxBands) {
        bands[bandCount++] = SDL_Rect{bandLeft, bandTop, bandRight - bandLeft, bandBottom - bandTop};
        return;
      }
      // Too many: the last rectangle grows to hold the rest.
      SDL_Rect& tail = bands[kMaxBands - 1];
      const int tailRight = std::max(tail.x + tail.w, bandRight);
      tail.x = std::min(tail.x, bandLeft);
      tail.w = tailRight - tail.x;
      tail.h = bandBottom - tail.y;
    };
    for (int row = top; row < bottom; ++row) {
      const std::uint8_t* line = sourceRow(row);
      const std::uint8_t* before = shownAt(row, left);
      if (std::memcmp(line, before, static_cast<std::size_t>(rowBytes)) == 0) continue;
      int first = 0, last = 0;
      DifferingBytes(line, before, rowBytes, &first, &last);
      const int firstColumn = left + first / 3;
      const int endColumn = left + (last + 2) / 3;
      if (bandTop >= 0 && row - bandBottom >= kBandGapRows) {
        closeBand();
        bandTop = -1;
      }
      if (bandTop < 0) {
        bandTop = row;
        bandLeft = firstColumn;
        bandRight = endColumn;
      } else {
        bandLeft = std::min(bandLeft, firstColumn);
        bandRight = std::max(bandRight, endColumn);
      }
      bandBottom = row + 1;
    }
    if (bandTop >= 0) closeBand();
  }
  if (bandCount == 0) return;

  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
  const Uint32 format = surface->format->format;
  const bool widen = format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888;
  for (int i = 0; i < bandCount; ++i) {
    const SDL_Rect& band = bands[i];
    const std::uint8_t* from = sourceRow(band.y) + static_cast<std::ptrdiff_t>(band.x - left) * 3;
    std::uint8_t* target = static_cast<std::uint8_t*>(surface->pixels) +
                           static_cast<std::ptrdiff_t>(band.y) * surface->pitch +
                           static_cast<std::ptrdiff_t>(band.x) * surface->format->BytesPerPixel;
    for (int row = 0; row < band.h; ++row) {
      const std::uint8_t* line = from + static_cast<std::ptrdiff_t>(row) * pitchBytes;
      if (widen) WidenBgr24Row(line, target + static_cast<std::ptrdiff_t>(row) * surface->pitch, band.w);
      std::memcpy(shownAt(band.y + row, band.x), line, static_cast<std::size_t>(band.w) * 3);
    }
    if (!widen) {
      SDL_ConvertPixels(band.w, band.h, SDL_PIXELFORMAT_BGR24, from, pitchBytes, format, target,
                        surface->pitch);
    }
  }
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  SDL_UpdateWindowSurfaceRects(sdlWindow, bands, bandCount);
}

// ---- Icons ------------------------------------------------------------------------------------------

bool SetWindowIcon(HWND window, int width, int height, const std::uint8_t* bgr,
                   const std::uint8_t* alpha) {
  if (!Alive(window) || !bgr || width <= 0 || height <= 0) return false;
  // The X server refuses properties past its request size, and that error would end the program.
  if (width > kMaxIconPixels || height > kMaxIconPixels) {
    ui_internal::SetLastUiError("window icon larger than 256 x 256 refused");
    return false;
  }
  SDL_Surface* icon =
      SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!icon) {
    TraceSdl("window icon cannot be made");
    return false;
  }
  for (int y = 0; y < height; ++y) {
    auto* row =
        reinterpret_cast<Uint32*>(static_cast<std::uint8_t*>(icon->pixels) + y * icon->pitch);
    for (int x = 0; x < width; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * width + x;
      const Uint32 opacity = alpha ? alpha[at] : 0xFF;
      row[x] = opacity << 24 | Uint32{bgr[at * 3 + 2]} << 16 | Uint32{bgr[at * 3 + 1]} << 8 |
               bgr[at * 3];
    }
  }
  SDL_SetWindowIcon(window->sdlWindow, icon);
  SDL_FreeSurface(icon);
  return true;
}

// ---- Regions ----------------------------------------------------------------------------------------

int SetWindowRgn(HWND window, HRGN region, bool redraw) {
  if (!Alive(window)) return 0;
  if (region && region->ownedByWindow && region != window->region) return 0;  // another's
  if (!window->shapeable) {
    if (region) return 0;
  } else if (!ApplyShape(window, region)) {
    return 0;
  }
  if (window->region && window->region != region) {
    window->region->ownedByWindow = false;
    DeleteObject(window->region);
  }
  window->region = region;
  if (region) region->ownedByWindow = true;
  if (redraw) InvalidateRect(window, nullptr, true);
  return 1;
}

// ---- Geometry and moving ----------------------------------------------------------------------------

bool GetClientRect(HWND window, RECT* rect) {
  if (!Alive(window) || !rect) return false;
  *rect = RECT{0, 0, window->width, window->height};
  return true;
}

bool GetWindowRect(HWND window, RECT* rect) {
  if (!Alive(window) || !rect) return false;
  *rect = RECT{window->x, window->y, window->x + window->width, window->y + window->height};
  return true;
}

bool ClientToScreen(HWND window, POINT* point) {
  if (!Alive(window) || !point) return false;
  point->x += window->x;
  point->y += window->y;
  return true;
}

bool ScreenToClient(HWND window, POINT* point) {
  if (!Alive(window) || !point) return false;
  point->x -= window->x;
  point->y -= window->y;
  return true;
}

bool GetCursorPos(POINT* point) {
  if (!point || !ui_internal::EnsureVideo()) return false;
  int x = 0, y = 0;
  if (!ui_internal::PointerOnScreen(&x, &y)) SDL_GetGlobalMouseState(&x, &y);
  point->x = x;
  point->y = y;
  return true;
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
    case SM_CYSCREEN: {
      SDL_Rect bounds;
      if (!ui_internal::EnsureVideo() || SDL_GetDisplayBounds(0, &bounds) != 0) return 0;
      return index == SM_CXSCREEN ? bounds.w : bounds.h;
    }
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
      return kDoubleClickBoxPixels;
    default:
      return 0;
  }
}

std::uint32_t GetDoubleClickTime() { return kDoubleClickTimeMs; }

bool MoveWindow(HWND window, int x, int y, int width, int height, bool repaint) {
  return SetWindowPos(window, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

bool SetWindowPos(HWND window, HWND /*insertAfter*/, int x, int y, int width, int height,
                  std::uint32_t flags) {
  if (!Alive(window)) return false;
  const bool moved = !(flags & SWP_NOMOVE) && (x != window->x || y != window->y);
  width = std::max(width, 1);
  height = std::max(height, 1);
  const bool resized =
      !(flags & SWP_NOSIZE) && (width != window->width || height != window->height);
  if (resized) {
    SDL_SetWindowSize(window->sdlWindow, width, height);
    window->width = width;
    window->height = height;
    window->ForgetShown();
    // SDL parks a resized shaped window off screen until its next shape; put it back.
    if (window->region) {
      ApplyShape(window, window->region);
    } else if (window->shapeable && !moved) {
      SDL_SetWindowPosition(window->sdlWindow, window->x, window->y);
    }
  }
  if (moved) {
    window->x = x;
    window->y = y;
    SDL_SetWindowPosition(window->sdlWindow, x, y);
  }
  if (flags & SWP_SHOWWINDOW) ShowWindow(window, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(window, SW_HIDE);
  // SDL reports no move of its own making: announce it as Windows does, before returning.
  if (moved) CallProcedure(window, WM_MOVE, 0, MakeLParam(x, y));
  if (resized && !(flags & SWP_NOREDRAW)) InvalidateRect(window, nullptr, true);
  return true;
}

}  // namespace platform
