// The launcher window: creation (one launcher per session), the window procedure, the input state
// it leaves for the main screen loop, and the message pump and frame step that loop runs on.
// Everything here runs on the UI thread; the window procedure runs only inside PumpMessages or a
// message box's own loop.
#pragma once

#include <cstdint>

#include "platform/message_queue.h"
#include "platform/sdl/window.h"

extern platform::HWND mainWindow;
extern int windowWidth;   // client size asked for at creation: 600
extern int windowHeight;  // 500
extern platform::POINT clientOrigin;  // client area's top-left corner, screen coordinates
extern platform::POINT clientCorner;  // its bottom-right corner
extern platform::POINT cursorPos;     // cursor in client coordinates, sampled once per frame
// 0 none, 1 primary (left button, Enter or Space), 2 secondary (right button, Esc); cleared at
// the start of every frame.
extern int clickState;
// 0 none, 1 left button held since it went down in the client area, 2 right button held.
extern int dragState;
extern std::uint8_t enterLatch;   // 1 while Enter or Space is held (key repeat gives one click)
extern std::uint8_t escapeLatch;  // 1 while Esc is held
extern platform::Message lastMessage;  // its wParam is the process exit code
extern std::uint32_t lastFrameTime;    // multimedia time at the end of the previous frame

// Creates the launcher window hidden and centred, with the icon picture iconName when there is
// one. 1 when it exists; 0 when it could not be created or another launcher is running. A working
// folder that cannot be read is told (box and standard error) after the window is gone again.
int CreateLauncherWindow(void* instance, const char* className, const char* title,
                         platform::WindowProc procedure, const char* iconName,
                         const char* menuName, int x, int y, int clientWidth, int clientHeight);
std::intptr_t LauncherWindowProc(platform::HWND window, std::uint32_t message,
                                 platform::WParam wParam, platform::LParam lParam);
// Dispatches every waiting message. 0 when WM_QUIT was retrieved, 1 otherwise.
int PumpMessages();
// Clears the click, samples the cursor, then pumps and sleeps 1 ms until minimumMs have passed
// since the previous frame (at least once). 0 when WM_QUIT was retrieved, 1 otherwise.
int FrameWait(std::uint32_t minimumMs);
// One frame: sleep 1 ms, FrameWait(0). 1 when the main loop is to go on.
int FrameStep();
