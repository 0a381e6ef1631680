// Test helper: a fixture that fails any test ending with live blocks on the global library heap.
// Derive a test fixture from it (or call ExpectNoLiveGlobalBlocks at the end of a test).
#pragma once

#include <gtest/gtest.h>

#include "library/core/heap.h"

namespace esl::testing {

inline void ExpectNoLiveGlobalBlocks() {
  EXPECT_EQ(eslHeapLiveBlockCount(nullptr), 0u) << "blocks left on the global library heap";
}

class GlobalHeapLeakCheck : public ::testing::Test {
 protected:
  void TearDown() override { ExpectNoLiveGlobalBlocks(); }
};

}  // namespace esl::testing
