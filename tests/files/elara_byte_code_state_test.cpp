// The byte code's shortcuts against the plain computations they stand for: the walk table
// against a walk down the context tree, and division by a model total through its reciprocal.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "library/files/elara_byte_code_internal.h"
#include "library/files/model_total_divider.h"
#include "tests/files/elara_test_support.h"

namespace {

using esl_test::TestRandom;

// The context walk without the table: down from the root, one level per recent byte.
const FrequencyModel* PlainWalk(const ElaraByteCodeState& state, std::uint32_t* depth) {
  const FrequencyModel* model = &state.root;
  std::uint32_t level = 0;
  while (level < kContextDepthLimit) {
    const std::int16_t index =
        model->children[state.RecentByte(level) >> kContextShift[level]].index;
    if (index < 0) break;
    model = &state.pool[index];
    ++level;
  }
  *depth = level;
  return model;
}

TEST(ElaraByteCodeState, WalkTableFollowsTheTreeUntilThePoolIsFull) {
  auto state = std::make_unique<ElaraByteCodeState>();
  state->Reset();
  TestRandom random(13);
  std::uint32_t depthsSeen[kContextDepthLimit + 1] = {};
  // Repeated phrases grow deep contexts; random bytes then spread models over many slots until
  // the pool is full.
  for (std::uint32_t step = 0; step < 400000; ++step) {
    const std::uint32_t r = random.Next();
    const auto value = static_cast<std::uint8_t>(
        step < 100000 ? "the quick brown fox jumps over"[r % 30] : r >> 8);
    std::uint32_t depth = 0;
    FrequencyModel* model = state->FindContext(&depth);
    std::uint32_t expectedDepth = 0;
    ASSERT_EQ(model, PlainWalk(*state, &expectedDepth)) << "step " << step;
    ASSERT_EQ(depth, expectedDepth) << "step " << step;
    ++depthsSeen[depth];
    state->Emit(value);
    state->Grow(*model, depth, value);
  }
  EXPECT_EQ(state->pool_used, kPoolModelLimit);
  for (std::uint32_t depth = 0; depth <= kContextDepthLimit; ++depth) {
    EXPECT_GT(depthsSeen[depth], 0u) << "depth " << depth;
  }
}

TEST(ModelTotalDivider, ExactForEveryTotalAtItsWorstNumerators) {
  // The reciprocal's error grows with n, so each total fails first, if at all, at the largest n
  // whose remainder is total - 1 (floor) or 0 (ceiling, which divides n + total - 1).
  constexpr std::uint64_t kLargest = 0xFFFFFFFFu;
  for (std::uint32_t total = 1; total <= ModelTotalDivider::kLargestTotal; ++total) {
    const ModelTotalDivider divider(total);
    const std::uint64_t multiple = kLargest - kLargest % total;
    const std::uint64_t fullRemainder =
        multiple + total - 1 <= kLargest ? multiple + total - 1 : multiple - 1;
    for (const std::uint64_t wide : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{total} - 1,
                                     std::uint64_t{total}, multiple, fullRemainder, kLargest}) {
      const auto n = static_cast<std::uint32_t>(wide);
      ASSERT_EQ(divider.Floor(n), n / total) << n << " / " << total;
      ASSERT_EQ(divider.Ceiling(n), n / total + (n % total != 0 ? 1u : 0u)) << n << " / " << total;
    }
  }
}

}  // namespace
