#include "library/core/library_init.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <thread>

#include "library/core/heap.h"
#include "tests/core/heap_leak_check.h"

namespace {

// Every test leaves the library closed, as it found it; closing frees the global heap.
class Library : public esl::testing::GlobalHeapLeakCheck {};

TEST_F(Library, StartsOnceAndClosesWhenTheCountReturnsToZero) {
  EXPECT_EQ(glsInitializeTask(), -1);  // no task slot before the first start
  EXPECT_EQ(glsCloseTask(), -1);

  EXPECT_EQ(glsInitializeLibrary(), 0);
  EXPECT_EQ(eslHeapLiveBlockCount(nullptr), 1u);  // the main thread's task record
  glsDisableProcessorType(0xFFFFFFFF);

  // A second start only counts: no detection, no allocation.
  EXPECT_EQ(glsInitializeLibrary(), 2);
  EXPECT_EQ(glsGetEnabledProcessorType(), 0u);
  EXPECT_EQ(eslHeapLiveBlockCount(nullptr), 1u);

  // The first start opened the main thread's task.
  EXPECT_EQ(glsInitializeTask(), 2);
  EXPECT_EQ(glsCloseTask(), 1);

  EXPECT_EQ(glsCloseLibrary(), 1);
  EXPECT_EQ(eslHeapLiveBlockCount(nullptr), 1u);
  EXPECT_EQ(glsCloseLibrary(), 0);
  EXPECT_EQ(glsInitializeTask(), -1);

  // It starts again from scratch.
  EXPECT_EQ(glsInitializeLibrary(), 0);
  EXPECT_NE(glsGetEnabledProcessorType(), 0xFFFFFFFFu);
  EXPECT_EQ(glsCloseLibrary(), 0);
}

TEST_F(Library, EachThreadCountsItsOwnTask) {
  ASSERT_EQ(glsInitializeLibrary(), 0);
  std::int32_t counts[5] = {};
  std::thread worker([&counts] {
    counts[0] = glsInitializeTask();
    counts[1] = glsInitializeTask();
    counts[2] = glsCloseTask();
    counts[3] = glsCloseTask();
    counts[4] = glsCloseTask();  // no record any more
  });
  worker.join();
  const std::int32_t expected[5] = {1, 2, 1, 0, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(counts[i], expected[i]) << "call " << i;
  EXPECT_EQ(eslHeapLiveBlockCount(nullptr), 1u);  // only the main thread's record
  EXPECT_EQ(glsInitializeTask(), 2);
  EXPECT_EQ(glsCloseTask(), 1);
  EXPECT_EQ(glsCloseLibrary(), 0);
}

TEST(ProcessorType, EnableDisableAndDetect) {
#if defined(__x86_64__)
  const std::uint32_t detected = ProcessorMMX | ProcessorSSE;  // both are part of every x86-64
#else
  const std::uint32_t detected = 0;
#endif
  glsEnableProcessorType(0);
  EXPECT_EQ(glsGetEnabledProcessorType(), detected);
  glsDisableProcessorType(ProcessorSSE);
  EXPECT_EQ(glsGetEnabledProcessorType(), detected & ~std::uint32_t{ProcessorSSE});
  glsEnableProcessorType(ProcessorSSE | 0x100);
  EXPECT_EQ(glsGetEnabledProcessorType(), detected | ProcessorSSE | 0x100);
  glsEnableProcessorType(0);  // detects again from an empty word
  EXPECT_EQ(glsGetEnabledProcessorType(), detected);
}

#if defined(__x86_64__)
// 1/10 has a binary tail above one half, so truncation and round-to-nearest differ.
double OneTenth() {
  volatile double one = 1.0;
  volatile double ten = 10.0;
  return one / ten;
}

TEST_F(Library, FirstTaskOfAThreadResetsItsRounding) {
  const struct {
    const char* name;
    bool sseEnabled;
    bool sseRoundsToNearest;
  } rows[] = {{"SSE enabled", true, true}, {"SSE disabled", false, false}};
  const double nearest = 0.1;
  ASSERT_EQ(glsInitializeLibrary(), 0);
  for (const auto& row : rows) {
    if (row.sseEnabled) {
      glsEnableProcessorType(ProcessorSSE);
    } else {
      glsDisableProcessorType(ProcessorSSE);
    }
    int x87Rounding = -1;
    double quotient = 0;
    std::thread worker([&] {
      std::fesetround(FE_TOWARDZERO);
      (void)glsInitializeTask();
      x87Rounding = std::fegetround();
      quotient = OneTenth();
      (void)glsCloseTask();
    });
    worker.join();
    EXPECT_EQ(x87Rounding, FE_TONEAREST) << row.name;
    EXPECT_EQ(quotient == nearest, row.sseRoundsToNearest) << row.name;
  }
  glsEnableProcessorType(0);
  EXPECT_EQ(glsCloseLibrary(), 0);
}
#endif

}  // namespace
