/*
 * Tests the wait functions on events and threads. It covers WaitForSingleObject, and
 * WaitForMultipleObjects in Any and All mode, with time limits, auto- and manual-reset events, and
 * argument checks. A successful wait consumes an auto-reset event, while a manual-reset event
 * stays signalled until Reset. Helper threads come from kernel_test::StartThread and are joined
 * with kLongWaitMs, so a lost wakeup fails the test instead of hanging it.
 */
#include "platform/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/event.h"
#include "tests/platform/kernel_test_support.h"

namespace {

using kernel_test::kLongWaitMs;
using platform::Event;
using platform::EventReset;
using platform::EventState;
using platform::WAIT_FAILED;
using platform::WAIT_OBJECT_0;
using platform::WAIT_TIMEOUT;
using platform::WaitForMultipleObjects;
using platform::WaitForSingleObject;
using platform::WaitMode;

TEST(Wait, TimesOutNoEarlierThanTheLimit) {
  Event event(EventReset::Manual, EventState::NotSignalled);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(&event, 60), WAIT_TIMEOUT);
  // The wait must not return before 60 have passed since start.
  EXPECT_GE(kernel_test::ElapsedSince(start).count(), 60);
  // A zero limit polls and returns at once.
  EXPECT_EQ(WaitForSingleObject(&event, 0), WAIT_TIMEOUT);
}

TEST(Wait, InitialStateAndResetKind) {
  struct Row {
    const char* name;
    EventReset reset;
    EventState initial;
    std::uint32_t first, second;
  };
  // first and second are the results of two zero-limit polls in a row. Only an auto-reset event
  // that starts signalled changes between them.
  const Row rows[] = {
      {"auto signalled: one wait takes it", EventReset::Auto, EventState::Signalled, WAIT_OBJECT_0,
       WAIT_TIMEOUT},
      {"manual signalled: stays", EventReset::Manual, EventState::Signalled, WAIT_OBJECT_0,
       WAIT_OBJECT_0},
      {"auto not signalled", EventReset::Auto, EventState::NotSignalled, WAIT_TIMEOUT,
       WAIT_TIMEOUT},
      {"manual not signalled", EventReset::Manual, EventState::NotSignalled, WAIT_TIMEOUT,
       WAIT_TIMEOUT},
  };
  for (const Row& row : rows) {
    Event event(row.reset, row.initial);
    EXPECT_EQ(WaitForSingleObject(&event, 0), row.first) << row.name;
    EXPECT_EQ(WaitForSingleObject(&event, 0), row.second) << row.name;
    event.Set();
    // Set followed by Reset must leave every kind of event not signalled.
    event.Reset();
    EXPECT_EQ(WaitForSingleObject(&event, 0), WAIT_TIMEOUT) << row.name << ": after Reset";
  }
}

// Starts `count` threads that each wait once for `event` and then count themselves.
std::vector<std::unique_ptr<platform::Thread>> StartWaiters(int count, Event& event,
                                                            std::atomic<int>& released) {
  std::vector<std::unique_ptr<platform::Thread>> waiters;
  for (int i = 0; i < count; ++i) {
    waiters.push_back(kernel_test::StartThread([&event, &released] {
      const std::uint32_t result = WaitForSingleObject(&event, platform::INFINITE);
      ++released;
      return result;
    }));
  }
  return waiters;
}

// An ASSERT failure here only leaves JoinAll, and the calling test goes on.
void JoinAll(std::vector<std::unique_ptr<platform::Thread>>& threads) {
  for (auto& thread : threads) {
    ASSERT_EQ(WaitForSingleObject(thread.get(), kLongWaitMs), WAIT_OBJECT_0);
    EXPECT_EQ(thread->ExitCode(), WAIT_OBJECT_0);
  }
}

TEST(Wait, AutoResetReleasesExactlyOneWaiterPerSet) {
  constexpr int kWaiters = 4;
  Event event(EventReset::Auto, EventState::NotSignalled);
  std::atomic<int> released{0};
  auto waiters = StartWaiters(kWaiters, event, released);
  // A Set before a waiter arrives stays pending for it, so each Set releases one, whatever the
  // timing.
  for (int round = 1; round <= kWaiters; ++round) {
    event.Set();
    // First the test waits for at least round releases. The 50 ms that follow give a second waiter
    // time to slip through if one Set freed two.
    ASSERT_TRUE(kernel_test::Eventually([&] { return released.load() >= round; }));
    platform::Sleep(50);
    ASSERT_EQ(released.load(), round) << "one Set released more than one waiter";
  }
  JoinAll(waiters);
  EXPECT_EQ(WaitForSingleObject(&event, 0), WAIT_TIMEOUT) << "the last Set was consumed";
}

TEST(Wait, ManualResetReleasesEveryWaiter) {
  constexpr int kWaiters = 4;
  Event event(EventReset::Manual, EventState::NotSignalled);
  std::atomic<int> released{0};
  auto waiters = StartWaiters(kWaiters, event, released);
  platform::Sleep(50);  // most waiters block before the Set (the result must not depend on it)
  event.Set();
  JoinAll(waiters);
  EXPECT_EQ(released.load(), kWaiters);
  EXPECT_EQ(WaitForSingleObject(&event, 0), WAIT_OBJECT_0) << "stays signalled until Reset";
}

TEST(Wait, AnyReturnsLowestSignalledIndexAndConsumesOnlyThatEvent) {
  Event first(EventReset::Auto, EventState::NotSignalled);
  Event second(EventReset::Manual, EventState::NotSignalled);
  Event third(EventReset::Auto, EventState::NotSignalled);
  platform::Waitable* handles[] = {&first, &second, &third};

  EXPECT_EQ(WaitForMultipleObjects(3, handles, WaitMode::Any, 0), WAIT_TIMEOUT);
  third.Set();
  // Index 2 is third. The next poll times out because that auto-reset event was consumed.
  EXPECT_EQ(WaitForMultipleObjects(3, handles, WaitMode::Any, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, handles, WaitMode::Any, 0), WAIT_TIMEOUT);

  first.Set();
  third.Set();
  // With first and third both set, the lowest index wins and only first is consumed.
  EXPECT_EQ(WaitForMultipleObjects(3, handles, WaitMode::Any, 0), WAIT_OBJECT_0 + 0);
  EXPECT_EQ(WaitForMultipleObjects(3, handles, WaitMode::Any, 0), WAIT_OBJECT_0 + 2)
      << "the third event was left alone by the first wait";

  second.Set();
  third.Set();
  // second is manual-reset, so it wins both polls and third stays set behind it.
  EXPECT_EQ(WaitForMultipleObjects(3, handles, WaitMode::Any, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, handles, WaitMode::Any, 0), WAIT_OBJECT_0 + 1)
      << "manual reset stays";
}

TEST(Wait, AnyWakesForAnEventSetByAnotherThread) {
  Event idle(EventReset::Auto, EventState::NotSignalled);
  Event later(EventReset::Auto, EventState::NotSignalled);
  platform::Waitable* handles[] = {&idle, &later};
  auto setter = kernel_test::StartThread([&later] {
    platform::Sleep(30);
    later.Set();
    return 0u;
  });
  // Index 1 is later, and idle is never set.
  EXPECT_EQ(WaitForMultipleObjects(2, handles, WaitMode::Any, kLongWaitMs), WAIT_OBJECT_0 + 1);
  ASSERT_EQ(WaitForSingleObject(setter.get(), kLongWaitMs), WAIT_OBJECT_0);
}

TEST(Wait, AllTakesEveryObjectTogetherOrNone) {
  Event automatic(EventReset::Auto, EventState::Signalled);
  Event manual(EventReset::Manual, EventState::NotSignalled);
  platform::Waitable* handles[] = {&automatic, &manual};

  // manual is not set, so a wait for all times out after 30 ms even though automatic is signalled.
  EXPECT_EQ(WaitForMultipleObjects(2, handles, WaitMode::All, 30), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(&automatic, 0), WAIT_OBJECT_0)
      << "a wait for all that timed out must not consume the signalled event";

  // The single poll just above consumed the auto-reset event, so it is set again here.
  automatic.Set();
  auto setter = kernel_test::StartThread([&manual] {
    platform::Sleep(30);
    manual.Set();
    return 0u;
  });
  // A wait for all that succeeds returns WAIT_OBJECT_0, not an index, and consumes automatic.
  EXPECT_EQ(WaitForMultipleObjects(2, handles, WaitMode::All, kLongWaitMs), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(&automatic, 0), WAIT_TIMEOUT) << "auto reset consumed";
  EXPECT_EQ(WaitForSingleObject(&manual, 0), WAIT_OBJECT_0) << "manual reset stays";
  ASSERT_EQ(WaitForSingleObject(setter.get(), kLongWaitMs), WAIT_OBJECT_0);
}

TEST(Wait, AutoResetGoesToAnyWaiterWhileAWaitForAllCannotComplete) {
  Event shared(EventReset::Auto, EventState::NotSignalled);
  Event never(EventReset::Manual, EventState::NotSignalled);
  platform::Waitable* both[] = {&shared, &never};
  auto allWaiter = kernel_test::StartThread(
      [&both] { return WaitForMultipleObjects(2, both, WaitMode::All, 300); });
  platform::Sleep(30);  // lets the wait for all register first (either order must work)
  // never stays unset, so the wait for all cannot complete and must not take shared away from the
  // single wait.
  shared.Set();
  EXPECT_EQ(WaitForSingleObject(&shared, kLongWaitMs), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(allWaiter.get(), kLongWaitMs), WAIT_OBJECT_0);
  // The wait for all ends at its 300 ms limit.
  EXPECT_EQ(allWaiter->ExitCode(), WAIT_TIMEOUT);
}

TEST(Wait, RejectsBadArguments) {
  Event event(EventReset::Manual, EventState::Signalled);
  // The array holds MAXIMUM_WAIT_OBJECTS + 1 copies of one event. Any mode allows duplicates, so
  // the same array also serves the row at the maximum.
  std::vector<platform::Waitable*> many(platform::MAXIMUM_WAIT_OBJECTS + 1, &event);
  platform::Waitable* withNull[] = {&event, nullptr};
  platform::Waitable* twice[] = {&event, &event};
  struct Row {
    const char* name;
    std::uint32_t count;
    platform::Waitable* const* handles;
    WaitMode mode;
    std::uint32_t expected;
  };
  // The no-handles row passes a real array, so the count of 0 alone must fail. The same handle
  // twice is rejected only in All mode.
  const Row rows[] = {
      {"no handles", 0, twice, WaitMode::Any, WAIT_FAILED},
      {"too many", platform::MAXIMUM_WAIT_OBJECTS + 1, many.data(), WaitMode::Any, WAIT_FAILED},
      {"null array", 1, nullptr, WaitMode::Any, WAIT_FAILED},
      {"null handle", 2, withNull, WaitMode::Any, WAIT_FAILED},
      {"same handle twice, all", 2, twice, WaitMode::All, WAIT_FAILED},
      {"same handle twice, any", 2, twice, WaitMode::Any, WAIT_OBJECT_0},
      {"the maximum", platform::MAXIMUM_WAIT_OBJECTS, many.data(), WaitMode::Any, WAIT_OBJECT_0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(WaitForMultipleObjects(row.count, row.handles, row.mode, 0), row.expected)
        << row.name;
  }
  // A null handle fails the single wait as well.
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
}

}  // namespace
