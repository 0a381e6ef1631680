// The region heap. Sections: free indexes, control block and lock, region table, regions, free
// lists, first fit and carving, free, reallocate, the exported functions.
#include "library/core/heap.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "library/core/heap_internal.h"
#include "library/core/system_texts.h"
#include "platform/debug_trace.h"
#include "platform/thread.h"
#include "platform/virtual_memory.h"

using namespace esl::heap;

namespace {

constexpr std::uint32_t kCallFlagMask = 0xFF;
// A carve from a free block must leave it this much more than the request (first blocks always).
constexpr std::uint32_t kSplitSpareBytes = 32;
// A whole non-first free block is taken when its payload is at least the request plus this.
constexpr std::uint32_t kWholeSpareBytes = 8;
constexpr std::uint32_t kLargeRegionExtraBytes = 112;
constexpr std::uint32_t kNormalRegionExtraBytes = 68;
constexpr std::uint32_t kLargeBlockReserveBytes = 32;
constexpr unsigned char kFillByte = 0xCC;
// Spins this many times on a held lock before yielding the processor: heap operations hold it
// for well under a microsecond.
constexpr int kLockSpinCount = 64;

std::atomic<EslHeapRegion*> globalHeap{nullptr};

// ---- Free indexes ----

std::size_t FreeIndexBytes(std::uint32_t capacity) {
  return sizeof(EslFreeIndex) + std::size_t{capacity} * 3 * sizeof(std::uint32_t);
}

// Room for every free block a region can hold: each listed block (16 bytes at least) follows an
// allocated one (16 bytes at least), so there are fewer than size / 32 + 1. Untouched pages of
// the reservation cost no memory.
std::uint32_t FreeIndexCapacity(std::uint32_t regionBytes) { return regionBytes / 32 + 1; }

// Searches go four entries at a time with branch-free compares, newest (highest) first (FindFit
// eight at a time with SSE2 where it can).
// Tried 4, 8 and 16 on the benchmark's workload (instructions and mispredicted branches under
// callgrind, 8192 slots): 8 and 4 run the same instructions, 4 mispredicts 5% fewer branches
// overall (a fit is found nearer the group's start); 16 runs 4% more instructions.
constexpr std::uint32_t kScanStep = 4;

void WriteStamp(EslHeapRegion* region, std::uint32_t block, std::uint32_t payload, std::uint32_t stamp) {
  if (payload >= kStampMinPayloadBytes) Store32(region, StampOffset(block), stamp);
}

// Position of a listed block's entry (count if absent): by its stamp where it has one, else by
// a scan of the offsets.
// Tried: halving only down to a window of 32 stamps, then counting the stamps below the block's
// in it (loads that overlap instead of a chain): 8% more instructions and 2% more first-level
// misses overall under callgrind, and no faster.
std::uint32_t IndexFind(const EslHeapRegion* region, const EslFreeIndex* index, std::uint32_t block) {
  const std::uint32_t* offsets = index->Offsets();
  if (PayloadBytes(Load32(region, block)) >= kStampMinPayloadBytes) {
    // Branch-free halving over the rising stamps (the last one not above the block's).
    const std::uint32_t stamp = Load32(region, StampOffset(block));
    const std::uint32_t* base = index->Stamps();
    std::uint32_t length = index->count;
    if (length > 0) {
      while (length > 1) {
        const std::uint32_t half = length / 2;
        base = base[half] <= stamp ? base + half : base;
        length -= half;
      }
      const auto position = static_cast<std::uint32_t>(base - index->Stamps());
      if (offsets[position] == block) return position;
    }
  }
  std::uint32_t position = index->count;
  while (position >= kScanStep) {
    position -= kScanStep;
    const std::uint32_t* group = offsets + position;
    bool any = false;
    for (std::uint32_t i = 0; i < kScanStep; ++i) any |= group[i] == block;
    if (!any) continue;
    for (std::uint32_t i = kScanStep; i-- > 0;) {
      if (group[i] == block) return position + i;
    }
  }
  while (position-- > 0) {
    if (offsets[position] == block) return position;
  }
  return index->count;
}

// Numbers the entries afresh when the stamps run out (after four billion frees in one region).
void RenumberStamps(EslHeapRegion* region, EslFreeIndex* index) {
  for (std::uint32_t i = 0; i < index->count; ++i) {
    index->Stamps()[i] = i;
    WriteStamp(region, index->Offsets()[i], index->Payloads()[i], i);
  }
  index->nextStamp = index->count;
}

void IndexAppend(EslHeapRegion* region, EslFreeIndex* index, std::uint32_t block, std::uint32_t payload) {
  if (index->nextStamp == ~std::uint32_t{0}) RenumberStamps(region, index);
  const std::uint32_t stamp = index->nextStamp++;
  index->Offsets()[index->count] = block;
  index->Payloads()[index->count] = payload;
  index->Stamps()[index->count] = stamp;
  ++index->count;
  WriteStamp(region, block, payload, stamp);
}

// Tried: one loop over the three arrays (4% more instructions overall, not vectorised) and
// copies eight entries at a time: both run more instructions than the three library calls.
void IndexRemove(EslFreeIndex* index, std::uint32_t position) {
  const std::size_t moved = (index->count - position - 1) * sizeof(std::uint32_t);
  std::memmove(index->Offsets() + position, index->Offsets() + position + 1, moved);
  std::memmove(index->Payloads() + position, index->Payloads() + position + 1, moved);
  std::memmove(index->Stamps() + position, index->Stamps() + position + 1, moved);
  --index->count;
}

// ---- Control block and lock ----

EslHeapControl* NewControl() {
  void* memory = platform::ReserveMemory(sizeof(EslHeapControl));
  return memory ? new (memory) EslHeapControl : nullptr;
}

void DeleteControl(EslHeapControl* control) {
  if (!control) return;
  platform::ReleaseMemory(control->regions, control->regionCapacity * sizeof(EslHeapRegion*));
  platform::ReleaseMemory(control->summary, control->summaryCapacity * sizeof(EslRegionSummary));
  control->~EslHeapControl();
  platform::ReleaseMemory(control, sizeof(EslHeapControl));
}

void Lock(EslHeapControl& control) {
  while (control.locked.exchange(true, std::memory_order_acquire)) {
    int spins = 0;
    while (control.locked.load(std::memory_order_relaxed)) {
      if (++spins > kLockSpinCount) std::this_thread::yield();
    }
  }
}

void Unlock(EslHeapControl& control) { control.locked.store(false, std::memory_order_release); }

// Holds a heap's lock for one call unless the call's flags say the caller serialises, or the
// process has no other thread to serialise with (as the C library's allocator does): the lock's
// atomic exchange was about 7% of a call on the mixed benchmark.
class HeapGuard {
 public:
  HeapGuard(EslHeapRegion* heap, std::uint32_t callFlags)
      : control_((callFlags & kHeapNoLock) || platform::ProcessIsSingleThreaded() ? nullptr
                                                                                  : heap->control) {
    if (control_) Lock(*control_);
  }
  ~HeapGuard() {
    if (control_) Unlock(*control_);
  }
  HeapGuard(const HeapGuard&) = delete;
  HeapGuard& operator=(const HeapGuard&) = delete;

 private:
  EslHeapControl* control_;
};

void CountBlock(EslHeapRegion* heap, std::ptrdiff_t change) {
  // Changed only under the heap's lock; atomic so that other threads may read it.
  auto& live = heap->control->liveBlocks;
  live.store(live.load(std::memory_order_relaxed) + change, std::memory_order_relaxed);
}

// ---- Region table ----

std::uintptr_t Address(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

// Branch-free halving: the probes depend on the freed address, which no predictor can guess.
EslHeapRegion** TableUpperBound(const EslHeapControl& control, std::uintptr_t address) {
  EslHeapRegion** base = control.regions;
  std::uint32_t length = control.regionCount;
  if (length == 0) return base;
  while (length > 1) {
    const std::uint32_t half = length / 2;
    base = Address(base[half]) <= address ? base + half : base;
    length -= half;
  }
  return base + (Address(*base) <= address);
}

EslRegionSpan& CacheEntry(EslHeapControl& control, std::uintptr_t start) {
  return control.regionCache[(start >> kRegionCacheShift) % kRegionCacheSize];
}

void CacheRegion(EslHeapControl& control, EslHeapRegion* region) {
  CacheEntry(control, Address(region)) = {Address(region), Address(region) + region->region_size};
}

bool TableInsert(EslHeapControl& control, EslHeapRegion* region) {
  if (control.regionCount == control.regionCapacity) {
    const std::uint32_t capacity = std::max<std::uint32_t>(
        control.regionCapacity * 2, kPageBytes / sizeof(EslHeapRegion*));
    auto** grown = static_cast<EslHeapRegion**>(
        platform::ReserveMemory(capacity * sizeof(EslHeapRegion*)));
    if (!grown) return false;
    if (control.regionCount) {
      std::memcpy(grown, control.regions, control.regionCount * sizeof(EslHeapRegion*));
    }
    platform::ReleaseMemory(control.regions, control.regionCapacity * sizeof(EslHeapRegion*));
    control.regions = grown;
    control.regionCapacity = capacity;
  }
  EslHeapRegion** position = TableUpperBound(control, Address(region));
  std::memmove(position + 1, position,
               (control.regions + control.regionCount - position) * sizeof(EslHeapRegion*));
  *position = region;
  ++control.regionCount;
  CacheRegion(control, region);
  return true;
}

void TableRemove(EslHeapControl& control, EslHeapRegion* region) {
  EslRegionSpan& cached = CacheEntry(control, Address(region));
  if (cached.start == Address(region)) cached = {0, 0};
  EslHeapRegion** position = TableUpperBound(control, Address(region));
  if (position == control.regions || position[-1] != region) return;
  --position;
  std::memmove(position, position + 1,
               (control.regions + control.regionCount - position - 1) * sizeof(EslHeapRegion*));
  --control.regionCount;
}

// The region whose address range holds `address`, or null. A region of the usual sizes starts in
// the address's chunk or the one before, so the cache answers most lookups with two independent
// loads instead of a chain of dependent ones; what it misses, the table finds and the cache
// learns. Tried: the free index and the region's size in the cache entry too, so that a free
// reads neither from the region's header first: fewer misses, yet 8-10% slower.
EslHeapRegion* TableFind(EslHeapControl& control, std::uintptr_t address) {
  const std::uintptr_t chunk = address >> kRegionCacheShift;
  const EslRegionSpan here = control.regionCache[chunk % kRegionCacheSize];
  const EslRegionSpan before = control.regionCache[(chunk - 1) % kRegionCacheSize];
  // Which of the two holds the address is a coin toss: chosen with a mask, not a branch, and
  // the chosen one checked.
  const std::uintptr_t hereMask =
      std::uintptr_t{0} - std::uintptr_t{address - here.start < here.end - here.start};
  const std::uintptr_t start = (here.start & hereMask) | (before.start & ~hereMask);
  const std::uintptr_t end = (here.end & hereMask) | (before.end & ~hereMask);
  if (address - start < end - start) return reinterpret_cast<EslHeapRegion*>(start);
  EslHeapRegion** position = TableUpperBound(control, address);
  if (position == control.regions) return nullptr;
  EslHeapRegion* region = position[-1];
  if (address - Address(region) >= region->region_size) return nullptr;
  CacheRegion(control, region);
  return region;
}

// ---- Region summaries ----

// Makes room for one more summary, so that adding it later cannot fail.
bool SummaryReserve(EslHeapControl& control) {
  if (control.summaryCount < control.summaryCapacity) return true;
  const std::uint32_t capacity = std::max<std::uint32_t>(
      control.summaryCapacity * 2, kPageBytes / sizeof(EslRegionSummary));
  auto* grown = static_cast<EslRegionSummary*>(platform::ReserveMemory(capacity * sizeof(EslRegionSummary)));
  if (!grown) return false;
  if (control.summaryCount) {
    std::memcpy(grown, control.summary, control.summaryCount * sizeof(EslRegionSummary));
  }
  platform::ReleaseMemory(control.summary, control.summaryCapacity * sizeof(EslRegionSummary));
  control.summary = grown;
  control.summaryCapacity = capacity;
  return true;
}

// Adds a region with a free list as the newest; room was reserved.
void SummaryAppend(EslHeapControl& control, EslHeapRegion* region, EslFreeIndex* index) {
  index->summaryPosition = control.summaryCount;
  control.summary[control.summaryCount++] = {
      SummaryReach(region), index->count, PayloadBytes(Load32(region, kFirstBlockOffset)),
      index->capacity,      region,       index};
}

void SummaryRemove(EslHeapControl& control, const EslFreeIndex* index) {
  const std::uint32_t position = index->summaryPosition;
  std::memmove(control.summary + position, control.summary + position + 1,
               (control.summaryCount - position - 1) * sizeof(EslRegionSummary));
  --control.summaryCount;
  // Entry 0 is the first region, never removed; the others find their index in the header.
  for (std::uint32_t i = position; i < control.summaryCount; ++i) {
    control.summary[i].region->freeIndex->summaryPosition = i;
  }
}

// ---- Regions ----

std::uint64_t RoundUpToPage(std::uint64_t bytes) {
  return (bytes + kPageBytes - 1) & ~std::uint64_t{kPageBytes - 1};
}

// A region's reservation: the region, then, for a region that keeps a free list, its index.
std::size_t ReservationBytes(std::uint32_t regionBytes, bool withIndex) {
  return regionBytes + (withIndex ? FreeIndexBytes(FreeIndexCapacity(regionBytes)) : 0);
}

// A region with its end mark written; `index` (when asked for) receives its empty free index.
EslHeapRegion* NewRegion(std::uint32_t regionBytes, EslFreeIndex** index) {
  auto* memory = static_cast<unsigned char*>(platform::ReserveMemory(ReservationBytes(regionBytes, index != nullptr)));
  if (!memory) return nullptr;
  auto* region = new (memory) EslHeapRegion{};
  region->freeIndex = nullptr;
  region->region_size = regionBytes;
  Store32(region, regionBytes - kEndMarkBytes, 0);
  Store32(region, regionBytes - kEndMarkBytes + 4, 0);
  if (index) {
    *index = new (memory + regionBytes) EslFreeIndex{};
    (*index)->capacity = FreeIndexCapacity(regionBytes);
  }
  return region;
}

void ReleaseRegionMemory(EslHeapRegion* region, bool withIndex) {
  const std::size_t bytes = ReservationBytes(region->region_size, withIndex);
  region->~EslHeapRegion();
  platform::ReleaseMemory(region, bytes);
}

// Gives an added region (not the first) back.
void ReleaseRegion(EslHeapRegion* region) { ReleaseRegionMemory(region, region->freeIndex != nullptr); }

void ReleaseFirstRegion(EslHeapRegion* heap) { ReleaseRegionMemory(heap, true); }

// ---- Free lists ----
// Every change to a region's free list goes through these, which keep the links in the blocks
// and the region's free index in step.

// A region and its free index (null for a large block's region, which keeps no list).
struct Area {
  EslHeapRegion* region;
  EslFreeIndex* index;
};

Area AreaOf(EslHeapRegion* heap, EslHeapRegion* region) {
  return {region, region == heap ? heap->control->firstIndex : region->freeIndex};
}

std::uint32_t BlockPayload(const EslHeapRegion* region, std::uint32_t block) {
  return PayloadBytes(Load32(region, block));
}

// Brings a region's summary up to date after its free list, free_bytes or largest_free_bound
// changed.
void Publish(EslHeapRegion* heap, Area area) {
  if (!area.index) return;
  EslRegionSummary& summary = heap->control->summary[area.index->summaryPosition];
  summary.reach = SummaryReach(area.region);
  summary.count = area.index->count;
  summary.headPayload = BlockPayload(area.region, kFirstBlockOffset);
}

void SetLinks(EslHeapRegion* region, std::uint32_t block, std::uint32_t payload,
              std::uint32_t previous, std::uint32_t next) {
  Store32(region, LinkOffset(block, payload), previous);
  Store32(region, LinkOffset(block, payload) + 4, next);
}

// The list is the head, then the index's entries newest first, so a listed block's neighbours
// and their sizes are read from the index instead of from their headers and links, which are
// seldom in cache. These give the list neighbour before and after the entry at `position`.
struct ListNeighbour {
  std::uint32_t block;  // 0 = none
  std::uint32_t payload;
};

ListNeighbour NeighbourBefore(Area area, std::uint32_t position) {
  if (position + 1 < area.index->count) {
    return {area.index->Offsets()[position + 1], area.index->Payloads()[position + 1]};
  }
  return {kFirstBlockOffset, BlockPayload(area.region, kFirstBlockOffset)};
}

ListNeighbour NeighbourAfter(Area area, std::uint32_t position) {
  if (position == 0) return {0, 0};
  return {area.index->Offsets()[position - 1], area.index->Payloads()[position - 1]};
}

// Takes a listed block (not the head) out of the list; `position` is its index entry.
void UnlinkAt(Area area, std::uint32_t position) {
  const ListNeighbour previous = NeighbourBefore(area, position);
  const ListNeighbour next = NeighbourAfter(area, position);
  Store32(area.region, LinkOffset(previous.block, previous.payload) + 4, next.block);
  if (next.block) Store32(area.region, LinkOffset(next.block, next.payload), previous.block);
  IndexRemove(area.index, position);
}

void Unlink(Area area, std::uint32_t block) {
  UnlinkAt(area, IndexFind(area.region, area.index, block));
}

// Links a newly free block directly after the list's head, the region's first block.
void LinkAfterHead(Area area, std::uint32_t block, std::uint32_t payload) {
  EslHeapRegion* region = area.region;
  const ListNeighbour head{kFirstBlockOffset, BlockPayload(region, kFirstBlockOffset)};
  const ListNeighbour afterHead = NeighbourAfter(area, area.index->count);
  SetLinks(region, block, payload, head.block, afterHead.block);
  Store32(region, LinkOffset(head.block, head.payload) + 4, block);
  if (afterHead.block) Store32(region, LinkOffset(afterHead.block, afterHead.payload), block);
  IndexAppend(region, area.index, block, payload);
}

// Rewrites the header word of a listed block whose payload changes, moving its links to the new
// end of the payload.
void ResizeListed(Area area, std::uint32_t block, std::uint32_t newWord, std::uint32_t position) {
  EslHeapRegion* region = area.region;
  const std::uint32_t payload = BlockPayload(region, block);
  const std::uint32_t previous = Load32(region, LinkOffset(block, payload));
  const std::uint32_t next = Load32(region, LinkOffset(block, payload) + 4);
  Store32(region, block, newWord);
  SetLinks(region, block, PayloadBytes(newWord), previous, next);
  if (block != kFirstBlockOffset) {
    area.index->Payloads()[position] = PayloadBytes(newWord);
    // A block that already had room for its stamp still carries it: the header stays put.
    if (payload < kStampMinPayloadBytes) {
      WriteStamp(region, block, PayloadBytes(newWord), area.index->Stamps()[position]);
    }
  }
}

// What a listed block can serve, in the terms of largest_free_bound: the head keeps 24 more
// spare bytes than other blocks.
std::uint32_t UsablePayload(std::uint32_t block, std::uint32_t payload) {
  constexpr std::uint32_t kHeadExtra = kSplitSpareBytes - kWholeSpareBytes;
  if (block != kFirstBlockOffset) return payload;
  return payload > kHeadExtra ? payload - kHeadExtra : 0;
}

void RaiseBound(EslHeapRegion* region, std::uint32_t block, std::uint32_t payload) {
  region->largest_free_bound = std::max(region->largest_free_bound, UsablePayload(block, payload));
}

// Makes the whole block area one free block, alone on the free list.
void FormatSingleFreeBlock(EslHeapRegion* region) {
  const std::uint32_t payload = region->region_size - kRegionOverheadBytes;
  Store32(region, kFirstBlockOffset, payload | kBlockFree | kBlockFirst | kBlockLast | kBlockValid);
  Store32(region, kFirstBlockOffset + 4, 0);
  SetLinks(region, kFirstBlockOffset, payload, 0, 0);
  region->first_free = kFirstBlockOffset;
  region->free_bytes = payload;
  region->largest_free_bound = UsablePayload(kFirstBlockOffset, payload);
}

// A shared region for small blocks, inserted directly after the first region.
EslHeapRegion* AddRegion(EslHeapRegion* heap, std::uint32_t regionBytes) {
  EslFreeIndex* index = nullptr;
  EslHeapRegion* region = NewRegion(regionBytes, &index);
  if (!region) return nullptr;
  region->freeIndex = index;
  if (!SummaryReserve(*heap->control) || !TableInsert(*heap->control, region)) {
    ReleaseRegion(region);
    return nullptr;
  }
  FormatSingleFreeBlock(region);
  SummaryAppend(*heap->control, region, region->freeIndex);
  region->growth = heap->growth;
  region->flags = heap->flags | kHeapNoLock;
  region->previous_region = heap;
  region->next_region = heap->next_region;
  if (heap->next_region) {
    heap->next_region->previous_region = region;
  } else {
    heap->last_region = region;
  }
  heap->next_region = region;
  return region;
}

// A region of its own for one large block, appended to the chain. The block is cut from the end
// of the region's single free block; the small remainder in front stays free but off the free
// list, so nothing else is ever placed there. Returns the block's header offset, 0 on failure.
std::uint32_t AddLargeRegion(EslHeapRegion* heap, std::uint32_t request, EslHeapRegion** out) {
  const std::uint64_t regionBytes = RoundUpToPage(std::uint64_t{request} + kLargeRegionExtraBytes);
  EslHeapRegion* region = NewRegion(static_cast<std::uint32_t>(regionBytes), nullptr);
  if (!region) return 0;
  if (!TableInsert(*heap->control, region)) {
    ReleaseRegion(region);
    return 0;
  }
  // Near the 256 MiB limit the enlarged request would not fit a header; the front block keeps
  // the difference.
  const std::uint64_t payload = regionBytes - kRegionOverheadBytes;
  const std::uint64_t enlarged = std::min<std::uint64_t>(
      (payload & ~std::uint64_t{15}) - kLargeBlockReserveBytes, kMaxBlockBytes);
  const auto frontPayload = static_cast<std::uint32_t>(payload - enlarged - kBlockHeaderBytes);
  const std::uint32_t block = kFirstBlockOffset + kBlockHeaderBytes + frontPayload;
  Store32(region, kFirstBlockOffset, frontPayload | kBlockFree | kBlockFirst | kBlockValid);
  Store32(region, kFirstBlockOffset + 4, 0);
  Store32(region, block, static_cast<std::uint32_t>(enlarged) | kBlockLast | kBlockValid);
  Store32(region, block + 4, kFirstBlockOffset);
  region->first_free = 0;
  region->free_bytes = frontPayload;
  region->largest_free_bound = 0;
  region->growth = heap->growth;
  region->flags = heap->flags | kHeapNoLock;
  region->previous_region = heap->last_region;
  heap->last_region->next_region = region;
  heap->last_region = region;
  *out = region;
  return block;
}

// Unlinks a region other than the first from the chain and gives it back to the system.
void RemoveRegion(EslHeapRegion* heap, EslHeapRegion* region) {
  region->previous_region->next_region = region->next_region;
  if (region->next_region) {
    region->next_region->previous_region = region->previous_region;
  } else {
    heap->last_region = region->previous_region;
  }
  TableRemove(*heap->control, region);
  if (region->freeIndex) SummaryRemove(*heap->control, region->freeIndex);
  ReleaseRegion(region);
}

// ---- First fit and carving ----

constexpr std::uint32_t kHeadPosition = ~std::uint32_t{0};

// The first block of the region's free list that can hold `request`, or 0; `position` receives
// its index entry. The list is the head, then the index read backwards. A failed search records
// the most it could have served, so later requests larger than that skip the region.
// Tried: per-16-entry group maxima keeping the bound exact, so that no search fails. Slower by
// 5-15% on the mixed benchmark: a failed scan of ~70 contiguous sizes is cheap, while keeping
// the maxima touches one more cache line per change and re-measures groups after each removal.
// Also per-region counts of listed blocks in size classes (two per power of two), an exact test
// of whether a region can serve: failed searches fell from 0.18 to 0.11 per operation, but
// keeping the counts made the whole 9-15% slower. Re-measuring the bound whenever the block it
// described is carved: no clear gain. A group test by a bit mask or an "any fits" reduction in
// place of the maximum, left to the compiler: 5-7% more instructions (not vectorised without
// SSE4.1). Written with SSE2 compares, eight entries at a time: 7% more throughput at 8192 slots
// and 8% at 1024 (timed pass by pass against glibc).
#if defined(__SSE2__)
// The larger of each pair of lanes (signed), by a compare and a select: SSE2 has no 32-bit
// maximum.
__m128i LaneMaximum(__m128i a, __m128i b) {
  const __m128i larger = _mm_cmpgt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(larger, a), _mm_andnot_si128(larger, b));
}
#endif

std::uint32_t FindFit(const EslRegionSummary& summary, std::uint32_t request,
                      std::uint32_t* position) {
  const std::uint32_t headPayload = summary.headPayload;
  if (headPayload >= request + kSplitSpareBytes) {
    *position = kHeadPosition;
    return kFirstBlockOffset;
  }
  std::uint32_t largest = UsablePayload(kFirstBlockOffset, headPayload);
  // As EslFreeIndex::Payloads, from the summary's copy of the capacity.
  const std::uint32_t* offsets = reinterpret_cast<const std::uint32_t*>(summary.index + 1);
  const std::uint32_t* payloads = offsets + summary.capacity;
  const std::uint32_t wanted = request + kWholeSpareBytes;
  std::uint32_t i = summary.count;
#if defined(__SSE2__)
  // Eight sizes at a time, newest first: a fit is a lane above wanted - 1; the largest is kept
  // lane by lane for a failed search. Sizes stay below 2^28, so signed compares hold.
  const __m128i below = _mm_set1_epi32(static_cast<std::int32_t>(wanted - 1));
  __m128i most = _mm_setzero_si128();
  while (i >= 8) {
    i -= 8;
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(payloads + i));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(payloads + i + 4));
    const auto fits = static_cast<std::uint32_t>(
        _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(low, below))) |
        _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(high, below))) << 4);
    if (fits != 0) {
      *position = i + 31 - static_cast<std::uint32_t>(std::countl_zero(fits));
      return offsets[*position];
    }
    most = LaneMaximum(most, LaneMaximum(low, high));
  }
  alignas(16) std::uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), most);
  for (const std::uint32_t lane : lanes) largest = std::max(largest, lane);
#endif
  while (i >= kScanStep) {
    i -= kScanStep;
    const std::uint32_t* group = payloads + i;
    std::uint32_t groupLargest = 0;
    for (std::uint32_t k = 0; k < kScanStep; ++k) groupLargest = std::max(groupLargest, group[k]);
    if (groupLargest >= wanted) {
      for (std::uint32_t k = kScanStep; k-- > 0;) {
        if (group[k] >= wanted) {
          *position = i + k;
          return offsets[i + k];
        }
      }
    }
    largest = std::max(largest, groupLargest);
  }
  while (i-- > 0) {
    if (payloads[i] >= wanted) {
      *position = i;
      return offsets[i];
    }
    largest = std::max(largest, payloads[i]);
  }
  summary.region->largest_free_bound = largest;
  return 0;
}

// Cuts `request` bytes from the end of a free block, or takes the block whole. Returns the header
// offset of the allocated block.
std::uint32_t Carve(Area area, std::uint32_t block, std::uint32_t position, std::uint32_t request) {
  EslHeapRegion* region = area.region;
  const std::uint32_t word = Load32(region, block);
  const std::uint32_t payload = PayloadBytes(word);
  if ((word & kBlockFirst) || payload >= request + kSplitSpareBytes) {
    const std::uint32_t remaining = payload - request - kBlockHeaderBytes;
    ResizeListed(area, block, remaining | (word & ~kBlockSizeMask & ~kBlockLast), position);
    const std::uint32_t carved = block + kBlockHeaderBytes + remaining;
    Store32(region, carved, request | kBlockValid | (word & kBlockLast));
    Store32(region, carved + 4, block);
    if (!(word & kBlockLast)) Store32(region, carved + kBlockHeaderBytes + request + 4, carved);
    region->free_bytes -= request + kBlockHeaderBytes;
    return carved;
  }
  UnlinkAt(area, position);
  Store32(region, block, word & ~kBlockFree);
  region->free_bytes -= payload;
  return block;
}

unsigned char* PayloadOf(EslHeapRegion* region, std::uint32_t block) {
  return reinterpret_cast<unsigned char*>(region) + block + kBlockHeaderBytes;
}

// `request` is already rounded to 8 and within the limit.
void* AllocateLocked(EslHeapRegion* heap, std::uint32_t request, std::uint32_t callFlags) {
  EslHeapRegion* region = nullptr;
  std::uint32_t block = 0;
  if (request >= heap->growth / 2) {
    block = AddLargeRegion(heap, request, &region);
    if (!block) return nullptr;
  } else {
    // Chain order without walking the chain: the first region, then the newest added first.
    // Large blocks' regions come last in the chain and keep no free list.
    // Tried: a separate array of each summary's reach (min(freeBytes - 24, bound)) scanned eight
    // at a time, no faster: the scan still runs down to an old region, and publishing touches
    // one more line. Then a max-tree over the reaches: a third fewer instructions here, but
    // keeping the tree costs more than that on every change; about 10% slower overall. Kept:
    // the reach inside the summary, one compare instead of two (1% fewer instructions). Also
    // tried: bit masks of the regions per reach level (a power of two), so that a request visits
    // only regions of its level (3.5 instead of 11.7 at 8192 slots): 6% more instructions and 11%
    // more mispredicted branches overall, as every change re-files its region; 2-10% slower.
    std::uint32_t position = 0;
    Area area{};
    const EslRegionSummary* summaries = heap->control->summary;
    const std::uint32_t count = heap->control->summaryCount;
    const std::uint32_t wanted = request + kWholeSpareBytes;
    const auto serves = [&](const EslRegionSummary& summary) {
      if (summary.reach < wanted) return false;
      block = FindFit(summary, request, &position);
      if (block) {
        area = {summary.region, summary.index};
        return true;
      }
      Publish(heap, {summary.region, summary.index});
      return false;
    };
    if (!serves(summaries[0])) {
      for (std::uint32_t at = count; --at > 0;) {
        if (serves(summaries[at])) break;
      }
    }
    if (!block) {
      const std::uint64_t regionBytes =
          std::max<std::uint64_t>(std::uint64_t{request} + kNormalRegionExtraBytes, heap->growth);
      EslHeapRegion* added =
          AddRegion(heap, static_cast<std::uint32_t>(RoundUpToPage(regionBytes)));
      if (!added) return nullptr;
      area = {added, added->freeIndex};
      // A region of at least max(4096, growth) bytes always holds a request below growth / 2.
      block = FindFit(heap->control->summary[area.index->summaryPosition], request, &position);
      if (!block) return nullptr;
    }
    region = area.region;
    block = Carve(area, block, position, request);
    Publish(heap, area);
  }
  unsigned char* payload = PayloadOf(region, block);
  if (callFlags & kHeapZeroFill) std::memset(payload, 0, BlockPayload(region, block));
  CountBlock(heap, 1);
  return payload;
}

std::uint32_t RoundRequest(std::size_t size) {
  return size == 0 ? 8 : static_cast<std::uint32_t>((size + 7) & ~std::size_t{7});
}

// ---- Free ----

// Finds the region and header of a payload pointer and checks that it is an allocated block
// whose neighbours agree with it. Reads nothing outside the region the table names, so stale
// pointers into released regions and stray pointers are refused safely.
bool Locate(EslHeapRegion* heap, const void* pointer, EslHeapRegion** outRegion,
            std::uint32_t* outBlock) {
  const std::uintptr_t header = Address(pointer) - kBlockHeaderBytes;
  EslHeapRegion* region = TableFind(*heap->control, header);
  if (!region) return false;
  const std::uint64_t block = header - Address(region);
  const std::uint32_t size = region->region_size;
  if (block < kFirstBlockOffset + 2 * kBlockHeaderBytes ||
      block + kBlockHeaderBytes + kEndMarkBytes > size) {
    return false;
  }
  const auto offset = static_cast<std::uint32_t>(block);
  const std::uint32_t word = Load32(region, offset);
  if ((word & (kBlockFree | kBlockFirst | kBlockValid)) != kBlockValid) return false;
  const std::uint64_t end = block + kBlockHeaderBytes + PayloadBytes(word);
  if ((word & kBlockLast) ? end != size - kEndMarkBytes
                          : end + kBlockHeaderBytes > size - kEndMarkBytes) {
    return false;
  }
  const std::uint32_t previous = Load32(region, offset + 4);
  if (previous < kFirstBlockOffset || previous >= offset || previous % 8) return false;
  const std::uint32_t previousWord = Load32(region, previous);
  if (!(previousWord & kBlockValid) || (previousWord & kBlockLast) ||
      previous + kBlockHeaderBytes + PayloadBytes(previousWord) != offset) {
    return false;
  }
  if (!(word & kBlockLast)) {
    const auto next = static_cast<std::uint32_t>(end);
    if (!(Load32(region, next) & kBlockValid) || Load32(region, next + 4) != offset) return false;
  }
  *outRegion = region;
  *outBlock = offset;
  return true;
}

void FreeLocked(EslHeapRegion* heap, EslHeapRegion* region, std::uint32_t block) {
  CountBlock(heap, -1);
  const std::uint32_t word = Load32(region, block);
  const std::uint32_t payload = PayloadBytes(word);
  const std::uint32_t previous = Load32(region, block + 4);
  const std::uint32_t previousWord = Load32(region, previous);
  const bool mergePrevious = previousWord & kBlockFree;
  const std::uint32_t following = block + kBlockHeaderBytes + payload;
  const std::uint32_t followingWord = (word & kBlockLast) ? 0 : Load32(region, following);
  const bool absorbFollowing = followingWord & kBlockFree;

  const std::uint32_t start = mergePrevious ? previous : block;
  const std::uint32_t end =
      absorbFollowing ? following + kBlockHeaderBytes + PayloadBytes(followingWord) : following;
  const bool last = absorbFollowing ? (followingWord & kBlockLast) : (word & kBlockLast);
  // The whole region free again: give it back, before writing a header that might not be able
  // to describe it (a large region may exceed 256 MiB).
  if (region != heap && start == kFirstBlockOffset && last) {
    RemoveRegion(heap, region);
    return;
  }

  const Area area = AreaOf(heap, region);
  if (absorbFollowing) {
    Unlink(area, following);
    Store32(region, following, 0);
  }
  const std::uint32_t merged = end - start - kBlockHeaderBytes;
  const std::uint32_t lastFlag = last ? kBlockLast : 0;
  if (mergePrevious) {
    // The freed header becomes payload: clear it so that a second free finds nothing valid.
    Store32(region, block, 0);
    const std::uint32_t position =
        previous == kFirstBlockOffset ? kHeadPosition : IndexFind(region, area.index, previous);
    ResizeListed(area, previous, merged | (previousWord & ~kBlockSizeMask & ~kBlockLast) | lastFlag,
                 position);
    region->free_bytes += payload + kBlockHeaderBytes;
  } else {
    Store32(region, block, merged | kBlockFree | kBlockValid | lastFlag);
    LinkAfterHead(area, block, merged);
    region->free_bytes += payload;
  }
  if (absorbFollowing) region->free_bytes += kBlockHeaderBytes;
  if (!last) Store32(region, end + 4, start);
  RaiseBound(region, start, merged);
  Publish(heap, area);
}

// ---- Reallocate ----

// Moves the header of a listed free block from `from` to `to` (up when it gives bytes away at its
// front, down when it gains some); its payload end, and so its links, stay where they are.
// `owner` is the block physically before it.
void MoveFreeHeader(Area area, std::uint32_t from, std::uint32_t to, std::uint32_t owner) {
  EslHeapRegion* region = area.region;
  const std::uint32_t word = Load32(region, from);
  const std::uint32_t end = from + kBlockHeaderBytes + PayloadBytes(word);
  const std::uint32_t payload = end - to - kBlockHeaderBytes;
  const std::uint32_t position = IndexFind(region, area.index, from);
  const ListNeighbour previous = NeighbourBefore(area, position);
  const ListNeighbour next = NeighbourAfter(area, position);
  Store32(region, from, 0);
  Store32(region, from + 4, 0);
  Store32(region, to, payload | (word & ~kBlockSizeMask));
  Store32(region, to + 4, owner);
  Store32(region, LinkOffset(previous.block, previous.payload) + 4, to);
  if (next.block) Store32(region, LinkOffset(next.block, next.payload), to);
  if (!(word & kBlockLast)) Store32(region, end + 4, to);
  area.index->Offsets()[position] = to;
  area.index->Payloads()[position] = payload;
  WriteStamp(region, to, payload, area.index->Stamps()[position]);
  RaiseBound(region, to, payload);
}

// `size` is the caller's exact new size, `request` that size rounded to 8.
void* ReallocateLocked(EslHeapRegion* heap, EslHeapRegion* region, std::uint32_t block,
                       std::size_t size, std::uint32_t request, std::uint32_t callFlags) {
  // The fills are part of what a reallocation promises, in every build. Measured on the
  // benchmark's mixed workload: they write half of the lines that miss the second-level cache,
  // and cost 5-13%.
  const unsigned char fill = (callFlags & kHeapZeroFill) ? 0 : kFillByte;
  unsigned char* data = PayloadOf(region, block);
  const std::uint32_t word = Load32(region, block);
  const std::uint32_t payload = PayloadBytes(word);
  const std::uint32_t following = block + kBlockHeaderBytes + payload;
  const std::uint32_t followingWord = (word & kBlockLast) ? 0 : Load32(region, following);
  const bool followingFree = followingWord & kBlockFree;
  const Area area = AreaOf(heap, region);

  if (request <= payload) {
    // Filled from the exact size, so that growing back later shows only fill past it.
    const bool tailLeaves = request < payload && followingFree;
    std::memset(data + size, fill, payload - size);
    if (tailLeaves) {
      // The tail joins the free follower, whose header moves down to the new end.
      MoveFreeHeader(area, following, block + kBlockHeaderBytes + request, block);
      Store32(region, block, request | (word & ~kBlockSizeMask));
      region->free_bytes += payload - request;
      Publish(heap, area);
    }
    return data;
  }

  if (followingFree) {
    const std::uint32_t combined = payload + kBlockHeaderBytes + PayloadBytes(followingWord);
    if (combined >= request) {
      std::uint32_t grown = combined;
      if (combined >= request + kSplitSpareBytes) {
        // The follower keeps the rest; its header moves up past the grown block.
        MoveFreeHeader(area, following, block + kBlockHeaderBytes + request, block);
        grown = request;
        region->free_bytes -= request - payload;
        Store32(region, block, request | (word & ~kBlockSizeMask));
      } else {
        Unlink(area, following);
        region->free_bytes -= PayloadBytes(followingWord);
        Store32(region, block, combined | (word & ~kBlockSizeMask) | (followingWord & kBlockLast));
        if (!(followingWord & kBlockLast)) {
          Store32(region, block + kBlockHeaderBytes + combined + 4, block);
        }
      }
      std::memset(data + payload, fill, grown - payload);
      Publish(heap, area);
      return data;
    }
  }

  auto* fresh = static_cast<unsigned char*>(AllocateLocked(heap, request, callFlags));
  if (!fresh) return nullptr;
  std::uint32_t freshWord;
  std::memcpy(&freshWord, fresh - kBlockHeaderBytes, sizeof freshWord);
  std::memcpy(fresh, data, payload);
  std::memset(fresh + payload, fill, PayloadBytes(freshWord) - payload);
  FreeLocked(heap, region, block);
  return fresh;
}

// ---- Heaps ----

void DestroyHeap(EslHeapRegion* heap) {
  if (!heap) return;
  EslHeapControl* control = heap->control;
  for (EslHeapRegion* region = heap->next_region; region;) {
    EslHeapRegion* next = region->next_region;
    ReleaseRegion(region);
    region = next;
  }
  ReleaseFirstRegion(heap);
  DeleteControl(control);
}

void TraceTooLarge() { platform::DebugTrace(esl::texts::kHeapBlockTooLarge); }

}  // namespace

ESLHeap eslHeapCreate(std::uint32_t initialSize, std::uint32_t growth, std::uint32_t flags) {
  const std::uint64_t regionBytes = initialSize ? RoundUpToPage(initialSize) : kDefaultRegionBytes;
  if (growth == 0) growth = kDefaultGrowthBytes;
  if (regionBytes > kMaxRegionBytes || growth > kMaxRegionBytes) return nullptr;
  EslHeapControl* control = NewControl();
  if (!control) return nullptr;
  EslHeapRegion* heap = SummaryReserve(*control)
                            ? NewRegion(static_cast<std::uint32_t>(regionBytes), &control->firstIndex)
                            : nullptr;
  if (!heap || !TableInsert(*control, heap)) {
    if (heap) ReleaseFirstRegion(heap);
    DeleteControl(control);
    return nullptr;
  }
  FormatSingleFreeBlock(heap);
  SummaryAppend(*control, heap, control->firstIndex);
  heap->growth = growth;
  heap->flags = flags & kCallFlagMask;
  heap->last_region = heap;
  heap->control = control;
  return heap;
}

void eslHeapDestroy(ESLHeap heap) {
  if (!heap) {
    eslFreeGlobalHeap();
    return;
  }
  // Destroying the global heap by name also forgets it, so that it is made afresh when needed.
  ESLHeap expected = heap;
  globalHeap.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  DestroyHeap(heap);
}

void* eslHeapAllocate(ESLHeap heap, std::size_t size, std::uint32_t flags) {
  if (size > kMaxBlockBytes) {
    TraceTooLarge();
    return nullptr;
  }
  if (!heap) heap = eslGetGlobalHeap();
  if (!heap) return nullptr;
  const std::uint32_t callFlags = (flags & kCallFlagMask) | heap->flags;
  HeapGuard guard(heap, callFlags);
  return AllocateLocked(heap, RoundRequest(size), callFlags);
}

int eslHeapFree(ESLHeap heap, void* pointer) {
  if (!pointer || Address(pointer) % 8) return 0;
  if (!heap) heap = globalHeap.load(std::memory_order_acquire);
  if (!heap) return 0;
  // Tried: prefetching the header before taking the lock, as it is usually out of cache. No
  // measurable gain: the region table search takes too little time to hide the miss.
  HeapGuard guard(heap, heap->flags);
  EslHeapRegion* region = nullptr;
  std::uint32_t block = 0;
  if (Locate(heap, pointer, &region, &block)) FreeLocked(heap, region, block);
  return 0;
}

void* eslHeapReallocate(ESLHeap heap, void* pointer, std::size_t size, std::uint32_t flags) {
  if (!pointer) return eslHeapAllocate(heap, size, flags);
  if (size > kMaxBlockBytes) {
    TraceTooLarge();
    return nullptr;
  }
  if (Address(pointer) % 8) return nullptr;
  if (!heap) heap = globalHeap.load(std::memory_order_acquire);
  if (!heap) return nullptr;
  const std::uint32_t callFlags = (flags & kCallFlagMask) | heap->flags;
  HeapGuard guard(heap, callFlags);
  EslHeapRegion* region = nullptr;
  std::uint32_t block = 0;
  if (!Locate(heap, pointer, &region, &block)) return nullptr;
  return ReallocateLocked(heap, region, block, size, RoundRequest(size), callFlags);
}

ESLHeap eslGetGlobalHeap() {
  ESLHeap heap = globalHeap.load(std::memory_order_acquire);
  if (heap) return heap;
  // Normally made once during library start-up; a race between first users keeps one heap.
  ESLHeap fresh = eslHeapCreate(0, 0, 0);
  if (!fresh) return nullptr;
  if (globalHeap.compare_exchange_strong(heap, fresh, std::memory_order_acq_rel)) return fresh;
  DestroyHeap(fresh);
  return heap;
}

void eslFreeGlobalHeap() { DestroyHeap(globalHeap.exchange(nullptr, std::memory_order_acq_rel)); }

std::size_t eslHeapLiveBlockCount(ESLHeap heap) {
  if (!heap) heap = globalHeap.load(std::memory_order_acquire);
  return heap ? heap->control->liveBlocks.load(std::memory_order_relaxed) : 0;
}

EslHeapUsage eslHeapUsage(ESLHeap heap) {
  EslHeapUsage usage;
  if (!heap) heap = globalHeap.load(std::memory_order_acquire);
  if (!heap) return usage;
  HeapGuard guard(heap, heap->flags);
  for (const EslHeapRegion* region = heap; region; region = region->next_region) {
    usage.regionBytes += region->region_size;
    std::uint32_t block = kFirstBlockOffset;
    for (;;) {
      const std::uint32_t word = Load32(region, block);
      if (!(word & kBlockFree)) usage.liveBytes += PayloadBytes(word);
      if (word & kBlockLast) break;
      block += kBlockHeaderBytes + PayloadBytes(word);
    }
  }
  return usage;
}
