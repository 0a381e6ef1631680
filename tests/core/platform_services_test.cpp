// The kernel services the heap and library start-up stand on.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "platform/processor_features.h"
#include "platform/thread_local_slot.h"
#include "platform/virtual_memory.h"

namespace {

TEST(VirtualMemory, ReservesZeroedPageAlignedMemory) {
  // A request for zero bytes yields null.
  EXPECT_EQ(platform::ReserveMemory(0), nullptr);
  // Three whole pages plus 100 bytes, so the last page is only partly requested; zeroing is
  // checked up to the last requested byte.
  constexpr std::size_t kBytes = 3 * 4096 + 100;
  auto* bytes = static_cast<unsigned char*>(platform::ReserveMemory(kBytes));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes) % 4096, 0u);
  for (std::size_t i = 0; i < kBytes; ++i) ASSERT_EQ(bytes[i], 0) << i;
  // Writing the last requested byte checks that it is writable before release.
  bytes[kBytes - 1] = 1;
  platform::ReleaseMemory(bytes, kBytes);
  // Releasing null must be accepted without effect.
  platform::ReleaseMemory(nullptr, kBytes);
}

// Populating ahead of writes must never change what the memory holds, whether the range starts
// and ends inside pages, covers written and untouched pages, or lies in memory not reserved here.
TEST(VirtualMemory, PopulatingKeepsContents) {
  constexpr std::size_t kBytes = 5 * 4096;
  auto* bytes = static_cast<unsigned char*>(platform::ReserveMemory(kBytes));
  ASSERT_NE(bytes, nullptr);
  // Page 1 gets a pattern and page 3 gets one byte, while pages 0, 2 and 4 stay untouched.
  for (std::size_t i = 4096; i < 2 * 4096; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
  bytes[3 * 4096] = 0xA5;
  // The range runs from 100 bytes into page 0 to 50 bytes into page 4, so it starts and ends
  // mid-page and crosses written and untouched pages.
  platform::PopulateForWriting(bytes + 100, 4 * 4096 - 50);
  // Null and zero-length requests must do nothing.
  platform::PopulateForWriting(nullptr, 4096);
  platform::PopulateForWriting(bytes, 0);
  for (std::size_t i = 0; i < kBytes; ++i) {
    const unsigned char expected = (i >= 4096 && i < 2 * 4096)
                                       ? static_cast<unsigned char>(i * 7 + 1)
                                   : i == 3 * 4096 ? 0xA5
                                                   : 0;
    ASSERT_EQ(bytes[i], expected) << i;
  }
  platform::ReleaseMemory(bytes, kBytes);

  // Heap memory from std::vector, not from ReserveMemory, populated one byte short at each end.
  std::vector<unsigned char> ordinary(10000, 0x3C);
  platform::PopulateForWriting(ordinary.data() + 1, ordinary.size() - 2);
  EXPECT_EQ(ordinary, std::vector<unsigned char>(10000, 0x3C));
}

TEST(ThreadLocalSlot, ValuesArePerThreadAndNewSlotsStartEmpty) {
  const std::int32_t slot = platform::AllocateThreadLocalSlot();
  ASSERT_NE(slot, platform::kNoThreadLocalSlot);
  EXPECT_EQ(platform::GetThreadLocalValue(slot), nullptr);
  int mine = 0;
  ASSERT_TRUE(platform::SetThreadLocalValue(slot, &mine));
  void* seenElsewhere = &mine;
  // Another thread must see the slot empty although this thread set it.
  std::thread([&] { seenElsewhere = platform::GetThreadLocalValue(slot); }).join();
  EXPECT_EQ(seenElsewhere, nullptr);
  EXPECT_EQ(platform::GetThreadLocalValue(slot), &mine);
  platform::FreeThreadLocalSlot(slot);

  // A slot that reuses the freed index reads empty again.
  const std::int32_t again = platform::AllocateThreadLocalSlot();
  ASSERT_NE(again, platform::kNoThreadLocalSlot);
  EXPECT_EQ(platform::GetThreadLocalValue(again), nullptr);
  platform::FreeThreadLocalSlot(again);

  // The no-slot value reads null and refuses writes.
  EXPECT_EQ(platform::GetThreadLocalValue(platform::kNoThreadLocalSlot), nullptr);
  EXPECT_FALSE(platform::SetThreadLocalValue(platform::kNoThreadLocalSlot, &mine));
}

TEST(ProcessorFeatures, RequestTimerResolutionIsGranted) {
  // A request for 1 is expected to return 0.
  EXPECT_EQ(platform::RequestTimerResolution(1), 0u);
}

}  // namespace
