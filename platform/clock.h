// Millisecond clocks and sleeping in the manner of the Win32 kernel and multimedia timer.
// Both counts are 32-bit milliseconds of one monotonic clock (never set back by clock changes)
// and wrap around after about 49.7 days, so callers measure intervals by unsigned subtraction:
// `std::uint32_t elapsed = TimeGetTime() - start;` stays right across the wrap.
// Any thread may call.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds of the monotonic clock, truncated to 32 bits (GetTickCount).
std::uint32_t GetTickCount();
// The same count at 1 ms resolution (timeGetTime); here both read the same clock.
std::uint32_t TimeGetTime();

// Suspends the calling thread for at least the given milliseconds; 0 only yields the processor.
// 0xFFFFFFFF (INFINITE) never returns.
void Sleep(std::uint32_t milliseconds);

// Adds a fixed offset to both counts. Meant for tests that need the count to wrap soon: set it
// before other threads read the clock, since the counts jump when it changes.
void SetTickBias(std::uint32_t biasMs);

}  // namespace platform
