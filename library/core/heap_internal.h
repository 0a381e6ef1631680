// Layout of the library heap's regions and blocks, shared by heap.cpp and the tests that walk a
// heap to check it. Not for other library code.
//
// A region starts with EslHeapRegion (56 bytes), then its blocks, then an 8-byte zero end mark.
// Each block has an 8-byte header: word 0 = payload bytes (low 28 bits) | flags, word 1 = offset
// within the region of the physically previous block's header (0, the region itself, for the
// first block). A free block keeps its free-list links, the header offsets of the previous and
// next free block (0 = none), in the last 8 bytes of its payload.
//
// Beside the region, first fit reads a compact copy of each region's free list (EslFreeIndex):
// walking a long list through block headers and links costs two cache misses per block.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "library/core/heap.h"

struct EslHeapControl;

// The free list of a region after its head (the first block), oldest link first: the list's
// order read backwards. The list links stay the layout's truth; this copy only speeds up search.
// Three arrays of `capacity` entries follow the header: header offsets, payload sizes and
// insertion stamps (rising, as entries are only ever appended). A listed block with a payload of
// 16 bytes or more also keeps its stamp in its first payload word, so its entry is found by
// binary search.
struct EslFreeIndex {
  std::uint32_t count;
  std::uint32_t capacity;  // enough for every free block the region can hold
  std::uint32_t summaryPosition;  // the region's entry in EslHeapControl::summary
  std::uint32_t nextStamp;
  std::uint32_t* Offsets() { return reinterpret_cast<std::uint32_t*>(this + 1); }
  const std::uint32_t* Offsets() const { return reinterpret_cast<const std::uint32_t*>(this + 1); }
  std::uint32_t* Payloads() { return Offsets() + capacity; }
  const std::uint32_t* Payloads() const { return Offsets() + capacity; }
  std::uint32_t* Stamps() { return Offsets() + 2 * std::size_t{capacity}; }
  const std::uint32_t* Stamps() const { return Offsets() + 2 * std::size_t{capacity}; }
};

struct EslHeapRegion {
  EslHeapRegion* next_region;
  EslHeapRegion* previous_region;
  std::uint32_t first_free;  // header offset of the first free-list block, 0 = empty list
  std::uint32_t free_bytes;  // payload bytes of the region's free blocks
  std::uint32_t growth;      // first region only: minimum size of regions added later
  std::uint32_t flags;       // kHeapZeroFill, kHeapNoLock
  EslHeapRegion* last_region;  // first region only
  std::uint32_t region_size;
  // No listed block can serve a request above this minus 8 (a block's payload; the head's less
  // 24). Lets first fit skip regions without searching them. Raised whenever a listed block
  // grows, made exact by a failed search.
  std::uint32_t largest_free_bound;
  union {
    EslHeapControl* control;  // first region: the heap's lock, region table, counts, free index
    EslFreeIndex* freeIndex;  // other regions (null for a large block's region)
  };
};
static_assert(sizeof(EslHeapRegion) == 56, "a region's payload must be its size - 72");

// First fit's view of a region: the largest request + 8 that its free_bytes and
// largest_free_bound allow (SummaryReach), so that regions that cannot serve a request are
// passed over with one compare, and copies of what a search of its free list starts from, so
// that a search goes from here straight to the index's sizes without first waiting for the
// region's header and then the index's.
struct EslRegionSummary {
  std::uint32_t reach;
  std::uint32_t count;        // the free index's count
  std::uint32_t headPayload;  // the payload of the region's first block
  std::uint32_t capacity;     // the free index's capacity
  EslHeapRegion* region;
  EslFreeIndex* index;
};

// An entry of the region cache: the address range of a region (the region starts at `start`),
// or 0, 0.
struct EslRegionSpan {
  std::uintptr_t start;
  std::uintptr_t end;
};

// The region cache maps the 64 KiB chunk of address space where a region starts, modulo its
// size, to that region; regions that share an entry, or start more than a chunk before the
// address, are found in the sorted table.
inline constexpr std::uint32_t kRegionCacheShift = 16;
inline constexpr std::uint32_t kRegionCacheSize = 256;

// What a heap keeps beside its first region: its lock, the table that maps an address to its
// region (and a cache in front of it), the count of blocks handed out, the first region's free
// index and the region summaries. Lives in pages of its own.
struct EslHeapControl {
  std::atomic<bool> locked{false};
  std::atomic<std::size_t> liveBlocks{0};
  EslRegionSpan regionCache[kRegionCacheSize] = {};
  EslHeapRegion** regions = nullptr;  // every region of the chain, sorted by address
  std::uint32_t regionCount = 0;
  std::uint32_t regionCapacity = 0;
  EslFreeIndex* firstIndex = nullptr;
  // The regions that keep a free list: the first, then the others oldest first, so that first
  // fit's chain order (first, newest, ..., oldest) reads entry 0 and then the rest backwards.
  EslRegionSummary* summary = nullptr;
  std::uint32_t summaryCount = 0;
  std::uint32_t summaryCapacity = 0;
};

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

// A region can serve `request` only when free_bytes >= request + 32 and largest_free_bound >=
// request + 8, that is when this is at least request + 8.
inline std::uint32_t SummaryReach(const EslHeapRegion* region) {
  const std::uint32_t fromFreeBytes = region->free_bytes > 24 ? region->free_bytes - 24 : 0;
  return fromFreeBytes < region->largest_free_bound ? fromFreeBytes : region->largest_free_bound;
}

// A listed block keeps its free-index stamp here when its payload has room beside the links.
inline constexpr std::uint32_t kStampMinPayloadBytes = 16;
inline std::uint32_t StampOffset(std::uint32_t header) { return header + kBlockHeaderBytes; }

// Offset of a block's free-list links: the last 8 bytes of its payload (previous, then next).
inline std::uint32_t LinkOffset(std::uint32_t header, std::uint32_t payloadBytes) {
  return header + payloadBytes;
}

}  // namespace esl::heap
