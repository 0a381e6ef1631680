// Zero-filled memory blocks for pictures, screen surfaces and loader buffers (calloc-like). These
// come from the C library rather than the library heap, because a picture may be larger than the
// heap's 256 MiB block limit. Any thread may call.
#pragma once

#include <cstddef>

// Largest block handed out: 1 GiB + 64 KiB, enough for the largest bitmap file the loaders accept
// (16384 x 16384 x 4 bytes plus headers and palette).
inline constexpr std::size_t kMaxZeroedBlockBytes = (std::size_t{1} << 30) + 0x10000;

// A block of `byteCount` zero bytes (0 gives a valid, empty block). Null when byteCount exceeds
// kMaxZeroedBlockBytes or memory ran out.
[[nodiscard]] void* AllocateZeroed(std::size_t byteCount);
// Releases a block from AllocateZeroed; ignores null.
void FreeZeroed(void* block);
// Blocks handed out and not yet released (for leak checks in tests).
[[nodiscard]] std::size_t ZeroedLiveBlockCount();
