// Per-thread message queues in the manner of the Win32 thread message queue: any thread may post
// to any thread that has a queue; only the owning thread retrieves. A thread's queue is created
// on its first use (posting to a thread that never used one fails, as on Windows); a thread
// started with platform::Thread has one from its start. A queue ends with its thread.
//
// Retrieval order, as on Windows: posted messages in the order they were posted (across threads,
// in the order the posts happened), then the quit message of PostQuitMessage, then WM_TIMER.
//
// Window messages carry the window they are for; the window layer (platform/sdl) posts them
// with PostMessageToThread and dispatches them to its window procedures. Thread timers post
// WM_TIMER to the thread that set them, at their period.
#pragma once

#include <cstdint>

#include "platform/wait.h"

namespace platform {

using ThreadId = std::uint32_t;
using WParam = std::uintptr_t;
using LParam = std::intptr_t;

// Message numbers (the Win32 values).
inline constexpr std::uint32_t WM_NULL = 0x0000;
inline constexpr std::uint32_t WM_DESTROY = 0x0002;
inline constexpr std::uint32_t WM_MOVE = 0x0003;
inline constexpr std::uint32_t WM_ACTIVATE = 0x0006;
inline constexpr std::uint32_t WM_PAINT = 0x000F;
inline constexpr std::uint32_t WM_CLOSE = 0x0010;
inline constexpr std::uint32_t WM_QUIT = 0x0012;
inline constexpr std::uint32_t WM_NCACTIVATE = 0x0086;
inline constexpr std::uint32_t WM_NCMOUSEMOVE = 0x00A0;
inline constexpr std::uint32_t WM_NCLBUTTONDOWN = 0x00A1;
inline constexpr std::uint32_t WM_NCLBUTTONUP = 0x00A2;
inline constexpr std::uint32_t WM_KEYDOWN = 0x0100;
inline constexpr std::uint32_t WM_KEYUP = 0x0101;
inline constexpr std::uint32_t WM_CHAR = 0x0102;
inline constexpr std::uint32_t WM_TIMER = 0x0113;
inline constexpr std::uint32_t WM_MOUSEMOVE = 0x0200;
inline constexpr std::uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr std::uint32_t WM_LBUTTONUP = 0x0202;
inline constexpr std::uint32_t WM_LBUTTONDBLCLK = 0x0203;
inline constexpr std::uint32_t WM_RBUTTONDOWN = 0x0204;
inline constexpr std::uint32_t WM_RBUTTONUP = 0x0205;
inline constexpr std::uint32_t WM_USER = 0x0400;

// Virtual-key codes used by the launcher.
inline constexpr WParam VK_RETURN = 0x0D;
inline constexpr WParam VK_ESCAPE = 0x1B;
inline constexpr WParam VK_SPACE = 0x20;

struct Message {
  void* window = nullptr;  // the window the message is for; null for thread messages
  std::uint32_t message = WM_NULL;
  WParam wParam = 0;
  LParam lParam = 0;
  std::uint32_t time = 0;  // tick count (GetTickCount) when it was posted
};

// Something that feeds window-system input into the calling thread's queue (the window layer).
// Poll moves whatever is pending into the queue without blocking; it runs on the owning thread
// at the start of every PeekMessage, GetMessage and MsgWaitForMultipleObjects.
class InputSource {
 public:
  virtual ~InputSource() = default;
  virtual void Poll() = 0;
};

ThreadId CurrentThreadId();

// Installs (or with null removes) the calling thread's input source. Not owned.
void SetThreadInputSource(InputSource* source);

// Posts to the given thread's queue; `time` is set to the tick count of the post. False when that
// thread has no queue, or when it already holds kPostedMessageLimit messages (as on Windows).
inline constexpr std::uint32_t kPostedMessageLimit = 10000;
bool PostMessageToThread(ThreadId thread, const Message& message);
bool PostThreadMessage(ThreadId thread, std::uint32_t message, WParam wParam, LParam lParam);
// Posts WM_QUIT with the exit code to the calling thread.
void PostQuitMessage(int exitCode);

enum class PeekRemove { No, Yes };
// Takes (or only looks at) the oldest message without waiting. False when the queue is empty.
bool PeekMessage(Message* message, PeekRemove remove);
// Waits for a message and takes it. False when it is WM_QUIT, true otherwise. While it waits
// it polls the thread's input source every few milliseconds.
bool GetMessage(Message* message);
// Time of the last message retrieved by GetMessage or a removing PeekMessage on this thread.
std::uint32_t GetMessageTime();

// Thread timers: WM_TIMER (wParam = the timer's id) to the calling thread every periodMs.
// Returns the id (non-zero), or 0 on failure. KillTimer stops it; false for an unknown id or a
// timer of another thread. Periods below 10 ms count as 10 ms (the Windows minimum). A timer
// that comes due again before its WM_TIMER was taken does not queue a second one; it keeps its
// phase (due times stay whole periods apart).
std::uintptr_t SetTimer(std::uint32_t periodMs);
bool KillTimer(std::uintptr_t id);

// Waits for any of 0 … MAXIMUM_WAIT_OBJECTS − 1 handles (platform/wait.h) or for input in the
// calling thread's queue: WAIT_OBJECT_0 + i for a signalled handle (handles win over input),
// WAIT_OBJECT_0 + count when a message can be retrieved (posted, quit or a due timer),
// WAIT_TIMEOUT, or WAIT_FAILED for bad arguments. Unlike Windows it also wakes for messages that
// were already waiting before the call, so a message seen but not removed by PeekMessage cannot
// be slept over. Polls the thread's input source as GetMessage does.
[[nodiscard]] std::uint32_t MsgWaitForMultipleObjects(std::uint32_t count, Waitable* const* handles,
                                                      std::uint32_t timeoutMs);

}  // namespace platform
