// Layout of the library heap's regions and blocks, shared by heap.cpp and the tests that walk a
// heap to check it. Not for other library code.
//
// A region starts with EslHeapRegion (56 bytes), then its blocks, then an 8-byte zero end mark.
// Each block has an 8-byte header: word 0 = payload bytes (low 28 bits) | flags, word 1 = offset
// within the region of the physically previous block's header (0, the region itself, for the
// first block). A free block keeps its free-list links, the header offsets of the previous and
// next free block (0 = none), in the last 8 bytes of its payload.
#pragma once

#include <cstdint>
#include <cstring>

#include "library/core/heap.h"

struct EslHeapControl;

struct EslHeapRegion {
  EslHeapRegion* next_region;
  EslHeapRegion* previous_region;
  std::uint32_t first_free;  // header offset of the first free-list block, 0 = empty list
  std::uint32_t free_bytes;  // payload bytes of the region's free blocks
  std::uint32_t growth;      // first region only: minimum size of regions added later
  std::uint32_t flags;       // kHeapZeroFill, kHeapNoLock
  EslHeapRegion* last_region;  // first region only
  std::uint32_t region_size;
  // No block on the free list has a larger payload; lets first fit skip regions without
  // walking their lists. Raised whenever a listed block grows, made exact by a failed walk.
  std::uint32_t largest_free_bound;
  // First region only: the heap's lock, region table and live-block count.
  EslHeapControl* lock;
};
static_assert(sizeof(EslHeapRegion) == 56, "a region's payload must be its size - 72");

namespace esl::heap {

inline constexpr std::uint32_t kBlockFree = 0x80000000;
inline constexpr std::uint32_t kBlockLast = 0x40000000;
inline constexpr std::uint32_t kBlockFirst = 0x20000000;
inline constexpr std::uint32_t kBlockValid = 0x10000000;
inline constexpr std::uint32_t kBlockSizeMask = 0x0FFFFFFF;

inline constexpr std::uint32_t kBlockHeaderBytes = 8;
inline constexpr std::uint32_t kEndMarkBytes = 8;
inline constexpr std::uint32_t kFirstBlockOffset = sizeof(EslHeapRegion);
inline constexpr std::uint32_t kRegionOverheadBytes = 72;  // region header, first block header, end mark
inline constexpr std::uint32_t kPageBytes = 4096;
inline constexpr std::uint32_t kDefaultRegionBytes = 0x10000;
inline constexpr std::uint32_t kDefaultGrowthBytes = 0x10000;
// The largest payload a block header can describe, and so the largest request.
inline constexpr std::uint32_t kMaxBlockBytes = 0x0FFFFFF8;
// The largest region whose single free block a header can describe.
inline constexpr std::uint32_t kMaxRegionBytes = 0x10000000;

static_assert(kFirstBlockOffset + kBlockHeaderBytes + kEndMarkBytes == kRegionOverheadBytes);

inline std::uint32_t Load32(const EslHeapRegion* region, std::uint32_t offset) {
  std::uint32_t value;
  std::memcpy(&value, reinterpret_cast<const unsigned char*>(region) + offset, sizeof value);
  return value;
}

inline void Store32(EslHeapRegion* region, std::uint32_t offset, std::uint32_t value) {
  std::memcpy(reinterpret_cast<unsigned char*>(region) + offset, &value, sizeof value);
}

inline std::uint32_t PayloadBytes(std::uint32_t word) { return word & kBlockSizeMask; }

// Offset of a block's free-list links: the last 8 bytes of its payload (previous, then next).
inline std::uint32_t LinkOffset(std::uint32_t header, std::uint32_t payloadBytes) {
  return header + payloadBytes;
}

}  // namespace esl::heap
