/*
 * Creates the launcher's frameless, centered pop-up window and runs its message loop. The window
 * procedure turns mouse and key messages into clickState and dragState, which the main screen
 * reads each frame. FrameWait resets clickState, pumps messages and records the cursor relative to
 * the client origin, which is stored at creation and on every move. It then holds the frame to a
 * minimum length.
 */
#include "launcher/launcher_window.h"

#include <cerrno>
#include <cstring>

#include "graphics/image_loader.h"
#include "launcher/failure_report.h"
#include "launcher/install.h"
#include "launcher/launcher_state.h"
#include "launcher/launcher_texts.h"
#include "launcher/main_screen.h"
#include "platform/clock.h"
#include "platform/process_environment.h"
#include "platform/sdl/message_box.h"
#include "platform/text_encoding.h"

using namespace platform;

HWND mainWindow = nullptr;
int windowWidth = 0;
int windowHeight = 0;
// Screen coordinates of the client rectangle's top-left and bottom-right corners.
POINT clientOrigin;
POINT clientCorner;
POINT cursorPos;
// 0 none, 1 left button, Enter or Space, 2 right button or Escape; cleared before each pump, so a
// click lasts one frame.
int clickState = 0;
// Set on button down, cleared on button up or any non-client activity.
int dragState = 0;
std::uint8_t enterLatch = 0;
std::uint8_t escapeLatch = 0;
Message lastMessage;
std::uint32_t lastFrameTime = 0;

namespace {

void RecordClientCorners(HWND window) {
  RECT client;
  (void)GetClientRect(window, &client);
  clientOrigin = POINT{client.left, client.top};
  clientCorner = POINT{client.right, client.bottom};
  (void)ClientToScreen(window, &clientOrigin);
  (void)ClientToScreen(window, &clientCorner);
}

// The icon picture `name` (a bitmap with its "@" alpha companion, or the archive's 32-bit entry)
// as the window's icon. A missing icon is no failure.
void SetIconPicture(HWND window, const char* name) {
  Picture icon{};
  if (ReadOptionalPicture(name, &icon) && icon.pixels) {
    (void)SetWindowIcon(window, icon.width, icon.height, icon.pixels,
                        icon.hasAlpha ? icon.alpha : nullptr);
  }
  ReleasePicturePlanes(&icon);
}

void DiscardMessages() {
  Message message;
  while (PeekMessage(&message, PeekRemove::Yes)) {
  }
}

}  // namespace

int CreateLauncherWindow(void* instance, const char* className, const char* title,
                         WindowProc procedure, const char* iconName, const char* menuName, int x,
                         int y, int clientWidth, int clientHeight) {
  // An existing window of this class and title gives 0 before registering; LauncherMain then looks
  // again to tell a second launcher from a failure.
  if (FindWindow(className, title)) return 0;
  (void)x;
  (void)y;
  windowWidth = clientWidth;
  windowHeight = clientHeight;
  WNDCLASSEX windowClass;
  windowClass.style = CS_DBLCLKS;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = instance;
  windowClass.lpszMenuName = menuName;
  windowClass.lpszClassName = className;
  if (!RegisterClassEx(&windowClass)) return 0;
  // A pop-up without frame or menu bar: the window rectangle is the client rectangle.
  int left = (GetSystemMetrics(SM_CXSCREEN) - clientWidth) / 2;
  int top = (GetSystemMetrics(SM_CYSCREEN) - clientHeight) / 2;
  mainWindow = CreateWindowEx(WS_EX_APPWINDOW, className, title, WS_POPUP, left, top, clientWidth,
                              clientHeight, nullptr, nullptr, instance, nullptr);
  if (!mainWindow) return 0;
  SetIconPicture(mainWindow, iconName);
  RecordClientCorners(mainWindow);
  char folder[kMaxPathBytes];
  std::uint32_t length = GetCurrentDirectory(sizeof folder, folder);
  if (length == 0 || length >= sizeof folder) {
    const char* reason = length ? "its path is too long" : std::strerror(errno);
    // Nothing stays behind: the window and its single-instance claim go before the box.
    (void)DestroyWindow(mainWindow);
    mainWindow = nullptr;
    (void)UnregisterClass(className, instance);
    DiscardMessages();  // the WM_QUIT of WM_DESTROY would close the box at once
    ReportStartFailure("cannot start: the working folder cannot be read: %s", reason);
    (void)MessageBox(nullptr, esl::texts::kFolderPathUnusable, nullptr, MB_OK);
    return 0;
  }
  (void)ShowWindow(mainWindow, SW_HIDE);
  (void)UpdateWindow(mainWindow);
  return 1;
}

std::intptr_t LauncherWindowProc(HWND window, std::uint32_t message, WParam wParam,
                                 LParam lParam) {
  switch (message) {
    case WM_DESTROY:
      PostQuitMessage(0);
      break;
    case WM_MOVE:
      RecordClientCorners(window);
      break;
    case WM_ACTIVATE:
      // Only after the main screen has cleared quitRequested: re-reads INSTALLDIR, redraws the
      // three buttons in state 0, then composes and presents.
      if (quitRequested == 0) {
        RefreshInstallFolder();
        for (int button = 0; button < 3; ++button) DrawButton(button, 0);
        if (launcherState.sprites) (void)launcherState.sprites->Compose();
        PresentScreen();
      }
      break;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      (void)BeginPaint(window, &paint);
      if (launcherState.screen) launcherState.screen->Present();
      (void)EndPaint(window, &paint);
      break;
    }
    case WM_CLOSE: {
      const int answer =
          MessageBox(window, esl::texts::kQuitQuestion, esl::texts::kQuitCaption, 0xF04);
      // No box at all counts as Yes: the user asked to close, and would be stuck otherwise.
      const bool noBox = answer == 0 && *GetLastUiError();
      if (noBox) {
        ReportNotice("the exit question cannot be shown (%s): closing",
                     Utf8ToShiftJis(GetLastUiError()).c_str());
      }
      if (answer == IDYES || noBox) {
        quitRequested = 1;
        (void)PostMessage(window, WM_DESTROY, 0, 0);
      }
      clickState = 0;
      dragState = 0;
      // Returning 0 keeps DefWindowProc from destroying the window when the answer is No.
      return 0;
    }
    case WM_NCACTIVATE:
    case WM_NCMOUSEMOVE:
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONUP:
      clickState = 0;
      dragState = 0;
      break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      dragState = 0;
      break;
    case WM_LBUTTONDOWN:
      clickState = 1;
      dragState = 1;
      break;
    case WM_RBUTTONDOWN:
      clickState = 2;
      dragState = 2;
      break;
    case WM_KEYDOWN:
      // Key repeat sends WM_KEYDOWN again and again; the latch makes a held key one click until
      // its WM_KEYUP.
      if (wParam == VK_RETURN || wParam == VK_SPACE) {
        if (enterLatch == 0) {
          enterLatch = 1;
          clickState = 1;
        }
      } else if (wParam == VK_ESCAPE) {
        if (escapeLatch == 0) {
          escapeLatch = 1;
          clickState = 2;
        }
      }
      break;
    case WM_KEYUP:
      if (wParam == VK_RETURN || wParam == VK_SPACE) {
        enterLatch = 0;
      } else if (wParam == VK_ESCAPE) {
        escapeLatch = 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProc(window, message, wParam, lParam);
}

int PumpMessages() {
  // Peeking without removing stops the loop on an empty queue; GetMessage returns 0 for WM_QUIT,
  // whose wParam stays in lastMessage as the exit code.
  while (PeekMessage(&lastMessage, PeekRemove::No)) {
    if (!GetMessage(&lastMessage)) return 0;
    (void)TranslateMessage(&lastMessage);
    (void)DispatchMessage(&lastMessage);
  }
  return 1;
}

int FrameWait(std::uint32_t minimumMs) {
  clickState = 0;
  POINT cursor;
  (void)GetCursorPos(&cursor);
  cursorPos = POINT{cursor.x - clientOrigin.x, cursor.y - clientOrigin.y};
  std::uint32_t now;
  // Runs at least once, so messages are pumped even when minimumMs is 0. With lastFrameTime 1000
  // and minimumMs 16, it loops until now reaches 1016; the unsigned subtraction also holds across
  // a clock wrap.
  do {
    if (!PumpMessages()) return 0;
    Sleep(1);
    now = TimeGetTime();
  } while (now - lastFrameTime < minimumMs);
  lastFrameTime = TimeGetTime();
  return 1;
}

int FrameStep() {
  Sleep(1);
  // 1 only when no WM_QUIT was met and quitRequested is not 1.
  return FrameWait(0) == 1 && quitRequested != 1 ? 1 : 0;
}
