/*
 * Checks the atomic counter helpers in three ways. Concurrent updates from several
 * platform::Thread workers must add up exactly. Each call must return the new or the old value as
 * the Win32 functions do. Increments and decrements must wrap at both ends of the signed and
 * unsigned 32-bit ranges.
 */
#include "platform/interlocked.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/wait.h"
#include "tests/platform/kernel_test_support.h"

namespace {

TEST(Interlocked, ConcurrentIncrementsAndDecrementsLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::int32_t counter = 0;
  std::uint32_t total = 0;
  std::vector<std::unique_ptr<platform::Thread>> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each round adds one to counter (two increments, one decrement) and three to total. With 4
    // threads of 20000 rounds, the sums must be exactly 80000 and 240000, so any lost update shows
    // up as a shortfall.
    threads.push_back(kernel_test::StartThread([&] {
      for (int i = 0; i < kRounds; ++i) {
        platform::InterlockedIncrement(&counter);
        platform::InterlockedIncrement(&counter);
        platform::InterlockedDecrement(&counter);
        platform::InterlockedExchangeAdd(&total, 3u);
      }
      return 0u;
    }));
  }
  for (auto& thread : threads) {
    ASSERT_EQ(platform::WaitForSingleObject(thread.get(), kernel_test::kLongWaitMs),
              platform::WAIT_OBJECT_0);
  }
  EXPECT_EQ(counter, kThreads * kRounds);
  EXPECT_EQ(total, 3u * kThreads * kRounds);
}

TEST(Interlocked, ResultsFollowTheWin32Conventions) {
  std::int32_t value = 5;
  EXPECT_EQ(platform::InterlockedIncrement(&value), 6) << "new value";
  EXPECT_EQ(platform::InterlockedDecrement(&value), 5) << "new value";
  EXPECT_EQ(platform::InterlockedExchange(&value, 9), 5) << "old value";
  EXPECT_EQ(platform::InterlockedExchangeAdd(&value, -4), 9) << "old value";
  EXPECT_EQ(platform::InterlockedRead(&value), 5);

  struct Row {
    const char* name;
    std::int32_t comparand;
    std::int32_t expectedAfter;
  };
  // CompareExchange returns the old value, 5, in both rows. It stores 11 only when the comparand
  // equals the target.
  const Row rows[] = {{"equal: swaps", 5, 11}, {"different: keeps", 4, 5}};
  for (const Row& row : rows) {
    std::int32_t target = 5;
    EXPECT_EQ(platform::InterlockedCompareExchange(&target, 11, row.comparand), 5) << row.name;
    EXPECT_EQ(target, row.expectedAfter) << row.name;
  }
}

TEST(Interlocked, WrapsAtTheEndsOfTheRange) {
  std::int32_t highest = INT32_MAX;
  EXPECT_EQ(platform::InterlockedIncrement(&highest), INT32_MIN);
  std::int32_t lowest = INT32_MIN;
  EXPECT_EQ(platform::InterlockedDecrement(&lowest), INT32_MAX);
  // The unsigned overload wraps as well: 0 minus one gives 0xFFFFFFFF.
  std::uint32_t zero = 0;
  EXPECT_EQ(platform::InterlockedDecrement(&zero), 0xFFFFFFFFu);
}

}  // namespace
