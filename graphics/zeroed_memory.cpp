/*
 * Hands out zero-filled C-library blocks up to kMaxZeroedBlockBytes and keeps a relaxed atomic
 * count of the blocks still live.
 */
#include "graphics/zeroed_memory.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<std::size_t> liveBlocks{0};
}  // namespace

void* AllocateZeroed(std::size_t byteCount) {
  if (byteCount > kMaxZeroedBlockBytes) return nullptr;
  // A zero-byte request asks calloc for one byte, so success always yields a non-null block.
  void* block = std::calloc(1, byteCount == 0 ? 1 : byteCount);
  if (block) liveBlocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void FreeZeroed(void* block) {
  if (!block) return;
  liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(block);
}

std::size_t ZeroedLiveBlockCount() { return liveBlocks.load(std::memory_order_relaxed); }
