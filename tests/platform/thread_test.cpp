/*
 * Tests platform::Thread. The start parameter must reach the thread, its return value must become
 * ExitCode, and the thread object must be waitable. That object is signalled once the thread ends
 * and stays signalled. Each wait uses kLongWaitMs so that a thread which never ends fails the test
 * instead of hanging it.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/message_queue.h"
#include "tests/platform/kernel_test_support.h"

namespace {

using kernel_test::kLongWaitMs;
using platform::Event;
using platform::EventReset;
using platform::EventState;
using platform::WAIT_OBJECT_0;
using platform::WAIT_TIMEOUT;
using platform::WaitForSingleObject;

TEST(Thread, PassesTheParameterAndReportsTheExitCode) {
  std::uint32_t value = 21;
  auto thread = platform::Thread::Start(
      [](void* parameter) { return *static_cast<std::uint32_t*>(parameter) * 2; }, &value);
  ASSERT_TRUE(thread);
  ASSERT_EQ(WaitForSingleObject(thread.get(), kLongWaitMs), WAIT_OBJECT_0);
  EXPECT_EQ(thread->ExitCode(), 42u);
  EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_OBJECT_0)
      << "an ended thread stays signalled";
}

TEST(Thread, WaitWithTimeLimitWhileRunning) {
  Event release(EventReset::Manual, EventState::NotSignalled);
  auto thread = kernel_test::StartThread([&release] {
    return WaitForSingleObject(&release, platform::INFINITE) == WAIT_OBJECT_0 ? 7u : 99u;
  });
  ASSERT_TRUE(thread);
  EXPECT_EQ(WaitForSingleObject(thread.get(), 50), WAIT_TIMEOUT);
  // While the thread blocks on release, the 50 ms wait times out and ExitCode reports
  // STILL_ACTIVE.
  EXPECT_EQ(thread->ExitCode(), platform::STILL_ACTIVE);
  release.Set();
  ASSERT_EQ(WaitForSingleObject(thread.get(), kLongWaitMs), WAIT_OBJECT_0);
  EXPECT_EQ(thread->ExitCode(), 7u);
}

TEST(Thread, IdIsTheThreadsOwnAndDistinct) {
  std::atomic<platform::ThreadId> seen{0};
  auto thread = kernel_test::StartThread([&seen] {
    seen = platform::CurrentThreadId();
    return 0u;
  });
  ASSERT_TRUE(thread);
  ASSERT_EQ(WaitForSingleObject(thread.get(), kLongWaitMs), WAIT_OBJECT_0);
  // seen starts at 0, so this check also fails if the thread never stored its id. The wait above
  // orders that store before this load.
  EXPECT_EQ(seen.load(), thread->Id());
  EXPECT_NE(thread->Id(), platform::CurrentThreadId());
  EXPECT_NE(thread->Id(), 0u);
  EXPECT_EQ(platform::CurrentThreadId(), platform::CurrentThreadId());
}

TEST(Thread, RunsOnAfterItsHandleIsDestroyed) {
  Event go(EventReset::Manual, EventState::NotSignalled);
  Event done(EventReset::Manual, EventState::NotSignalled);
  auto thread = kernel_test::StartThread([&go, &done] {
    if (WaitForSingleObject(&go, kLongWaitMs) == WAIT_OBJECT_0) done.Set();
    return 0u;
  });
  ASSERT_TRUE(thread);
  // The handle goes before go is set, so done can only be set by a thread that outlived its
  // handle.
  thread.reset();
  go.Set();
  EXPECT_EQ(WaitForSingleObject(&done, kLongWaitMs), WAIT_OBJECT_0);
}

TEST(Thread, PriorityRequestsNeverStopTheStart) {
  // Each level, from Idle up to TimeCritical, must still start a thread that returns 5.
  const platform::ThreadPriority priorities[] = {
      platform::ThreadPriority::Idle,         platform::ThreadPriority::Lowest,
      platform::ThreadPriority::Normal,       platform::ThreadPriority::Highest,
      platform::ThreadPriority::TimeCritical,
  };
  for (platform::ThreadPriority priority : priorities) {
    auto thread = kernel_test::StartThread([] { return 5u; }, priority);
    ASSERT_TRUE(thread) << static_cast<int>(priority);
    ASSERT_EQ(WaitForSingleObject(thread.get(), kLongWaitMs), WAIT_OBJECT_0);
    EXPECT_EQ(thread->ExitCode(), 5u);
  }
}

}  // namespace
