// Test helper: walks every region of a heap, checks its layout and returns what it found.
// Checks: the region chain and last_region, page-sized regions and their zero end marks, every
// block header (valid flag, first/last flags, payload sizes, back offsets), no two free blocks
// side by side, free_bytes against the free blocks, the free list (links both ways, exactly the
// free blocks, head = first block), the free index against the list, the region summaries
// against the chain, and the live-block count. Call with no other thread using the
// heap.
#pragma once

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "library/core/heap.h"
#include "library/core/heap_internal.h"

namespace esl::heap::testing {

// One block as the walk read it: where its header sits in the region and the raw first header
// word, from which the payload size and free flag are decoded.
struct WalkedBlock {
  std::uint32_t offset;  // header offset in its region
  std::uint32_t word;    // header word 0
  std::uint32_t payloadBytes() const { return PayloadBytes(word); }
  bool free() const { return word & kBlockFree; }
};

// freeList holds header offsets in list order from first_free, and it stops at the first bad link.
struct WalkedRegion {
  const EslHeapRegion* region;
  std::vector<WalkedBlock> blocks;  // in address order
  std::vector<std::uint32_t> freeList;
};

// Result of WalkHeap. problem is empty when all checks pass; regions and allocatedBlocks are
// filled as far as the walk got.
struct HeapWalk {
  std::string problem;  // empty when every check passed
  std::vector<WalkedRegion> regions;  // in chain order
  // Count of blocks without the free flag over all regions, compared at the end with
  // eslHeapLiveBlockCount.
  std::size_t allocatedBlocks = 0;

  // The free blocks of every region, as (payload pointer, payload bytes).
  std::vector<std::pair<const void*, std::uint32_t>> FreeBlocks() const {
    std::vector<std::pair<const void*, std::uint32_t>> result;
    for (const WalkedRegion& walked : regions) {
      for (const WalkedBlock& block : walked.blocks) {
        if (block.free()) {
          // The payload starts 8 bytes past the header, the same 8 that HeaderWord steps back and
          // that the walk adds when it moves from one block to the next.
          result.emplace_back(reinterpret_cast<const unsigned char*>(walked.region) + block.offset + 8,
                              block.payloadBytes());
        }
      }
    }
    return result;
  }
};

// Header word of an allocated payload pointer.
inline std::uint32_t HeaderWord(const void* payload) {
  // memcpy reads the word without assuming alignment or the type of the bytes behind the payload.
  std::uint32_t word;
  std::memcpy(&word, static_cast<const unsigned char*>(payload) - 8, sizeof word);
  return word;
}

// Every check runs and only the first failure is kept. The walk stops early only when the region
// chain never ends. Later regions are still walked after a failure, so the returned regions and
// counts may be partial but are never dropped. A null heap means the global heap.
inline HeapWalk WalkHeap(ESLHeap heap) {
  HeapWalk walk;
  std::ostringstream problem;
  // Only the first call writes the message, so problem names the earliest broken check and later
  // failures are ignored.
  auto fail = [&](const EslHeapRegion* region, std::uint32_t offset, const char* what) {
    if (walk.problem.empty()) {
      problem << "region " << static_cast<const void*>(region) << " offset " << offset << ": " << what;
      walk.problem = problem.str();
    }
  };
  if (!heap) heap = eslGetGlobalHeap();
  const EslHeapRegion* previousRegion = nullptr;
  // Caps the chain at 100000 regions so a cycle in next_region ends the walk instead of looping.
  std::size_t guard = 0;
  for (const EslHeapRegion* region = heap; region; region = region->next_region) {
    if (++guard > 100000) {
      fail(region, 0, "region chain does not end");
      return walk;
    }
    WalkedRegion walked{region, {}, {}};
    // Each region must point back to the one visited before it; the first region's back pointer
    // must be null.
    if (region->previous_region != previousRegion) fail(region, 0, "previous_region is wrong");
    const std::uint32_t size = region->region_size;
    if (size % kPageBytes || size < kPageBytes) fail(region, 0, "region size is not whole pages");
    // The last 8 bytes of every region must be zero.
    if (Load32(region, size - 8) || Load32(region, size - 4)) fail(region, size - 8, "end mark is not zero");

    // Blocks lie back to back from kFirstBlockOffset; each next header sits right after the
    // previous payload.
    std::uint32_t offset = kFirstBlockOffset;
    std::uint32_t previousOffset = 0;
    bool previousFree = false;
    std::uint64_t freeBytes = 0;
    std::set<std::uint32_t> freeOffsets;
    while (true) {
      // A header of 8 bytes plus the smallest payload of 8 needs 16 bytes. The sum is taken in 64
      // bits so a corrupt offset cannot wrap past size.
      if (std::uint64_t{offset} + 16 > size) {
        fail(region, offset, "blocks run past the region");
        break;
      }
      const std::uint32_t word = Load32(region, offset);
      const WalkedBlock block{offset, word};
      const std::uint32_t payload = block.payloadBytes();
      if (!(word & kBlockValid)) fail(region, offset, "header lacks the valid flag");
      if (payload < 8 || payload % 8) fail(region, offset, "payload is not a positive multiple of 8");
      const bool first = offset == kFirstBlockOffset;
      if (bool(word & kBlockFirst) != first) fail(region, offset, "first flag is wrong");
      // The second header word must hold the previous block's header offset; for the first block
      // it must be 0.
      if (Load32(region, offset + 4) != previousOffset) fail(region, offset, "back offset is wrong");
      if (first && !block.free()) fail(region, offset, "first block is handed out");
      if (block.free() && previousFree) fail(region, offset, "two free blocks side by side");
      if (block.free()) {
        freeBytes += payload;
        freeOffsets.insert(offset);
      } else {
        ++walk.allocatedBlocks;
      }
      walked.blocks.push_back(block);
      // For example, a block at offset 40 with a 24-byte payload ends at 72, where the next header
      // must start.
      const std::uint64_t end = std::uint64_t{offset} + 8 + payload;
      if (word & kBlockLast) {
        if (end != size - kEndMarkBytes) fail(region, offset, "last block does not reach the end mark");
        break;
      }
      // A block without the last flag must leave room for at least one more 8-byte header before
      // the end mark.
      if (end + 8 > size - kEndMarkBytes) {
        fail(region, offset, "block runs into the end mark without the last flag");
        break;
      }
      previousOffset = offset;
      previousFree = block.free();
      offset = static_cast<std::uint32_t>(end);
    }
    if (freeBytes != region->free_bytes) fail(region, 0, "free_bytes differs from the free blocks");

    // A large block's region keeps its front block off the list; every other region lists all
    // its free blocks, headed by the first block.
    const bool largeRegion = region != heap && region->first_free == 0;
    if (largeRegion) {
      if (walked.blocks.size() != 2 || freeOffsets.size() != 1) fail(region, 0, "large region is not front + block");
    } else if (region->first_free != kFirstBlockOffset) {
      fail(region, region->first_free, "free list is not headed by the first block");
    }
    std::uint32_t listPrevious = 0;
    std::set<std::uint32_t> listed;
    // Follows the next links. For each block, the previous link sits at LinkOffset(block, payload)
    // and the next link 4 bytes after it. A zero next link ends the list.
    for (std::uint32_t block = region->first_free; block; ) {
      if (!freeOffsets.count(block)) {
        fail(region, block, "free list holds a block that is not free");
        break;
      }
      if (!listed.insert(block).second) {
        fail(region, block, "free list loops");
        break;
      }
      const std::uint32_t payload = PayloadBytes(Load32(region, block));
      // The first block's payload counts 24 bytes less against largest_free_bound than its header
      // states.
      const std::uint32_t usable = block == kFirstBlockOffset ? payload - 24 : payload;
      if (usable > region->largest_free_bound) fail(region, block, "listed block exceeds largest_free_bound");
      if (Load32(region, LinkOffset(block, payload)) != listPrevious) fail(region, block, "previous link is wrong");
      walked.freeList.push_back(block);
      listPrevious = block;
      block = Load32(region, LinkOffset(block, payload) + 4);
    }
    if (!largeRegion && listed != freeOffsets) fail(region, 0, "free list misses free blocks");
    // The heap's own region keeps its index in the control block; each added region points to its
    // own.
    const EslFreeIndex* index = region == heap ? heap->control->firstIndex : region->freeIndex;
    if (largeRegion) {
      if (index) fail(region, 0, "large region has a free index");
    } else if (!index || index->count + 1 != walked.freeList.size()) {
      fail(region, 0, "free index count differs from the list");
    } else {
      for (std::uint32_t i = 0; i < index->count; ++i) {
        // Entry i matches the list counted from its tail, so the list head has no entry. With 4
        // listed blocks and count 3, entry 0 is list[3] and entry 2 is list[1].
        const std::uint32_t block = walked.freeList[walked.freeList.size() - 1 - i];
        const std::uint32_t payload = PayloadBytes(Load32(region, block));
        if (index->Offsets()[i] != block || index->Payloads()[i] != payload) {
          fail(region, block, "free index differs from the list");
        }
        if (i > 0 && index->Stamps()[i] <= index->Stamps()[i - 1]) fail(region, block, "free index stamps do not rise");
        if (index->Stamps()[i] >= index->nextStamp) fail(region, block, "free index stamp not yet issued");
        // Only blocks whose payload reaches kStampMinPayloadBytes carry their stamp in their own
        // bytes; smaller blocks are checked only through the index.
        if (payload >= kStampMinPayloadBytes && Load32(region, StampOffset(block)) != index->Stamps()[i]) {
          fail(region, block, "block does not carry its stamp");
        }
      }
    }
    // An added region left with a single block has nothing handed out, and it must not remain in
    // the chain.
    if (region != heap && walked.blocks.size() == 1) fail(region, 0, "an empty added region was kept");
    walk.regions.push_back(std::move(walked));
    previousRegion = region;
  }
  if (heap->last_region != previousRegion) fail(heap, 0, "last_region is not the chain's end");

  // Summaries: the regions with a free list, in chain order when read 0, then backwards.
  std::vector<const EslHeapRegion*> listRegions;
  // The heap's own region is always listed; added regions are listed only when first_free is
  // nonzero, which excludes large regions.
  for (const WalkedRegion& walked : walk.regions) {
    if (walked.region == heap || walked.region->first_free) listRegions.push_back(walked.region);
  }
  const EslHeapControl& control = *heap->control;
  if (control.summaryCount != listRegions.size()) {
    fail(heap, 0, "summary count differs from the regions with free lists");
  } else {
    for (std::uint32_t step = 0; step < control.summaryCount; ++step) {
      // Step 0 reads position 0, then the positions count down. With three listed regions A, B and
      // C, A is at 0, B at 2 and C at 1.
      const std::uint32_t position = step == 0 ? 0 : control.summaryCount - step;
      const EslRegionSummary& summary = control.summary[position];
      const EslHeapRegion* region = listRegions[step];
      const EslFreeIndex* index = region == heap ? control.firstIndex : region->freeIndex;
      if (summary.region != region || index->summaryPosition != position) {
        fail(region, 0, "summary order differs from the chain");
      } else if (summary.reach != SummaryReach(region) || summary.count != index->count ||
                 summary.headPayload != PayloadBytes(Load32(region, kFirstBlockOffset)) ||
                 summary.capacity != index->capacity || summary.index != index) {
        fail(region, 0, "summary differs from the region header");
      }
    }
  }
  if (walk.allocatedBlocks != eslHeapLiveBlockCount(heap)) fail(heap, 0, "live count differs from the blocks");
  return walk;
}

}  // namespace esl::heap::testing
