/*
 * Both counts come from steady_clock milliseconds, truncated to 32 bits and shifted by one shared
 * test bias, so they wrap together; Sleep treats 0 as a yield and 0xFFFFFFFF as forever.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {
namespace {

// The bias is added with unsigned wrap: a count of 4294967000 with a bias of 1000 reads as 704.
std::atomic<std::uint32_t> tickBias{0};

std::uint32_t MonotonicMilliseconds() {
  const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart);
  // Truncation to 32 bits is the wrap-around callers expect.
  return static_cast<std::uint32_t>(milliseconds.count()) +
         tickBias.load(std::memory_order_relaxed);
}

}  // namespace

std::uint32_t GetTickCount() { return MonotonicMilliseconds(); }

std::uint32_t TimeGetTime() { return MonotonicMilliseconds(); }

void Sleep(std::uint32_t milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  // Sleeps a day at a time in an endless loop, so this call never returns.
  if (milliseconds == 0xFFFFFFFF) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void SetTickBias(std::uint32_t biasMs) { tickBias.store(biasMs, std::memory_order_relaxed); }

}  // namespace platform
