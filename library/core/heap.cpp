// The region heap. Sections: control block and lock, region table, regions, first fit and
// carving, free, reallocate, the exported functions.
#include "library/core/heap.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <thread>

#include "library/core/heap_internal.h"
#include "library/core/system_texts.h"
#include "platform/debug_trace.h"
#include "platform/virtual_memory.h"

using namespace esl::heap;

// What a heap keeps beside its first region: its lock, the table that maps an address to its
// region, and the count of blocks handed out. Lives in pages of its own.
struct EslHeapControl {
  std::atomic<bool> locked{false};
  std::atomic<std::size_t> liveBlocks{0};
  EslHeapRegion** regions = nullptr;  // every region of the chain, sorted by address
  std::uint32_t regionCount = 0;
  std::uint32_t regionCapacity = 0;
};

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

// ---- Control block and lock ----

EslHeapControl* NewControl() {
  void* memory = platform::ReserveMemory(sizeof(EslHeapControl));
  return memory ? new (memory) EslHeapControl : nullptr;
}

void DeleteControl(EslHeapControl* control) {
  if (!control) return;
  platform::ReleaseMemory(control->regions, control->regionCapacity * sizeof(EslHeapRegion*));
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

// Holds a heap's lock for one call unless the call's flags say the caller serialises.
class HeapGuard {
 public:
  HeapGuard(EslHeapRegion* heap, std::uint32_t callFlags)
      : control_((callFlags & kHeapNoLock) ? nullptr : heap->lock) {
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
  auto& live = heap->lock->liveBlocks;
  live.store(live.load(std::memory_order_relaxed) + change, std::memory_order_relaxed);
}

// ---- Region table ----

std::uintptr_t Address(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

EslHeapRegion** TableUpperBound(const EslHeapControl& control, std::uintptr_t address) {
  return std::upper_bound(control.regions, control.regions + control.regionCount, address,
                          [](std::uintptr_t value, const EslHeapRegion* region) {
                            return value < Address(region);
                          });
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
  return true;
}

void TableRemove(EslHeapControl& control, EslHeapRegion* region) {
  EslHeapRegion** position = TableUpperBound(control, Address(region));
  if (position == control.regions || position[-1] != region) return;
  --position;
  std::memmove(position, position + 1,
               (control.regions + control.regionCount - position - 1) * sizeof(EslHeapRegion*));
  --control.regionCount;
}

// The region whose address range holds `address`, or null.
EslHeapRegion* TableFind(const EslHeapControl& control, std::uintptr_t address) {
  EslHeapRegion** position = TableUpperBound(control, address);
  if (position == control.regions) return nullptr;
  EslHeapRegion* region = position[-1];
  return address - Address(region) < region->region_size ? region : nullptr;
}

// ---- Regions ----

std::uint64_t RoundUpToPage(std::uint64_t bytes) {
  return (bytes + kPageBytes - 1) & ~std::uint64_t{kPageBytes - 1};
}

EslHeapRegion* NewRegion(std::uint32_t regionBytes) {
  void* memory = platform::ReserveMemory(regionBytes);
  if (!memory) return nullptr;
  auto* region = new (memory) EslHeapRegion{};
  region->region_size = regionBytes;
  Store32(region, regionBytes - kEndMarkBytes, 0);
  Store32(region, regionBytes - kEndMarkBytes + 4, 0);
  return region;
}

void ReleaseRegion(EslHeapRegion* region) {
  const std::uint32_t bytes = region->region_size;
  region->~EslHeapRegion();
  platform::ReleaseMemory(region, bytes);
}

void SetLinks(EslHeapRegion* region, std::uint32_t block, std::uint32_t payload,
              std::uint32_t previous, std::uint32_t next) {
  Store32(region, LinkOffset(block, payload), previous);
  Store32(region, LinkOffset(block, payload) + 4, next);
}

std::uint32_t BlockPayload(const EslHeapRegion* region, std::uint32_t block) {
  return PayloadBytes(Load32(region, block));
}

std::uint32_t NextFree(const EslHeapRegion* region, std::uint32_t block) {
  return Load32(region, LinkOffset(block, BlockPayload(region, block)) + 4);
}

void SetPreviousFree(EslHeapRegion* region, std::uint32_t block, std::uint32_t value) {
  Store32(region, LinkOffset(block, BlockPayload(region, block)), value);
}

void SetNextFree(EslHeapRegion* region, std::uint32_t block, std::uint32_t value) {
  Store32(region, LinkOffset(block, BlockPayload(region, block)) + 4, value);
}

// Points the neighbours of a listed block at `replacement` (the block's header moved).
void RelinkNeighbours(EslHeapRegion* region, std::uint32_t previous, std::uint32_t next,
                      std::uint32_t replacement) {
  if (previous) {
    SetNextFree(region, previous, replacement);
  } else {
    region->first_free = replacement;
  }
  if (next) SetPreviousFree(region, next, replacement);
}

void Unlink(EslHeapRegion* region, std::uint32_t block, std::uint32_t payload) {
  const std::uint32_t previous = Load32(region, LinkOffset(block, payload));
  const std::uint32_t next = Load32(region, LinkOffset(block, payload) + 4);
  if (previous) {
    SetNextFree(region, previous, next);
  } else {
    region->first_free = next;
  }
  if (next) SetPreviousFree(region, next, previous);
}

// Links a newly free block directly after the list's head, the region's first block.
void LinkAfterHead(EslHeapRegion* region, std::uint32_t block, std::uint32_t payload) {
  const std::uint32_t head = region->first_free;
  if (!head) {
    region->first_free = block;
    SetLinks(region, block, payload, 0, 0);
    return;
  }
  const std::uint32_t afterHead = NextFree(region, head);
  SetLinks(region, block, payload, head, afterHead);
  SetNextFree(region, head, block);
  if (afterHead) SetPreviousFree(region, afterHead, block);
}

void RaiseBound(EslHeapRegion* region, std::uint32_t payload) {
  region->largest_free_bound = std::max(region->largest_free_bound, payload);
}

// Makes the whole block area one free block on the free list.
void FormatSingleFreeBlock(EslHeapRegion* region) {
  const std::uint32_t payload = region->region_size - kRegionOverheadBytes;
  Store32(region, kFirstBlockOffset, payload | kBlockFree | kBlockFirst | kBlockLast | kBlockValid);
  Store32(region, kFirstBlockOffset + 4, 0);
  SetLinks(region, kFirstBlockOffset, payload, 0, 0);
  region->first_free = kFirstBlockOffset;
  region->free_bytes = payload;
  region->largest_free_bound = payload;
}

// A shared region for small blocks, inserted directly after the first region.
EslHeapRegion* AddRegion(EslHeapRegion* heap, std::uint32_t regionBytes) {
  EslHeapRegion* region = NewRegion(regionBytes);
  if (!region) return nullptr;
  if (!TableInsert(*heap->lock, region)) {
    ReleaseRegion(region);
    return nullptr;
  }
  FormatSingleFreeBlock(region);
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
  EslHeapRegion* region = NewRegion(static_cast<std::uint32_t>(regionBytes));
  if (!region) return 0;
  if (!TableInsert(*heap->lock, region)) {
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
  TableRemove(*heap->lock, region);
  ReleaseRegion(region);
}

// ---- First fit and carving ----

// The first listed block that can hold `request`, or 0. A failed walk records the largest payload
// it saw, so later requests larger than that skip the region.
std::uint32_t FindFit(EslHeapRegion* region, std::uint32_t request) {
  std::uint32_t largest = 0;
  for (std::uint32_t block = region->first_free; block; block = NextFree(region, block)) {
    const std::uint32_t word = Load32(region, block);
    const std::uint32_t payload = PayloadBytes(word);
    const std::uint32_t spare = (word & kBlockFirst) ? kSplitSpareBytes : kWholeSpareBytes;
    if (payload >= request + spare) return block;
    largest = std::max(largest, payload);
  }
  region->largest_free_bound = largest;
  return 0;
}

// Cuts `request` bytes from the end of a free block, or takes the block whole. Returns the header
// offset of the allocated block.
std::uint32_t Carve(EslHeapRegion* region, std::uint32_t block, std::uint32_t request) {
  const std::uint32_t word = Load32(region, block);
  const std::uint32_t payload = PayloadBytes(word);
  if ((word & kBlockFirst) || payload >= request + kSplitSpareBytes) {
    const std::uint32_t previous = Load32(region, LinkOffset(block, payload));
    const std::uint32_t next = Load32(region, LinkOffset(block, payload) + 4);
    const std::uint32_t remaining = payload - request - kBlockHeaderBytes;
    Store32(region, block, remaining | (word & ~kBlockSizeMask & ~kBlockLast));
    SetLinks(region, block, remaining, previous, next);
    const std::uint32_t carved = block + kBlockHeaderBytes + remaining;
    Store32(region, carved, request | kBlockValid | (word & kBlockLast));
    Store32(region, carved + 4, block);
    if (!(word & kBlockLast)) Store32(region, carved + kBlockHeaderBytes + request + 4, carved);
    region->free_bytes -= request + kBlockHeaderBytes;
    return carved;
  }
  Unlink(region, block, payload);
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
    for (EslHeapRegion* candidate = heap; candidate; candidate = candidate->next_region) {
      if (!candidate->first_free || candidate->free_bytes < request + kSplitSpareBytes ||
          candidate->largest_free_bound < request + kWholeSpareBytes) {
        continue;
      }
      block = FindFit(candidate, request);
      if (block) {
        region = candidate;
        break;
      }
    }
    if (!block) {
      const std::uint64_t wanted =
          std::max<std::uint64_t>(std::uint64_t{request} + kNormalRegionExtraBytes, heap->growth);
      region = AddRegion(heap, static_cast<std::uint32_t>(RoundUpToPage(wanted)));
      if (!region) return nullptr;
      // A region of at least max(4096, growth) bytes always holds a request below growth / 2.
      block = FindFit(region, request);
      if (!block) return nullptr;
    }
    block = Carve(region, block, request);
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
  EslHeapRegion* region = TableFind(*heap->lock, header);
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
  if ((word & kBlockLast) ? end != size - kEndMarkBytes : end + kBlockHeaderBytes > size - kEndMarkBytes) {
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

  if (absorbFollowing) {
    Unlink(region, following, PayloadBytes(followingWord));
    Store32(region, following, 0);
  }
  const std::uint32_t merged = end - start - kBlockHeaderBytes;
  const std::uint32_t lastFlag = last ? kBlockLast : 0;
  if (mergePrevious) {
    const std::uint32_t previousPayload = PayloadBytes(previousWord);
    const std::uint32_t linkPrevious = Load32(region, LinkOffset(previous, previousPayload));
    const std::uint32_t linkNext = Load32(region, LinkOffset(previous, previousPayload) + 4);
    // The freed header becomes payload: clear it so that a second free finds nothing valid.
    Store32(region, block, 0);
    Store32(region, previous, merged | (previousWord & ~kBlockSizeMask & ~kBlockLast) | lastFlag);
    SetLinks(region, previous, merged, linkPrevious, linkNext);
    region->free_bytes += payload + kBlockHeaderBytes;
  } else {
    Store32(region, block, merged | kBlockFree | kBlockValid | lastFlag);
    LinkAfterHead(region, block, merged);
    region->free_bytes += payload;
  }
  if (absorbFollowing) region->free_bytes += kBlockHeaderBytes;
  if (!last) Store32(region, end + 4, start);
  RaiseBound(region, merged);
}

// ---- Reallocate ----

// Moves the header of a listed free block from `from` to `to` (up when it gives bytes away at its
// front, down when it gains some); its payload end, and so its links, stay where they are.
// `owner` is the block physically before it.
void MoveFreeHeader(EslHeapRegion* region, std::uint32_t from, std::uint32_t to,
                    std::uint32_t owner) {
  const std::uint32_t word = Load32(region, from);
  const std::uint32_t end = from + kBlockHeaderBytes + PayloadBytes(word);
  const std::uint32_t previous = Load32(region, end - kBlockHeaderBytes);
  const std::uint32_t next = Load32(region, end - kBlockHeaderBytes + 4);
  const std::uint32_t payload = end - to - kBlockHeaderBytes;
  Store32(region, from, 0);
  Store32(region, from + 4, 0);
  Store32(region, to, payload | (word & ~kBlockSizeMask));
  Store32(region, to + 4, owner);
  RelinkNeighbours(region, previous, next, to);
  if (!(word & kBlockLast)) Store32(region, end + 4, to);
  RaiseBound(region, payload);
}

// `size` is the caller's exact new size, `request` that size rounded to 8.
void* ReallocateLocked(EslHeapRegion* heap, EslHeapRegion* region, std::uint32_t block,
                       std::size_t size, std::uint32_t request, std::uint32_t callFlags) {
  const unsigned char fill = (callFlags & kHeapZeroFill) ? 0 : kFillByte;
  unsigned char* data = PayloadOf(region, block);
  const std::uint32_t word = Load32(region, block);
  const std::uint32_t payload = PayloadBytes(word);
  const std::uint32_t following = block + kBlockHeaderBytes + payload;
  const std::uint32_t followingWord = (word & kBlockLast) ? 0 : Load32(region, following);
  const bool followingFree = followingWord & kBlockFree;

  if (request <= payload) {
    // Filled from the exact size, so that growing back later shows only fill past it.
    std::memset(data + size, fill, payload - size);
    if (request < payload && followingFree) {
      // The tail joins the free follower, whose header moves down to the new end.
      const std::uint32_t moved = block + kBlockHeaderBytes + request;
      MoveFreeHeader(region, following, moved, block);
      Store32(region, block, request | (word & ~kBlockSizeMask));
      region->free_bytes += payload - request;
    }
    return data;
  }

  if (followingFree) {
    const std::uint32_t combined = payload + kBlockHeaderBytes + PayloadBytes(followingWord);
    if (combined >= request) {
      std::uint32_t grown = combined;
      if (combined >= request + kSplitSpareBytes) {
        // The follower keeps the rest; its header moves up past the grown block.
        MoveFreeHeader(region, following, block + kBlockHeaderBytes + request, block);
        grown = request;
        region->free_bytes -= request - payload;
        Store32(region, block, request | (word & ~kBlockSizeMask));
      } else {
        Unlink(region, following, PayloadBytes(followingWord));
        region->free_bytes -= PayloadBytes(followingWord);
        Store32(region, block, combined | (word & ~kBlockSizeMask) | (followingWord & kBlockLast));
        if (!(followingWord & kBlockLast)) Store32(region, block + kBlockHeaderBytes + combined + 4, block);
      }
      std::memset(data + payload, fill, grown - payload);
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
  EslHeapControl* control = heap->lock;
  for (EslHeapRegion* region = heap; region;) {
    EslHeapRegion* next = region->next_region;
    ReleaseRegion(region);
    region = next;
  }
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
  EslHeapRegion* heap = NewRegion(static_cast<std::uint32_t>(regionBytes));
  if (!heap || !TableInsert(*control, heap)) {
    if (heap) ReleaseRegion(heap);
    DeleteControl(control);
    return nullptr;
  }
  FormatSingleFreeBlock(heap);
  heap->growth = growth;
  heap->flags = flags & kCallFlagMask;
  heap->last_region = heap;
  heap->lock = control;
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
  return heap ? heap->lock->liveBlocks.load(std::memory_order_relaxed) : 0;
}
