// The library's private heap: a chain of regions reserved from virtual memory, small blocks carved
// by first fit, large blocks in regions of their own. Every library object, string, array and
// buffer comes from here (the global heap unless a heap is named).
//
// The layout is fixed by its 32-bit design: 8-byte block headers (size in the low 28 bits, flags
// above), a region header such that a new region's payload is its size - 72, free-list links in
// the last 8 bytes of a free payload. Addresses stored in headers and links are 32-bit
// offsets within their region, so the layout is the same on 64-bit systems.
//
// Threads: every function may be called from any thread; a heap created without kHeapNoLock
// serialises its operations with its own lock, which it skips while the process has no other
// thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct EslHeapRegion;
using ESLHeap = EslHeapRegion*;

inline constexpr std::uint32_t kHeapZeroFill = 0x01;  // zero every allocation
inline constexpr std::uint32_t kHeapNoLock = 0x02;    // the caller serialises

// initialSize is rounded up to 4096 (0 gives 0x10000); growth 0 gives 0x10000. Requests of
// growth / 2 bytes or more get regions of their own. Null when the first region or the growth
// exceeds 256 MiB (a block header could not describe it) or without memory.
ESLHeap eslHeapCreate(std::uint32_t initialSize, std::uint32_t growth, std::uint32_t flags);
// Releases every region. Null, or the global heap by name, destroys the global heap, which the
// next use makes afresh. Every pointer into the heap becomes invalid.
void eslHeapDestroy(ESLHeap heap);
// Null heap = the global heap. The payload is 8-byte aligned and its size rounded up to 8 (0 gives
// 8). The low 8 bits of `flags` join the heap's flags for this call. Null on failure: more than
// 0x0FFFFFF8 bytes (reported through the debug trace) or no memory.
void* eslHeapAllocate(ESLHeap heap, std::size_t size, std::uint32_t flags);
// Ignores null and misaligned pointers, pointers outside the heap and blocks that are not live
// (a second free changes nothing). Returns 0.
int eslHeapFree(ESLHeap heap, void* pointer);
// Null pointer: as allocate. Keeps the bytes up to the smaller of the two sizes; bytes given up
// or added read 0xCC (0 with kHeapZeroFill). Null for an invalid pointer or on failure, which
// leaves the block as it was.
void* eslHeapReallocate(ESLHeap heap, void* pointer, std::size_t size, std::uint32_t flags);
// The global heap, made on first use (null only without memory).
ESLHeap eslGetGlobalHeap();
void eslFreeGlobalHeap();

// Diagnostics for tests: blocks handed out and not freed on the given heap (null = global).
std::size_t eslHeapLiveBlockCount(ESLHeap heap);
// Payload bytes of the blocks handed out and not freed (as rounded, a large block's whole
// payload), and the bytes of the regions that hold them; walks the heap under its lock.
struct EslHeapUsage {
  std::size_t liveBytes = 0;
  std::size_t regionBytes = 0;
};
EslHeapUsage eslHeapUsage(ESLHeap heap);
