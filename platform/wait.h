// Waiting for kernel objects in the manner of WaitForSingleObject / WaitForMultipleObjects.
// A `Waitable` is an event (platform/event.h) or a thread (platform/thread.h). Results are the
// Win32 values: WAIT_OBJECT_0 + i for the object that satisfied the wait, WAIT_TIMEOUT, or
// WAIT_FAILED for bad arguments.
//
// Satisfying a wait consumes the signal of an auto-reset event, so each Set releases exactly one
// waiter. Signals are handed over at the moment of Set, in the order the waiters arrived: a
// waiter released by Set keeps its release even if the event is reset at once. A wait for all
// objects takes them together or not at all.
//
// Any thread may wait and signal. Every handle passed to a wait must stay alive until that wait
// returns. Time limits are in milliseconds; INFINITE waits without limit, 0 only tests.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

inline constexpr std::uint32_t INFINITE = 0xFFFFFFFF;
inline constexpr std::uint32_t WAIT_OBJECT_0 = 0;
inline constexpr std::uint32_t WAIT_TIMEOUT = 258;
inline constexpr std::uint32_t WAIT_FAILED = 0xFFFFFFFF;
inline constexpr std::uint32_t MAXIMUM_WAIT_OBJECTS = 64;

namespace internal {
struct ObjectState;
}

// Base of every object a thread can wait for. Not copyable; owned by whoever created it.
class Waitable {
 public:
  Waitable(const Waitable&) = delete;
  Waitable& operator=(const Waitable&) = delete;
  virtual ~Waitable();

 protected:
  explicit Waitable(std::shared_ptr<internal::ObjectState> state);
  internal::ObjectState& State() const { return *state_; }

 private:
  friend internal::ObjectState* StateOf(const Waitable& handle);
  // Shared with a running thread, which signals it after its handle may already be gone.
  std::shared_ptr<internal::ObjectState> state_;
};

enum class WaitMode { Any, All };

// Waits until the object is signalled: WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED (null).
[[nodiscard]] std::uint32_t WaitForSingleObject(Waitable* handle, std::uint32_t timeoutMs);

// Waits for any one (the lowest signalled index wins) or for all of 1 … MAXIMUM_WAIT_OBJECTS
// handles. WAIT_FAILED for a count out of range, a null handle, or the same handle twice in a
// wait for all. A wait for all returns WAIT_OBJECT_0.
[[nodiscard]] std::uint32_t WaitForMultipleObjects(std::uint32_t count, Waitable* const* handles,
                                                   WaitMode mode, std::uint32_t timeoutMs);

}  // namespace platform
