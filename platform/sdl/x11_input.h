// What the window layer asks of the X connection itself, beneath SDL: whether input waits, and
// where the pointer is. Kept apart so that only its source sees the X11 headers. UI thread only.
//
// The pointer's screen position is followed from the X events SDL reads (motion, buttons,
// crossings), whose root coordinates stay exact across warps and across moves of our own
// windows. It is known without asking the server while the pointer is inside one of our windows
// or a button held since a press in one of them keeps the pointer grabbed. Outside them, motion
// over the root window gives it too, and device motion anywhere says that it changed; the server
// is asked (one round trip) after such motion, and otherwise every 50 ms at most, for warps made
// over other programs' windows, which tell nothing.
#pragma once

#include <SDL.h>

namespace platform::ui_internal {

// Starts following the pointer through the X events of window's display (idempotent). False when
// window does not run on X11; the pointer is then always asked of the server.
bool StartX11Input(SDL_Window* window);

// True when X events wait to be handled: in Xlib's queue already, or readable on the connection
// (one zero-timeout poll). True as well when following never started (nothing can be known).
bool X11InputWaiting();

// True when an event went on to SDL's queue since the last call, or when following never started:
// a test that spares taking SDL's queue lock when nothing can be there. An event pushed by another
// thread while the queue is being emptied may be missed by it until the queue is next emptied.
bool SdlQueueMayHoldEvents();

// Forgets that the pointer is inside one of our windows (one was hidden or destroyed, so no
// leave event will come).
void ForgetPointerInside();

// Root-window coordinates of the pointer: the followed position when it is exact (after handling
// what waits on the connection), else the server's answer. False when neither is available.
bool PointerOnScreen(int* x, int* y);

}  // namespace platform::ui_internal
