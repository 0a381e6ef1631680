// Randomised runs of the heap against a model of what each block must hold, with the layout
// checked as they go, and threads sharing one heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "library/core/heap.h"
#include "library/core/heap_internal.h"
#include "tests/core/heap_leak_check.h"
#include "tests/core/heap_walker.h"

namespace {

using esl::heap::testing::WalkHeap;
using namespace esl::heap;

// A live block as the model sees it: its size and the seed of the bytes written into it.
struct ModelBlock {
  unsigned char* data = nullptr;
  std::size_t size = 0;
  std::uint8_t seed = 0;
};

void Write(ModelBlock& block, std::uint8_t seed) {
  block.seed = seed;
  for (std::size_t i = 0; i < block.size; ++i) block.data[i] = static_cast<std::uint8_t>(seed + i * 7);
}

// Index of the first byte that differs from the model, or `count` when all agree.
std::size_t FirstMismatch(const ModelBlock& block, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (block.data[i] != static_cast<std::uint8_t>(block.seed + i * 7)) return i;
  }
  return count;
}

bool AllZero(const unsigned char* data, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (data[i]) return false;
  }
  return true;
}

// Mostly small sizes, some zero, some past the large-block threshold of the heap under test.
std::size_t RandomSize(std::mt19937& random) {
  const unsigned pick = random() % 100;
  if (pick < 5) return 0;
  if (pick < 80) return 1 + random() % 512;
  if (pick < 95) return 1 + random() % 4096;
  return 8192 + random() % 12000;
}

struct StressRow {
  const char* name;
  std::uint32_t heapFlags;
};

class HeapStress : public ::testing::TestWithParam<StressRow> {};

TEST_P(HeapStress, RandomOperationsMatchTheModel) {
  const StressRow row = GetParam();
  const bool zeroFill = row.heapFlags & kHeapZeroFill;
  // Small regions and a 16 KiB growth: regions come and go, and 8 KiB requests are large.
  ESLHeap heap = eslHeapCreate(8192, 16384, row.heapFlags);
  ASSERT_NE(heap, nullptr);
  std::mt19937 random(12345);
  std::vector<ModelBlock> slots(300);
  constexpr int kOperations = 30000;
  for (int step = 0; step < kOperations; ++step) {
    ModelBlock& slot = slots[random() % slots.size()];
    const unsigned action = random() % 100;
    if (!slot.data) {
      slot.size = RandomSize(random);
      slot.data = static_cast<unsigned char*>(eslHeapAllocate(heap, slot.size, 0));
      ASSERT_NE(slot.data, nullptr) << "step " << step;
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(slot.data) % 8, 0u);
      if (zeroFill) {
        ASSERT_TRUE(AllZero(slot.data, 0, slot.size)) << "step " << step;
      }
      Write(slot, static_cast<std::uint8_t>(step));
    } else if (action < 60) {
      ASSERT_EQ(FirstMismatch(slot, slot.size), slot.size) << "step " << step;
      ASSERT_EQ(eslHeapFree(heap, slot.data), 0);
      slot = ModelBlock{};
    } else {
      const std::size_t newSize = RandomSize(random);
      auto* moved = static_cast<unsigned char*>(eslHeapReallocate(heap, slot.data, newSize, 0));
      ASSERT_NE(moved, nullptr) << "step " << step;
      slot.data = moved;
      const std::size_t kept = std::min(slot.size, newSize);
      ASSERT_EQ(FirstMismatch(slot, kept), kept) << "step " << step;
      if (zeroFill) {
        ASSERT_TRUE(AllZero(moved, kept, newSize)) << "step " << step;
      }
      slot.size = newSize;
      Write(slot, static_cast<std::uint8_t>(step));
    }
    if (step % 97 == 0) {
      ASSERT_EQ(WalkHeap(heap).problem, "") << "step " << step;
    }
  }
  for (ModelBlock& slot : slots) {
    if (!slot.data) continue;
    ASSERT_EQ(FirstMismatch(slot, slot.size), slot.size);
    (void)eslHeapFree(heap, slot.data);
  }
  const auto walk = WalkHeap(heap);
  EXPECT_EQ(walk.problem, "");
  EXPECT_EQ(eslHeapLiveBlockCount(heap), 0u);
  ASSERT_EQ(walk.regions.size(), 1u);
  ASSERT_EQ(walk.regions[0].blocks.size(), 1u);
  EXPECT_EQ(heap->free_bytes, 8192u - 72);
  eslHeapDestroy(heap);
}

INSTANTIATE_TEST_SUITE_P(Heaps, HeapStress,
                         ::testing::Values(StressRow{"plain", 0}, StressRow{"zero_fill", kHeapZeroFill}),
                         [](const auto& row) { return std::string(row.param.name); });

// The payload that plain first fit hands out for `size`: regions along next_region, each free
// list along its links, the first block with room taken (carved from its end when it keeps
// enough). Null for a large request or when no region has room.
unsigned char* PlainFirstFit(ESLHeap heap, std::size_t size) {
  const std::uint32_t request =
      size == 0 ? 8 : static_cast<std::uint32_t>((size + 7) & ~std::size_t{7});
  if (request >= heap->growth / 2) return nullptr;
  for (EslHeapRegion* region = heap; region; region = region->next_region) {
    if (!region->first_free || region->free_bytes < request + 32) continue;
    for (std::uint32_t block = region->first_free; block;) {
      const std::uint32_t word = Load32(region, block);
      const std::uint32_t payload = PayloadBytes(word);
      const bool first = word & kBlockFirst;
      if (payload >= request + (first ? 32 : 8)) {
        unsigned char* data = reinterpret_cast<unsigned char*>(region) + block + 8;
        return first || payload >= request + 32 ? data + payload - request : data;
      }
      block = Load32(region, LinkOffset(block, payload) + 4);
    }
  }
  return nullptr;
}

std::size_t RegionCount(ESLHeap heap) {
  std::size_t count = 0;
  for (const EslHeapRegion* region = heap; region; region = region->next_region) ++count;
  return count;
}

// The side tables (free indexes, region summaries and their reaches, the region cache) must
// lead every allocation to the block that the plain walk picks, through regions coming and
// going; small regions make more than 64 of them, so that summaries move on removal.
TEST(HeapFirstFit, EveryAllocationMatchesThePlainWalk) {
  const struct {
    std::uint32_t growth;
    std::size_t slotCount;
    std::uint32_t largestShift;  // sizes reach up to 2 << largestShift bytes
  } rows[] = {{16384, 400, 10}, {4096, 1500, 8}};
  for (const auto& row : rows) {
    ESLHeap heap = eslHeapCreate(0, row.growth, 0);
    ASSERT_NE(heap, nullptr);
    std::mt19937 random(777);
    std::vector<unsigned char*> slots(row.slotCount, nullptr);
    std::size_t mostRegions = 0;
    for (int step = 0; step < 40000; ++step) {
      unsigned char*& slot = slots[random() % slots.size()];
      const std::size_t size = (8u << (random() % row.largestShift)) / 2 +
                               random() % (8u << (random() % row.largestShift));
      if (!slot) {
        unsigned char* expected = PlainFirstFit(heap, size);
        const std::size_t regionsBefore = RegionCount(heap);
        slot = static_cast<unsigned char*>(eslHeapAllocate(heap, size, 0));
        ASSERT_NE(slot, nullptr) << "step " << step;
        if (expected) {
          ASSERT_EQ(slot, expected)
              << "growth " << row.growth << ", step " << step << ", size " << size;
        } else {
          ASSERT_EQ(RegionCount(heap), regionsBefore + 1)
              << "growth " << row.growth << ", step " << step;
        }
        mostRegions = std::max(mostRegions, RegionCount(heap));
      } else if (random() % 4 == 0) {
        slot = static_cast<unsigned char*>(eslHeapReallocate(heap, slot, size, 0));
        ASSERT_NE(slot, nullptr) << "step " << step;
      } else {
        (void)eslHeapFree(heap, slot);
        slot = nullptr;
      }
      if (step % 499 == 0) {
        ASSERT_EQ(WalkHeap(heap).problem, "") << "growth " << row.growth << ", step " << step;
      }
    }
    EXPECT_EQ(WalkHeap(heap).problem, "");
    if (row.growth == 4096) {
      EXPECT_GT(mostRegions, 64u);
    }
    eslHeapDestroy(heap);
  }
}

// Each thread keeps its own blocks and checks their bytes; the heap's lock keeps the shared
// layout whole.
void ChurnFromThreads(ESLHeap heap) {
  constexpr int kThreads = 4;
  constexpr int kOperations = 6000;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([heap, t, &failures] {
      std::mt19937 random(1000 + t);
      std::vector<ModelBlock> slots(64);
      for (int step = 0; step < kOperations; ++step) {
        ModelBlock& slot = slots[random() % slots.size()];
        if (!slot.data) {
          slot.size = RandomSize(random);
          slot.data = static_cast<unsigned char*>(eslHeapAllocate(heap, slot.size, 0));
          if (!slot.data) {
            ++failures[t];
            continue;
          }
          Write(slot, static_cast<std::uint8_t>(step + t));
        } else if (random() % 4) {
          if (FirstMismatch(slot, slot.size) != slot.size) ++failures[t];
          (void)eslHeapFree(heap, slot.data);
          slot = ModelBlock{};
        } else {
          const std::size_t newSize = RandomSize(random);
          auto* moved = static_cast<unsigned char*>(eslHeapReallocate(heap, slot.data, newSize, 0));
          if (!moved) {
            ++failures[t];
            continue;
          }
          slot.data = moved;
          const std::size_t kept = std::min(slot.size, newSize);
          if (FirstMismatch(slot, kept) != kept) ++failures[t];
          slot.size = newSize;
          Write(slot, static_cast<std::uint8_t>(step + t));
        }
      }
      for (ModelBlock& slot : slots) {
        if (slot.data && FirstMismatch(slot, slot.size) != slot.size) ++failures[t];
        (void)eslHeapFree(heap, slot.data);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  EXPECT_EQ(WalkHeap(heap).problem, "");
  EXPECT_EQ(eslHeapLiveBlockCount(heap), 0u);
}

TEST(HeapThreads, ThreadsShareAHeapWithSmallRegions) {
  ESLHeap heap = eslHeapCreate(0, 16384, 0);
  ASSERT_NE(heap, nullptr);
  ChurnFromThreads(heap);
  eslHeapDestroy(heap);
}

class HeapThreadsGlobal : public esl::testing::GlobalHeapLeakCheck {};

TEST_F(HeapThreadsGlobal, ThreadsShareTheGlobalHeap) { ChurnFromThreads(nullptr); }

}  // namespace
