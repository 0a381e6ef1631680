// Threads in the manner of CreateThread: a start function with one parameter that returns a
// 32-bit exit code. The Thread object is the handle: wait for the end with platform/wait.h
// (signalled once the start function has returned), then read ExitCode.
//
// Destroying the handle does not stop the thread: it runs on and ends on its own (as after
// CloseHandle). A started thread has its message queue (platform/message_queue.h) from the
// start, so messages posted to Id() right after Start are kept; the queue goes away when the
// start function returns.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/wait.h"

namespace platform {

// The same declarations as in platform/message_queue.h, so that either header stands alone.
using ThreadId = std::uint32_t;
ThreadId CurrentThreadId();

using ThreadStart = std::uint32_t (*)(void* parameter);

// The Win32 priority levels (THREAD_PRIORITY_…).
enum class ThreadPriority : int {
  Idle = -15,
  Lowest = -2,
  BelowNormal = -1,
  Normal = 0,
  AboveNormal = 1,
  Highest = 2,
  TimeCritical = 15,
};

inline constexpr std::uint32_t STILL_ACTIVE = 259;

namespace internal {
struct ThreadState;
}

class Thread final : public Waitable {
 public:
  // Starts `start(parameter)` on a new thread at the given priority (a request: where the
  // system refuses it the thread still starts, at normal priority). Null when no thread could
  // be made. Any thread may call.
  [[nodiscard]] static std::unique_ptr<Thread> Start(
      ThreadStart start, void* parameter, ThreadPriority priority = ThreadPriority::Normal);

  // Any thread may call these.
  ThreadId Id() const { return id_; }
  // The start function's result once the thread has ended; STILL_ACTIVE before.
  std::uint32_t ExitCode() const;

 private:
  Thread(std::shared_ptr<internal::ThreadState> state, ThreadId id);

  ThreadId id_;
};

// Asks for a priority for the calling thread. True when the system applied it; false leaves the
// priority as it was (unprivileged processes may lower their priority but not raise it).
bool SetCurrentThreadPriority(ThreadPriority priority);

// True when the calling thread is the process's only thread: no other thread can then take a
// lock, so a caller may skip it. Only the calling thread can end this (by starting another), so
// the answer holds until it does. False where the system does not say.
bool ProcessIsSingleThreaded();

}  // namespace platform
