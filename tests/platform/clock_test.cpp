#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/platform/kernel_test_support.h"

namespace {

TEST(Clock, SleepLastsAtLeastItsTimeAndTheCountsFollow) {
  const auto start = std::chrono::steady_clock::now();
  const std::uint32_t tickStart = platform::GetTickCount();
  const std::uint32_t timeStart = platform::TimeGetTime();
  platform::Sleep(50);
  const auto elapsed = kernel_test::ElapsedSince(start).count();
  EXPECT_GE(elapsed, 50);
  // The counts may be up to 1 ms coarser than the clock the test measures with.
  EXPECT_GE(platform::GetTickCount() - tickStart, 49u);
  EXPECT_GE(platform::TimeGetTime() - timeStart, 49u);
  EXPECT_LE(platform::TimeGetTime() - timeStart, static_cast<std::uint32_t>(elapsed) + 50);
}

TEST(Clock, ElapsedTimeSurvivesTheWrapAround) {
  // Puts the count 30 ms before the wrap, then measures across it by unsigned subtraction.
  platform::SetTickBias(0);
  const std::uint32_t now = platform::TimeGetTime();
  platform::SetTickBias(0xFFFFFFFFu - 30 - now);
  const std::uint32_t before = platform::TimeGetTime();
  platform::Sleep(80);
  const std::uint32_t after = platform::TimeGetTime();
  platform::SetTickBias(0);
  EXPECT_GT(before, 0xFFFF0000u);
  EXPECT_LT(after, before) << "the count wrapped";
  EXPECT_GE(after - before, 80u);
  EXPECT_LT(after - before, 60000u);
}

}  // namespace
