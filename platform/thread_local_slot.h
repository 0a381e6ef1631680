// Thread-local slots: a process-wide index under which every thread keeps its own pointer.
// A new slot reads null in every thread, including slots that reuse a freed index. Any thread
// may call; freeing a slot does not touch the values the threads stored (their owners free them).
#pragma once

#include <cstdint>

namespace platform {

inline constexpr std::int32_t kNoThreadLocalSlot = -1;

// A new slot, or kNoThreadLocalSlot when the system has none left.
[[nodiscard]] std::int32_t AllocateThreadLocalSlot();
// Frees a slot; kNoThreadLocalSlot is ignored.
void FreeThreadLocalSlot(std::int32_t slot);
// The calling thread's value in `slot`: null when never set or the slot is invalid.
[[nodiscard]] void* GetThreadLocalValue(std::int32_t slot);
// Stores the calling thread's value. False for an invalid slot or when the system refuses.
bool SetThreadLocalValue(std::int32_t slot, void* value);

}  // namespace platform
