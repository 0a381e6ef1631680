// Committed read-write memory straight from the system's virtual-memory allocator, for the
// library heap's regions. Any thread may call.
#pragma once

#include <cstddef>

namespace platform {

// Reserves and commits `byteCount` bytes (rounded up to whole pages), zero-filled, page-aligned
// (at least 4096). Null when `byteCount` is 0 or the system refuses.
[[nodiscard]] void* ReserveMemory(std::size_t byteCount);

// Gives back a block of ReserveMemory; `byteCount` is the count passed there. Null is ignored.
void ReleaseMemory(void* address, std::size_t byteCount);

// Announces that the `byteCount` bytes at `address` (memory of ReserveMemory, or any private
// read-write memory) are about to be written whole: their pages are backed now, in one call,
// instead of one fault per page on first touch. Best effort: where the system cannot, nothing
// happens and the pages fault in as they are written. Contents are unchanged.
void PopulateForWriting(void* address, std::size_t byteCount);

// Diagnostics for benchmarks: bytes the C allocator has handed out and not taken back (every
// thread's arena; 0 where the system cannot tell), and the stack a new thread reserves.
std::size_t MallocBytesInUse();
std::size_t ThreadStackReserveBytes();

}  // namespace platform
