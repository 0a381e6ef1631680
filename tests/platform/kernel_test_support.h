// Helpers for the kernel-layer tests: run a lambda on a platform::Thread, and poll a condition
// with a generous limit (the tests run under sanitizers on a busy two-core machine).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "platform/thread.h"

namespace kernel_test {

inline std::unique_ptr<platform::Thread> StartThread(
    std::function<std::uint32_t()> body,
    platform::ThreadPriority priority = platform::ThreadPriority::Normal) {
  auto* owned = new std::function<std::uint32_t()>(std::move(body));
  auto thread = platform::Thread::Start(
      [](void* parameter) -> std::uint32_t {
        std::unique_ptr<std::function<std::uint32_t()>> function(
            static_cast<std::function<std::uint32_t()>*>(parameter));
        return (*function)();
      },
      owned, priority);
  if (!thread) delete owned;
  return thread;
}

// True once `condition` holds; false if it still fails after `limit`.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline std::chrono::milliseconds ElapsedSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

// Limits generous enough for a loaded machine under sanitizers.
inline constexpr std::uint32_t kLongWaitMs = 10000;

}  // namespace kernel_test
