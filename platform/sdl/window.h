// Windows, window procedures and their messages in Win32 terms, over SDL2 on X11.
//
// How the pieces fit (all on the UI thread: the thread that creates the first window):
//
//   std::intptr_t Proc(Window* window, std::uint32_t message, WParam wParam, LParam lParam) {
//     switch (message) {
//       case WM_PAINT: {
//         PAINTSTRUCT paint;
//         BeginPaint(window, &paint);
//         screen->Present();            // a Screen built on GetWindowPresentTarget(window)
//         EndPaint(window, &paint);
//         return 0;
//       }
//       case WM_DESTROY: PostQuitMessage(0); break;
//     }
//     return DefWindowProc(window, message, wParam, lParam);
//   }
//
//   WNDCLASSEX windowClass{};  windowClass.style = CS_DBLCLKS;  windowClass.lpfnWndProc = Proc;
//   windowClass.lpszClassName = "name";  RegisterClassEx(&windowClass);
//   Window* window = CreateWindowEx(WS_EX_APPWINDOW, "name", title, WS_POPUP, x, y, 600, 500,
//                                   nullptr, nullptr, nullptr, nullptr);   // hidden
//   SetWindowRgn(window, region, true);  ShowWindow(window, SW_SHOWNORMAL);  UpdateWindow(window);
//   Message message;                      // the pump: platform/message_queue.h
//   while (PeekMessage(&message, PeekRemove::No)) {
//     if (!GetMessage(&message)) break;   // WM_QUIT
//     TranslateMessage(&message);
//     DispatchMessage(&message);          // calls Proc
//   }
//
// The first window makes the SDL event pump the UI thread's InputSource, so every PeekMessage,
// GetMessage and MsgWaitForMultipleObjects there turns pending window-system events into the
// messages Windows would post: WM_ACTIVATE and WM_NCACTIVATE (wParam 1 active, 0 inactive) on
// focus changes, WM_MOVE (lParam = client x | y << 16) when moved from outside, WM_PAINT on
// exposure, WM_CLOSE for a close request (the window manager's close, Alt+F4 through
// DefWindowProc), WM_MOUSEMOVE, WM_[LRM]BUTTONDOWN/UP and, for classes with CS_DBLCLKS, *DBLCLK
// for a second press within GetDoubleClickTime() and 4 x 4 pixels (lParam = client x | y << 16,
// wParam = MK_* flags), WM_KEYDOWN/UP (WM_SYSKEYDOWN/UP with Alt held) with virtual-key codes,
// key repeat giving repeated WM_KEYDOWN with bit 30 of lParam set. Consecutive mouse moves are
// merged as Windows does. A disabled window (EnableWindow, or the owner of an open message box)
// gets no mouse or keyboard messages. Not sent: WM_CREATE, WM_SIZE, WM_SHOWWINDOW, WM_SETCURSOR,
// WM_NCHITTEST and the other WM_NC* messages.
//
// Windows are borderless pop-ups whose client area is the whole window. A window can be shaped by
// a region: outside it the desktop shows through and clicks pass to what lies below. Title and
// class texts are Shift-JIS; the X window carries the title as WM_NAME (compound text) and
// _NET_WM_NAME (UTF-8), and its class name as WM_CLASS. A top-level window claims its class and
// title for the user session (platform/single_instance.h): FindWindow sees windows of other
// processes too, and a second window of the same class and title fails to be created, so two
// programs starting at the same moment cannot both get one.
//
// Threads: every function here belongs to the UI thread, except PostMessage and IsWindow.
#pragma once

#include <cstdint>

#include "platform/message_queue.h"
#include "platform/present_target.h"
#include "platform/sdl/geometry.h"
#include "platform/sdl/region.h"
#include "platform/show_command.h"

namespace platform {

class Window;  // opaque
using HWND = Window*;
using WindowProc = std::intptr_t (*)(HWND window, std::uint32_t message, WParam wParam,
                                     LParam lParam);

// Messages and values beyond platform/message_queue.h (the Win32 numbers).
inline constexpr std::uint32_t WM_SYSKEYDOWN = 0x0104;
inline constexpr std::uint32_t WM_SYSKEYUP = 0x0105;
inline constexpr std::uint32_t WM_RBUTTONDBLCLK = 0x0206;
inline constexpr std::uint32_t WM_MBUTTONDOWN = 0x0207;
inline constexpr std::uint32_t WM_MBUTTONUP = 0x0208;
inline constexpr std::uint32_t WM_MBUTTONDBLCLK = 0x0209;

inline constexpr WParam WA_INACTIVE = 0;
inline constexpr WParam WA_ACTIVE = 1;

inline constexpr WParam MK_LBUTTON = 0x0001;
inline constexpr WParam MK_RBUTTON = 0x0002;
inline constexpr WParam MK_SHIFT = 0x0004;
inline constexpr WParam MK_CONTROL = 0x0008;
inline constexpr WParam MK_MBUTTON = 0x0010;

// Virtual-key codes delivered besides VK_RETURN, VK_SPACE and VK_ESCAPE: letters 'A'..'Z' and
// digits '0'..'9' as their ASCII codes, and these.
inline constexpr WParam VK_BACK = 0x08;
inline constexpr WParam VK_TAB = 0x09;
inline constexpr WParam VK_SHIFT = 0x10;
inline constexpr WParam VK_CONTROL = 0x11;
inline constexpr WParam VK_MENU = 0x12;  // Alt
inline constexpr WParam VK_PRIOR = 0x21;
inline constexpr WParam VK_NEXT = 0x22;
inline constexpr WParam VK_END = 0x23;
inline constexpr WParam VK_HOME = 0x24;
inline constexpr WParam VK_LEFT = 0x25;
inline constexpr WParam VK_UP = 0x26;
inline constexpr WParam VK_RIGHT = 0x27;
inline constexpr WParam VK_DOWN = 0x28;
inline constexpr WParam VK_INSERT = 0x2D;
inline constexpr WParam VK_DELETE = 0x2E;
inline constexpr WParam VK_F1 = 0x70;  // VK_F1 + n - 1 for Fn, up to F12
inline constexpr WParam VK_F4 = 0x73;

// Class and window styles.
inline constexpr std::uint32_t CS_DBLCLKS = 0x0008;
inline constexpr std::uint32_t WS_POPUP = 0x80000000;
inline constexpr std::uint32_t WS_VISIBLE = 0x10000000;
inline constexpr std::uint32_t WS_EX_APPWINDOW = 0x00040000;

// GetSystemMetrics indices.
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CXDOUBLECLK = 36;
inline constexpr int SM_CYDOUBLECLK = 37;

// SetWindowPos flags.
inline constexpr std::uint32_t SWP_NOSIZE = 0x0001;
inline constexpr std::uint32_t SWP_NOMOVE = 0x0002;
inline constexpr std::uint32_t SWP_NOZORDER = 0x0004;
inline constexpr std::uint32_t SWP_NOREDRAW = 0x0008;
inline constexpr std::uint32_t SWP_NOACTIVATE = 0x0010;
inline constexpr std::uint32_t SWP_SHOWWINDOW = 0x0040;
inline constexpr std::uint32_t SWP_HIDEWINDOW = 0x0080;

// Packs two 16-bit coordinates as Windows does (MAKELPARAM); the value is a 32-bit LPARAM widened
// with its sign. GetXLParam and GetYLParam read them back signed (GET_X_LPARAM, GET_Y_LPARAM).
constexpr LParam MakeLParam(std::int32_t low, std::int32_t high) {
  return static_cast<LParam>(static_cast<std::int32_t>(
      (static_cast<std::uint32_t>(low) & 0xFFFF) | (static_cast<std::uint32_t>(high) << 16)));
}
constexpr std::int32_t GetXLParam(LParam lParam) { return static_cast<std::int16_t>(lParam & 0xFFFF); }
constexpr std::int32_t GetYLParam(LParam lParam) {
  return static_cast<std::int16_t>((lParam >> 16) & 0xFFFF);
}

// The window-class record (WNDCLASSEX). Only style, lpfnWndProc and lpszClassName matter here;
// icons, cursor, brush and menu name are accepted and have no effect.
struct WNDCLASSEX {
  std::uint32_t cbSize = sizeof(WNDCLASSEX);
  std::uint32_t style = 0;
  WindowProc lpfnWndProc = nullptr;
  int cbClsExtra = 0;
  int cbWndExtra = 0;
  void* hInstance = nullptr;
  void* hIcon = nullptr;
  void* hCursor = nullptr;
  void* hbrBackground = nullptr;
  const char* lpszMenuName = nullptr;
  const char* lpszClassName = nullptr;
  void* hIconSm = nullptr;
};

struct PAINTSTRUCT {
  void* hdc = nullptr;  // the window itself; nothing draws through it
  bool fErase = false;
  RECT rcPaint;         // the part to repaint, client coordinates
};

// Registers a class (names compare with ASCII case folded). Returns a non-zero atom, or 0 when the
// name is taken or the record lacks a name or procedure.
std::uint16_t RegisterClassEx(const WNDCLASSEX* windowClass);
// Forgets a class. False when unknown or while a window of it exists.
bool UnregisterClass(const char* className, void* instance);

// Creates a window of a registered class: hidden unless style has WS_VISIBLE, client area
// (x, y, width, height) in screen pixels. Null when the class is unknown, the display cannot be
// opened, this is not the UI thread, or a window of the same class and title exists in any
// process (a claim that cannot be checked, for want of a runtime folder, does not stop it).
// parent, menu, instance and param are accepted and ignored.
[[nodiscard]] HWND CreateWindowEx(std::uint32_t exStyle, const char* className, const char* title,
                                  std::uint32_t style, int x, int y, int width, int height,
                                  HWND parent, void* menu, void* instance, void* param);
// Sends WM_DESTROY to the procedure, then removes the window. Messages still queued for it are
// dropped when dispatched. The handle must not be used afterwards (IsWindow answers false).
bool DestroyWindow(HWND window);
// True while window is a window that has not been destroyed. Any thread.
[[nodiscard]] bool IsWindow(HWND window);

// Why the last failing call of the window layer (or message box) failed, in English: "no X
// display (DISPLAY is not set)", "no font found through fontconfig", ... Empty when a message box
// ended without an answer because WM_QUIT arrived. Meaningful only right after a failure.
[[nodiscard]] const char* GetLastUiError();

// True when a window of this class and title exists here or in another process of this user.
[[nodiscard]] bool FindWindow(const char* className, const char* title);

// Shows or hides; SW_SHOWNORMAL and SW_SHOW also activate (raise and take the keyboard focus).
// Showing marks the whole window for repainting. Returns whether it was visible before.
bool ShowWindow(HWND window, int showCommand);
[[nodiscard]] bool IsWindowVisible(HWND window);
// Raises the window and gives it the keyboard focus.
bool SetForegroundWindow(HWND window);
// Enables or disables mouse and keyboard input. Returns whether it was disabled before.
bool EnableWindow(HWND window, bool enable);
[[nodiscard]] bool IsWindowEnabled(HWND window);

std::intptr_t DefWindowProc(HWND window, std::uint32_t message, WParam wParam, LParam lParam);
// Calls the window's procedure at once and returns its result (UI thread only; 0 otherwise).
std::intptr_t SendMessage(HWND window, std::uint32_t message, WParam wParam, LParam lParam);
// Posts to the window's thread (a null window posts a thread message to the calling thread).
// False when the window is gone or its queue is full. Any thread.
bool PostMessage(HWND window, std::uint32_t message, WParam wParam, LParam lParam);
// Posts WM_CHAR for WM_KEYDOWN of Enter, Esc, Space, Tab, Backspace, letters and digits.
// Returns whether it did.
bool TranslateMessage(const Message* message);
// Calls the procedure of the message's window and returns its result; 0 for thread messages and
// for windows destroyed since the message was posted. WM_PAINT reaches the procedure only while
// part of the window needs painting.
std::intptr_t DispatchMessage(const Message* message);

// Painting: InvalidateRect (null = whole client area) marks a part for repainting and posts one
// WM_PAINT; BeginPaint hands out that part and marks it painted; UpdateWindow sends WM_PAINT at
// once when something needs painting. A WM_PAINT that neither BeginPaint nor DefWindowProc
// answered is not sent again until the next invalidation.
bool InvalidateRect(HWND window, const RECT* rect, bool erase);
bool ValidateRect(HWND window, const RECT* rect);
void* BeginPaint(HWND window, PAINTSTRUCT* paint);
bool EndPaint(HWND window, const PAINTSTRUCT* paint);
bool UpdateWindow(HWND window);
// Where a Screen draws this window's client area: 24-bit BGR images at client positions. Valid
// until the window is destroyed.
[[nodiscard]] PresentTarget* GetWindowPresentTarget(HWND window);

// Sets the icon that taskbars and window switchers show: width x height 24-bit BGR pixels (rows
// of width * 3 bytes, top row first) with an optional alpha plane (one byte a pixel; null: opaque).
// Icons up to 256 x 256; false for larger ones.
bool SetWindowIcon(HWND window, int width, int height, const std::uint8_t* bgr,
                   const std::uint8_t* alpha);

// Cuts the window to region (window coordinates; null restores the full rectangle). On success
// the window owns the region (DeleteObject refuses it) and frees it when it gets another one or
// is destroyed; redraw marks the window for repainting. Returns non-zero on success, 0 on failure
// (the caller then keeps the region).
int SetWindowRgn(HWND window, HRGN region, bool redraw);

bool GetClientRect(HWND window, RECT* rect);  // (0, 0, width, height)
bool GetWindowRect(HWND window, RECT* rect);  // screen coordinates
bool ClientToScreen(HWND window, POINT* point);
bool ScreenToClient(HWND window, POINT* point);
// The pointer's screen position, exact after warps too: followed from the window system's events
// while the pointer is over one of our windows (or held there by a button) or over the bare
// desktop, else asked of the X server when a device moved. A warp by another program over its own
// window (no event reaches us) shows within 50 ms.
bool GetCursorPos(POINT* point);
// Screen size in pixels of the primary display and the double-click box. 0 for other indices.
[[nodiscard]] int GetSystemMetrics(int index);
[[nodiscard]] std::uint32_t GetDoubleClickTime();  // milliseconds

// Moves (and, with another size, resizes) the window. A changed position sends WM_MOVE with the
// new client origin before returning, as Windows does; repaint marks the window for repainting.
bool MoveWindow(HWND window, int x, int y, int width, int height, bool repaint);
// The same with SWP_* flags: NOMOVE, NOSIZE, NOREDRAW, NOACTIVATE, SHOWWINDOW and HIDEWINDOW are
// honoured; insertAfter and the order flags are ignored.
bool SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height,
                  std::uint32_t flags);

}  // namespace platform
