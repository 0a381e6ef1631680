/*
 * Checks the trace channel. Without ESL_TRACE and without a sink, DebugTrace writes nothing to
 * stderr. An installed sink receives each message's bytes unchanged, and installing a null sink
 * stops delivery.
 */
#include "platform/debug_trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(DebugTrace, SilentByDefault) {
  if (std::getenv("ESL_TRACE")) GTEST_SKIP() << "ESL_TRACE is set in this environment";
  testing::internal::CaptureStderr();
  platform::DebugTrace("\x83\x65\x83\x58\x83\x67\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(DebugTrace, SinkReceivesTheBytesUntilReplaced) {
  std::vector<std::string> lines;
  platform::TraceSink previous =
      platform::SetTraceSink([&lines](const char* message) { lines.emplace_back(message); });
  EXPECT_FALSE(previous) << "no sink is installed by default";
  platform::DebugTrace("\x83\x65\x83\x58\x83\x67\n");  // Shift-JIS stays as it is
  // A null message is not delivered: the sink ends up holding only the one line checked below.
  platform::DebugTrace(nullptr);
  platform::TraceSink mine = platform::SetTraceSink(nullptr);
  EXPECT_TRUE(mine);
  platform::DebugTrace("after\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "\x83\x65\x83\x58\x83\x67\n");
}

}  // namespace
