/*
 * Exercises the library heap through its public calls, then checks the layout with WalkHeap and
 * the decoded header words. It covers request rounding and size limits, where small and large
 * regions go and when they are released, and first-fit reuse. It also covers merging of freed
 * neighbours, rejection of pointers that are not live blocks, reallocation in place or by moving,
 * usage totals and the global heap. OwnedHeap scopes each private heap, TraceCapture collects
 * debug-trace lines, and Snapshot renders a layout as text so a call can be shown to change
 * nothing.
 */
#include "library/core/heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "library/core/heap_internal.h"
#include "library/core/system_texts.h"
#include "platform/debug_trace.h"
#include "tests/core/heap_leak_check.h"
#include "tests/core/heap_walker.h"

namespace {

using namespace esl::heap;
using esl::heap::testing::HeaderWord;
using esl::heap::testing::WalkHeap;

class OwnedHeap {
 public:
  explicit OwnedHeap(std::uint32_t initialSize = 0, std::uint32_t growth = 0, std::uint32_t flags = 0)
      : heap(eslHeapCreate(initialSize, growth, flags)) {}
  ~OwnedHeap() { eslHeapDestroy(heap); }
  // Copying is removed so that no two objects destroy the same heap.
  OwnedHeap(const OwnedHeap&) = delete;
  OwnedHeap& operator=(const OwnedHeap&) = delete;
  ESLHeap heap;
};

class TraceCapture {
 public:
  TraceCapture() {
    // SetTraceSink returns the sink it replaced, and the destructor puts that sink back.
    previous_ = platform::SetTraceSink([this](const char* message) { lines.emplace_back(message); });
  }
  ~TraceCapture() { platform::SetTraceSink(previous_); }
  std::vector<std::string> lines;

 private:
  platform::TraceSink previous_;
};

::testing::AssertionResult Sound(ESLHeap heap) {
  // An empty problem means the layout is sound; otherwise the text becomes the message EXPECT_TRUE
  // prints.
  const std::string problem = WalkHeap(heap).problem;
  if (problem.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << problem;
}

std::size_t RegionCount(ESLHeap heap) { return WalkHeap(heap).regions.size(); }

// Decodes the header word just before a payload pointer, giving the size actually granted, which
// may exceed the request.
std::uint32_t Payload(const void* pointer) { return PayloadBytes(HeaderWord(pointer)); }

// Everything the heap's layout says, for before/after comparisons.
std::string Snapshot(ESLHeap heap) {
  const esl::heap::testing::HeapWalk walk = WalkHeap(heap);
  std::ostringstream text;
  // The live count is included so a change to it shows even when the walked blocks look the same.
  text << walk.problem << " live " << eslHeapLiveBlockCount(heap) << "\n";
  for (const auto& region : walk.regions) {
    text << region.region->region_size << " free " << region.region->free_bytes << ":";
    // Each block is shown as its region offset and raw header word, so any change to a size, a
    // flag or the free list alters the text.
    for (const auto& block : region.blocks) text << " " << block.offset << "=" << std::hex << block.word << std::dec;
    text << " list";
    for (std::uint32_t offset : region.freeList) text << " " << offset;
    text << "\n";
  }
  return text.str();
}

bool AllBytes(const void* data, std::size_t from, std::size_t to, unsigned char value) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  return std::all_of(bytes + from, bytes + to, [value](unsigned char byte) { return byte == value; });
}

// Payloads are the request rounded up to a multiple of 8, with zero treated as 8; for example,
// 4001 becomes 4008.
TEST(HeapAllocate, RequestsRoundUpToEightAndZeroGivesEight) {
  OwnedHeap owned;
  const struct {
    std::size_t size;
    std::uint32_t payload;
  } rows[] = {{0, 8}, {1, 8}, {8, 8}, {9, 16}, {4001, 4008}};
  for (const auto& row : rows) {
    void* pointer = eslHeapAllocate(owned.heap, row.size, 0);
    ASSERT_NE(pointer, nullptr) << row.size;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pointer) % 8, 0u) << row.size;
    EXPECT_EQ(Payload(pointer), row.payload) << row.size;
    // Fills the whole granted payload, not just the request, and the walk must still find every
    // neighbouring header intact.
    std::memset(pointer, 0xAB, row.payload);
    EXPECT_TRUE(Sound(owned.heap)) << row.size;
    (void)eslHeapFree(owned.heap, pointer);
  }
  EXPECT_EQ(eslHeapLiveBlockCount(owned.heap), 0u);
}

// 0x0FFFFFF9 rounds up to 0x10000000, the first refused size. SIZE_MAX wraps when rounded, and
// 2^32 + 16 would look like 16 if cut to 32 bits. All of these must still be refused.
TEST(HeapAllocate, RequestsOf256MiBOrMoreFailWithTrace) {
  OwnedHeap owned;
  TraceCapture trace;
  const std::vector<std::string> expected{esl::texts::kHeapBlockTooLarge};
  const struct {
    const char* name;
    std::size_t size;
  } rows[] = {
      {"0x0FFFFFF9", 0x0FFFFFF9},
      {"256 MiB", 0x10000000},
      {"wraps when rounded", SIZE_MAX},
      {"above 4 GiB, small in 32 bits", (std::size_t{1} << 32) | 16},
  };
  // A live block for the reallocation calls, filled with 0x5A so that failed calls can be shown to
  // leave it untouched.
  void* kept = eslHeapAllocate(owned.heap, 16, 0);
  ASSERT_NE(kept, nullptr);
  std::memset(kept, 0x5A, 16);
  for (const auto& row : rows) {
    // Cleared before each call, so each refusal must emit exactly one kHeapBlockTooLarge line of
    // its own.
    trace.lines.clear();
    EXPECT_EQ(eslHeapAllocate(owned.heap, row.size, 0), nullptr) << row.name;
    EXPECT_EQ(trace.lines, expected) << row.name;
    trace.lines.clear();
    EXPECT_EQ(eslHeapReallocate(owned.heap, kept, row.size, 0), nullptr) << row.name;
    EXPECT_EQ(trace.lines, expected) << row.name;
  }
  EXPECT_TRUE(AllBytes(kept, 0, 16, 0x5A));
  (void)eslHeapFree(owned.heap, kept);
  EXPECT_TRUE(Sound(owned.heap));
}

// 0x0FFFFFF8 is a multiple of 8 just below 0x10000000, so it passes the size check and only the
// system can refuse it.
TEST(HeapAllocate, LargestRequestIsAttempted) {
  OwnedHeap owned;
  TraceCapture trace;
  auto* bytes = static_cast<unsigned char*>(eslHeapAllocate(owned.heap, 0x0FFFFFF8, 0));
  EXPECT_TRUE(trace.lines.empty());
  if (!bytes) GTEST_SKIP() << "the system refused 256 MiB";
  // The block cannot be enlarged past what a header describes.
  EXPECT_EQ(Payload(bytes), 0x0FFFFFF8u);
  bytes[0] = 1;
  bytes[0x0FFFFFF7] = 2;
  EXPECT_TRUE(Sound(owned.heap));
  // The block gets a region of its own beside the first one; freeing it leaves only the first
  // region.
  EXPECT_EQ(RegionCount(owned.heap), 2u);
  (void)eslHeapFree(owned.heap, bytes);
  EXPECT_EQ(RegionCount(owned.heap), 1u);
  EXPECT_TRUE(Sound(owned.heap));
}

TEST(HeapRegions, LargeRequestGetsRegionOfItsOwnReleasedOnFree) {
  OwnedHeap owned;
  void* pointer = eslHeapAllocate(owned.heap, 40000, 0);
  ASSERT_NE(pointer, nullptr);
  const auto walk = WalkHeap(owned.heap);
  EXPECT_EQ(walk.problem, "");
  ASSERT_EQ(walk.regions.size(), 2u);
  // 40960 is ten 4096-byte pages.
  EXPECT_EQ(walk.regions[1].region->region_size, 40960u);
  EXPECT_EQ(owned.heap->last_region, walk.regions[1].region);
  // (40960 - 72) rounded down to 16, less 32.
  EXPECT_EQ(Payload(pointer), 40848u);
  (void)eslHeapFree(owned.heap, pointer);
  // Freeing the large block releases its region instead of keeping it as free space.
  EXPECT_EQ(RegionCount(owned.heap), 1u);
  EXPECT_TRUE(Sound(owned.heap));
}

// The default growth is 0x10000, so the threshold is 32768. 32760 stays in the first region, while
// 32761 rounds up to 32768 and gets its own region.
TEST(HeapRegions, HalfTheGrowthIsTheLargeThreshold) {
  const struct {
    const char* name;
    std::size_t size;
    std::size_t regions;
  } rows[] = {{"just below", 32760, 1}, {"rounded up to half", 32761, 2}};
  for (const auto& row : rows) {
    OwnedHeap owned;
    void* pointer = eslHeapAllocate(owned.heap, row.size, 0);
    ASSERT_NE(pointer, nullptr) << row.name;
    EXPECT_EQ(RegionCount(owned.heap), row.regions) << row.name;
    (void)eslHeapFree(owned.heap, pointer);
  }
}

TEST(HeapRegions, NewSmallRegionsGoAfterTheFirstAndLargeOnesLast) {
  // 4096-byte first region (payload 4024); growth 16384, so 8192 bytes and more are large.
  OwnedHeap owned(4096, 16384, 0);
  void* inFirst = eslHeapAllocate(owned.heap, 3000, 0);
  // This block no longer fits beside the first one, so a 16384-byte small region is made.
  void* inSecond = eslHeapAllocate(owned.heap, 3000, 0);
  // 9000 is at least half the 16384 growth, so it gets its own region, linked last.
  void* large = eslHeapAllocate(owned.heap, 9000, 0);
  std::vector<void*> filling;
  // These fill the second region until one does not fit. The region made for that block is linked
  // straight after the first.
  for (int i = 0; i < 5; ++i) filling.push_back(eslHeapAllocate(owned.heap, 3000, 0));
  auto walk = WalkHeap(owned.heap);
  ASSERT_EQ(walk.problem, "");
  ASSERT_EQ(walk.regions.size(), 4u);
  auto holds = [](const esl::heap::testing::WalkedRegion& region, const void* pointer) {
    const auto* base = reinterpret_cast<const unsigned char*>(region.region);
    return pointer >= base && pointer < base + region.region->region_size;
  };
  EXPECT_TRUE(holds(walk.regions[0], inFirst));
  EXPECT_TRUE(holds(walk.regions[2], inSecond));  // pushed back by the newest small region
  EXPECT_TRUE(holds(walk.regions[1], filling.back()));
  EXPECT_TRUE(holds(walk.regions[3], large));
  EXPECT_EQ(walk.regions[1].region->region_size, 16384u);

  for (void* pointer : filling) (void)eslHeapFree(owned.heap, pointer);
  (void)eslHeapFree(owned.heap, large);
  (void)eslHeapFree(owned.heap, inSecond);
  (void)eslHeapFree(owned.heap, inFirst);
  walk = WalkHeap(owned.heap);
  EXPECT_EQ(walk.problem, "");
  ASSERT_EQ(walk.regions.size(), 1u);
  ASSERT_EQ(walk.regions[0].blocks.size(), 1u);
  // With everything freed, the extra regions are gone and the first region is again one free block
  // of 4096 - 72 bytes.
  EXPECT_EQ(walk.regions[0].blocks[0].payloadBytes(), 4096u - 72);
}

// Zero selects 0x10000 for both sizes. The initial size is rounded up to 4096-byte pages, but
// growth is kept as given, so 5 stays 5. Sizes above 0x10000000, or ones that overflow when
// rounded, make creation return null.
TEST(HeapRegions, CreateParameters) {
  const struct {
    const char* name;
    std::uint32_t initialSize, growth;
    bool created;
    std::uint32_t regionSize, effectiveGrowth;
  } rows[] = {
      {"defaults", 0, 0, true, 0x10000, 0x10000},
      {"rounded to pages", 1, 5, true, 4096, 5},
      {"largest describable region", 0x10000000, 0x10000000, true, 0x10000000, 0x10000000},
      {"region too large for a header", 0x10000001, 0, false, 0, 0},
      {"growth too large for a header", 0, 0x10000001, false, 0, 0},
      {"size overflows 32 bits when rounded", 0xFFFFFFFF, 0, false, 0, 0},
  };
  for (const auto& row : rows) {
    OwnedHeap owned(row.initialSize, row.growth, 0);
    ASSERT_EQ(owned.heap != nullptr, row.created) << row.name;
    if (!owned.heap) continue;
    EXPECT_EQ(owned.heap->region_size, row.regionSize) << row.name;
    EXPECT_EQ(owned.heap->growth, row.effectiveGrowth) << row.name;
    // A fresh region's free payload is its size less 72 bytes of layout.
    EXPECT_EQ(owned.heap->free_bytes, row.regionSize - 72) << row.name;
    EXPECT_TRUE(Sound(owned.heap)) << row.name;
  }
}

TEST(HeapFirstFit, FreedBlocksAreReusedNewestFirstWithEightSpareBytes) {
  // Fill a 4096-byte region with 64-byte blocks until its first block is too small to carve.
  OwnedHeap owned(4096, 0x10000, 0);
  std::vector<void*> blocks;
  for (int i = 0; i < 55; ++i) blocks.push_back(eslHeapAllocate(owned.heap, 64, 0));
  ASSERT_EQ(RegionCount(owned.heap), 1u);
  // With its 8-byte header, each block takes 72 bytes, so 55 blocks use 3960 of the 4024 and leave
  // 64.
  ASSERT_EQ(owned.heap->free_bytes, 64u);

  (void)eslHeapFree(owned.heap, blocks[10]);
  (void)eslHeapFree(owned.heap, blocks[20]);
  // A 64-byte free block holds up to 56 bytes, taken whole; the newest free comes first.
  void* first = eslHeapAllocate(owned.heap, 56, 0);
  EXPECT_EQ(first, blocks[20]);
  EXPECT_EQ(Payload(first), 64u);
  // 48 also takes the older free block whole, since splitting would need 48 + 32 = 80 bytes.
  EXPECT_EQ(eslHeapAllocate(owned.heap, 48, 0), blocks[10]);
  // 64 bytes would leave no spare: a new region serves it.
  (void)eslHeapFree(owned.heap, blocks[30]);
  void* elsewhere = eslHeapAllocate(owned.heap, 64, 0);
  EXPECT_NE(elsewhere, blocks[30]);
  // The 64 bytes left in the first block cannot serve it either, so the heap grows a second
  // region.
  EXPECT_EQ(RegionCount(owned.heap), 2u);
  EXPECT_TRUE(Sound(owned.heap));
}

TEST(HeapFree, AdjacentFreeBlocksMergeInAnyOrder) {
  // Blocks are listed in address order; `order` frees them by that index.
  const struct {
    const char* name;
    std::vector<int> order;
  } rows[] = {
      {"lower first", {0, 1}},
      {"upper first", {1, 0}},
      {"middle last", {0, 2, 1}},
      {"middle first", {1, 0, 2}},
  };
  for (const auto& row : rows) {
    OwnedHeap owned;
    void* lowFence = nullptr;
    // Allocated first, so it is carved from the first block's end above the test blocks. lowFence,
    // allocated last, sits below them, so the test blocks can merge only with each other.
    void* highFence = eslHeapAllocate(owned.heap, 64, 0);
    std::vector<void*> blocks;
    for (std::size_t i = 0; i < row.order.size(); ++i) blocks.push_back(eslHeapAllocate(owned.heap, 64, 0));
    lowFence = eslHeapAllocate(owned.heap, 64, 0);
    std::sort(blocks.begin(), blocks.end());
    for (int index : row.order) (void)eslHeapFree(owned.heap, blocks[index]);

    const auto walk = WalkHeap(owned.heap);
    EXPECT_EQ(walk.problem, "") << row.name;
    const auto free = walk.FreeBlocks();
    ASSERT_EQ(free.size(), 2u) << row.name;  // the first block and the merged one
    EXPECT_EQ(free[1].first, blocks[0]) << row.name;
    // Merging turns each absorbed header into payload: three blocks give 3 * 64 + 2 * 8 = 208
    // bytes.
    EXPECT_EQ(free[1].second, 64 * blocks.size() + 8 * (blocks.size() - 1)) << row.name;
    (void)eslHeapFree(owned.heap, lowFence);
    (void)eslHeapFree(owned.heap, highFence);
    // Freeing both fences joins everything with the first block's free space.
    EXPECT_EQ(WalkHeap(owned.heap).FreeBlocks().size(), 1u) << row.name;
  }
}

// eslHeapFree returns 0 here just as it does for a real free. The unchanged Snapshot is what shows
// each pointer was rejected, and reallocation must refuse the pointer without effect too.
TEST(HeapFree, InvalidPointersChangeNothing) {
  const struct {
    const char* name;
    std::function<void*(ESLHeap heap, ESLHeap other)> make;
  } rows[] = {
      {"misaligned", [](ESLHeap heap, ESLHeap) {
         // Four bytes into a payload is not 8-aligned, so it cannot start a block.
         return static_cast<char*>(eslHeapAllocate(heap, 64, 0)) + 4;
       }},
      {"inside a payload",
       [](ESLHeap heap, ESLHeap) {
         auto* bytes = static_cast<unsigned char*>(eslHeapAllocate(heap, 64, 0));
         std::memset(bytes, 0, 64);
         return bytes + 16;
       }},
      {"forged header in a payload",
       [](ESLHeap heap, ESLHeap) {
         auto* bytes = static_cast<unsigned char*>(eslHeapAllocate(heap, 64, 0));
         // Plants two words just before the returned pointer: one marked valid with size 8, and
         // one holding the real header's offset from the heap base. A header check alone therefore
         // cannot reject it.
         const std::uint32_t forged[2] = {8 | kBlockValid, static_cast<std::uint32_t>(
                                                               bytes - 8 - reinterpret_cast<unsigned char*>(heap))};
         std::memcpy(bytes + 8, forged, sizeof forged);
         return bytes + 16;
       }},
      {"freed already",
       [](ESLHeap heap, ESLHeap) {
         // The second allocation keeps this block away from the first block's free space, so after
         // the free it stays a free block at its own address.
         void* pointer = eslHeapAllocate(heap, 64, 0);
         (void)eslHeapAllocate(heap, 64, 0);
         (void)eslHeapFree(heap, pointer);
         return pointer;
       }},
      {"merged into a free neighbour",
       [](ESLHeap heap, ESLHeap) {
         // Whichever is freed first, both end up as one free block starting at lower's header, so
         // upper no longer begins a block.
         void* upper = eslHeapAllocate(heap, 64, 0);
         void* lower = eslHeapAllocate(heap, 64, 0);
         (void)eslHeapAllocate(heap, 64, 0);
         (void)eslHeapFree(heap, lower);
         (void)eslHeapFree(heap, upper);
         return upper;
       }},
      {"absorbed by a freed neighbour",
       [](ESLHeap heap, ESLHeap) {
         void* upper = eslHeapAllocate(heap, 64, 0);
         void* lower = eslHeapAllocate(heap, 64, 0);
         (void)eslHeapAllocate(heap, 64, 0);
         (void)eslHeapFree(heap, upper);
         (void)eslHeapFree(heap, lower);
         return upper;
       }},
      {"large block freed already",
       [](ESLHeap heap, ESLHeap) {
         // The free released the block's region, so the pointer lies in no region of this heap.
         void* pointer = eslHeapAllocate(heap, 40000, 0);
         (void)eslHeapFree(heap, pointer);
         return pointer;
       }},
      {"another heap's block", [](ESLHeap, ESLHeap other) { return eslHeapAllocate(other, 64, 0); }},
      {"not from a heap", [](ESLHeap, ESLHeap) {
         // 8-aligned memory that lies in no heap region.
         static std::uint64_t outside[4];
         return static_cast<void*>(&outside[2]);
       }},
  };
  for (const auto& row : rows) {
    OwnedHeap owned;
    OwnedHeap other;
    void* pointer = row.make(owned.heap, other.heap);
    const std::string before = Snapshot(owned.heap);
    EXPECT_EQ(eslHeapFree(owned.heap, pointer), 0) << row.name;
    EXPECT_EQ(Snapshot(owned.heap), before) << row.name;
    EXPECT_EQ(eslHeapReallocate(owned.heap, pointer, 16, 0), nullptr) << row.name;
    EXPECT_EQ(Snapshot(owned.heap), before) << row.name;
  }
  OwnedHeap owned;
  EXPECT_EQ(eslHeapFree(owned.heap, nullptr), 0);
}

// A 64-byte block shrunk to 20 gives its spare bytes to a free follower, keeping 24, but keeps 64
// when the follower is in use. Growing back keeps the first 20 bytes and shows the fill after
// them. The fill is 0xCC, or 0 with zero fill on the heap or the call.
TEST(HeapReallocate, ShrinkAndGrowBackKeepsBytesAndFillsTheRest) {
  const struct {
    const char* name;
    std::uint32_t heapFlags, callFlags;
    bool followerFree;
    unsigned char fill;
    std::uint32_t shrunkPayload;
  } rows[] = {
      {"follower in use", 0, 0, false, 0xCC, 64},
      {"follower free", 0, 0, true, 0xCC, 24},
      {"zero-fill heap", kHeapZeroFill, 0, true, 0, 24},
      {"zero-fill call", 0, kHeapZeroFill, false, 0, 64},
  };
  for (const auto& row : rows) {
    // The blocks allocated before and after stay live, so follower is the only free space bytes
    // can touch.
    OwnedHeap owned(0, 0, row.heapFlags);
    (void)eslHeapAllocate(owned.heap, 64, 0);
    void* follower = eslHeapAllocate(owned.heap, 64, 0);
    auto* bytes = static_cast<unsigned char*>(eslHeapAllocate(owned.heap, 64, 0));
    (void)eslHeapAllocate(owned.heap, 64, 0);
    if (row.followerFree) (void)eslHeapFree(owned.heap, follower);
    std::memset(bytes, 0x11, 64);

    EXPECT_EQ(eslHeapReallocate(owned.heap, bytes, 20, row.callFlags), bytes) << row.name;
    EXPECT_EQ(Payload(bytes), row.shrunkPayload) << row.name;
    EXPECT_TRUE(Sound(owned.heap)) << row.name;
    EXPECT_EQ(eslHeapReallocate(owned.heap, bytes, 64, row.callFlags), bytes) << row.name;
    EXPECT_TRUE(AllBytes(bytes, 0, 20, 0x11)) << row.name;
    // These bytes held 0x11 before the shrink, even in rows where the payload never changed, so a
    // match shows they were refilled.
    EXPECT_TRUE(AllBytes(bytes, 20, 64, row.fill)) << row.name;
    EXPECT_TRUE(Sound(owned.heap)) << row.name;
  }
}

// 96 leaves 40 bytes, a 32-byte payload after a new header, so the follower splits. 112 would
// leave a 16-byte payload, so all 136 bytes are taken. 144 cannot fit, so the block moves.
TEST(HeapReallocate, GrowsIntoAFreeFollowerOrMoves) {
  // The block (64) and its free follower (64) hold 136 bytes together; the follower is split
  // when it keeps 24 bytes or more.
  const struct {
    const char* name;
    std::size_t size;
    bool inPlace;
    std::uint32_t payload;
  } rows[] = {
      {"split the follower", 96, true, 96},
      {"absorb the follower", 112, true, 136},
      {"exactly both blocks", 136, true, 136},
      {"move", 144, false, 144},
  };
  for (const auto& row : rows) {
    OwnedHeap owned;
    (void)eslHeapAllocate(owned.heap, 64, 0);
    void* follower = eslHeapAllocate(owned.heap, 64, 0);
    auto* bytes = static_cast<unsigned char*>(eslHeapAllocate(owned.heap, 64, 0));
    (void)eslHeapAllocate(owned.heap, 64, 0);
    (void)eslHeapFree(owned.heap, follower);
    std::memset(bytes, 0x22, 64);
    const std::size_t live = eslHeapLiveBlockCount(owned.heap);

    auto* grown = static_cast<unsigned char*>(eslHeapReallocate(owned.heap, bytes, row.size, 0));
    ASSERT_NE(grown, nullptr) << row.name;
    EXPECT_EQ(grown == bytes, row.inPlace) << row.name;
    EXPECT_EQ(Payload(grown), row.payload) << row.name;
    EXPECT_TRUE(AllBytes(grown, 0, 64, 0x22)) << row.name;
    // Bytes beyond the old 64 read as 0xCC whether the block grew in place or moved.
    EXPECT_TRUE(AllBytes(grown, 64, row.payload, 0xCC)) << row.name;
    // A move frees the old block, so the live count is unchanged either way.
    EXPECT_EQ(eslHeapLiveBlockCount(owned.heap), live) << row.name;
    EXPECT_TRUE(Sound(owned.heap)) << row.name;
  }
}

TEST(HeapReallocate, NullPointerAllocates) {
  OwnedHeap owned(0, 0, 0);
  // A null pointer makes reallocation allocate; size 0 still gives 8 bytes, zeroed by the call's
  // flag.
  void* pointer = eslHeapReallocate(owned.heap, nullptr, 0, kHeapZeroFill);
  ASSERT_NE(pointer, nullptr);
  EXPECT_EQ(Payload(pointer), 8u);
  EXPECT_TRUE(AllBytes(pointer, 0, 8, 0));
  (void)eslHeapFree(owned.heap, pointer);
}

// Usage follows allocations, reallocations and frees across small and large regions, as the
// walk of the layout counts it.
TEST(HeapUsage, MatchesTheWalkedLayout) {
  OwnedHeap owned;
  // Recomputes both totals from the layout: every region's full size, and the payload of every
  // block that is not free.
  auto walked = [&] {
    EslHeapUsage usage;
    for (const auto& region : WalkHeap(owned.heap).regions) {
      usage.regionBytes += region.region->region_size;
      for (const auto& block : region.blocks) {
        if (!block.free()) usage.liveBytes += block.payloadBytes();
      }
    }
    return usage;
  };
  auto expectMatch = [&](const char* step) {
    const EslHeapUsage usage = eslHeapUsage(owned.heap);
    const EslHeapUsage expected = walked();
    EXPECT_EQ(usage.liveBytes, expected.liveBytes) << step;
    EXPECT_EQ(usage.regionBytes, expected.regionBytes) << step;
  };
  EXPECT_EQ(eslHeapUsage(owned.heap).liveBytes, 0u);
  EXPECT_EQ(eslHeapUsage(owned.heap).regionBytes, 0x10000u);
  std::vector<void*> blocks;
  for (std::size_t size : {1u, 24u, 4000u, 40000u, 70000u, 300u}) {
    blocks.push_back(eslHeapAllocate(owned.heap, size, 0));
    ASSERT_NE(blocks.back(), nullptr) << size;
  }
  // Small requests count as rounded payloads, so 1 counts as 8 and 300 as 304. The 40000 and 70000
  // blocks have regions of their own and count their header payloads.
  EXPECT_EQ(eslHeapUsage(owned.heap).liveBytes,
            8u + 24 + 4000 + Payload(blocks[3]) + Payload(blocks[4]) + 304);
  expectMatch("allocated");
  blocks[1] = eslHeapReallocate(owned.heap, blocks[1], 9000, 0);
  ASSERT_NE(blocks[1], nullptr);
  expectMatch("reallocated");
  for (std::size_t i : {3u, 0u}) {
    (void)eslHeapFree(owned.heap, blocks[i]);
    blocks[i] = nullptr;
  }
  expectMatch("freed");
  for (void* block : blocks) (void)eslHeapFree(owned.heap, block);
  EXPECT_EQ(eslHeapUsage(owned.heap).liveBytes, 0u);
  expectMatch("all freed");
}

class GlobalHeap : public esl::testing::GlobalHeapLeakCheck {};

TEST_F(GlobalHeap, NullHeapMeansTheGlobalOneAndFreeingItStartsAfresh) {
  ESLHeap global = eslGetGlobalHeap();
  ASSERT_NE(global, nullptr);
  // Repeated calls return the same global heap until it is destroyed.
  EXPECT_EQ(eslGetGlobalHeap(), global);
  void* pointer = eslHeapAllocate(nullptr, 100, 0);
  // A null heap argument lands on the global heap, as both counts agree.
  EXPECT_EQ(eslHeapLiveBlockCount(global), 1u);
  EXPECT_EQ(eslHeapLiveBlockCount(nullptr), 1u);
  EXPECT_NE(eslHeapReallocate(nullptr, pointer, 50, 0), nullptr);
  (void)eslHeapFree(nullptr, pointer);
  EXPECT_EQ(eslHeapLiveBlockCount(nullptr), 0u);

  // Every way of destroying the global heap forgets it, so the next use makes a new one.
  const struct {
    const char* name;
    std::function<void()> destroy;
  } rows[] = {
      {"eslFreeGlobalHeap", [] { eslFreeGlobalHeap(); }},
      {"eslHeapDestroy(null)", [] { eslHeapDestroy(nullptr); }},
      {"eslHeapDestroy(global)", [] { eslHeapDestroy(eslGetGlobalHeap()); }},
  };
  for (const auto& row : rows) {
    (void)eslHeapAllocate(nullptr, 100, 0);
    // Destroys the global heap with one block still live; a zero count afterwards shows the next
    // use begins a new, empty heap.
    row.destroy();
    EXPECT_EQ(eslHeapLiveBlockCount(nullptr), 0u) << row.name;
    void* fresh = eslHeapAllocate(nullptr, 100, 0);
    ASSERT_NE(fresh, nullptr) << row.name;
    EXPECT_TRUE(Sound(nullptr)) << row.name;
    (void)eslHeapFree(nullptr, fresh);
  }
}

}  // namespace
