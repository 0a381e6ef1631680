// What the processor offers, the calling thread's floating-point state and the system timer.
// Any thread may call.
#pragma once

#include <cstdint>

namespace platform {

struct ProcessorFeatures {
  bool mmx = false;  // MMX reported and a probe instruction gave the expected value
  bool sse = false;  // SSE reported and its floating-point and integer probes gave the expected values
};

// Reads the processor's identification leaves and runs the MMX/SSE probes only where the
// instruction sets are guaranteed to execute (x86-64), so detection never faults. On other
// processors, or compilers without the identification instruction, both stay false.
[[nodiscard]] ProcessorFeatures DetectProcessorFeatures();

// Resets the calling thread's x87 unit to its default state (all exceptions masked, round to
// nearest, extended precision); with `sse`, also sets the SSE rounding control to round-to-nearest.
// Elsewhere it sets the default rounding mode.
void ResetFloatingPointState(bool sse);

// Asks for a system timer resolution of `milliseconds`; 0 when granted. This system's sleeps and
// timers need no request, so it always grants.
[[nodiscard]] std::uint32_t RequestTimerResolution(std::uint32_t milliseconds);

}  // namespace platform
