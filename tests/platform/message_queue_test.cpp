/*
 * Exercises per-thread message queues. The tests cover when a thread gains and loses its queue,
 * ordering of posts from several producers, peeking with and without removal, the quit message,
 * periodic timers, the posted-message limit, waiting on handles and input together, and polling of
 * a thread's input source. Most tests run on the test's own thread, whose queue persists from one
 * test to the next, so each test drains it with FreshQueue before starting. Workers come from
 * kernel_test::StartThread and are joined with the long wait limit.
 */
#include "platform/message_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "tests/platform/kernel_test_support.h"

namespace {

using kernel_test::kLongWaitMs;
using platform::Event;
using platform::EventReset;
using platform::EventState;
using platform::Message;
using platform::PeekRemove;
using platform::WAIT_OBJECT_0;
using platform::WAIT_TIMEOUT;
using platform::WaitForSingleObject;

// One message number shared by all tests. Queues are drained first, so a stray copy from an
// earlier test cannot match it.
constexpr std::uint32_t kTestMessage = platform::WM_USER + 7;

// Makes the calling thread's queue and takes whatever an earlier test left in it.
void FreshQueue() {
  Message message;
  // A removing peek returns false once the queue is empty, which ends the loop. The first call
  // also creates the queue, as the first test shows that peeking does.
  while (platform::PeekMessage(&message, PeekRemove::Yes)) {
  }
}

// Counts the thread messages a worker gets until WM_QUIT; the count is its exit code.
std::uint32_t CountUntilQuit(void*) {
  Message message;
  std::uint32_t count = 0;
  while (platform::GetMessage(&message)) ++count;
  return count;
}

TEST(MessageQueue, PostingNeedsAQueueThatLivesWithItsThread) {
  // A thread of another origin has no queue until it uses one.
  std::atomic<platform::ThreadId> id{0};
  Event makeQueue(EventReset::Manual, EventState::NotSignalled);
  Event queueMade(EventReset::Manual, EventState::NotSignalled);
  Event finish(EventReset::Manual, EventState::NotSignalled);
  std::thread foreign([&] {
    id = platform::CurrentThreadId();
    (void)WaitForSingleObject(&makeQueue, kLongWaitMs);
    Message message;
    (void)platform::PeekMessage(&message, PeekRemove::No);
    queueMade.Set();
    (void)WaitForSingleObject(&finish, kLongWaitMs);
  });
  ASSERT_TRUE(kernel_test::Eventually([&] { return id.load() != 0; }));
  // A std::thread that has made no message call yet has no queue to post to.
  EXPECT_FALSE(platform::PostThreadMessage(id, kTestMessage, 0, 0)) << "no queue yet";
  makeQueue.Set();
  EXPECT_EQ(WaitForSingleObject(&queueMade, kLongWaitMs), WAIT_OBJECT_0);
  EXPECT_TRUE(platform::PostThreadMessage(id, kTestMessage, 0, 0)) << "queue made by Peek";
  finish.Set();
  foreign.join();
  // After join the thread is gone, and its queue with it, so its id no longer accepts posts.
  EXPECT_FALSE(platform::PostThreadMessage(id, kTestMessage, 0, 0)) << "its thread has ended";

  // A started thread has its queue from the start: posts right after Start are all kept.
  auto worker = platform::Thread::Start(CountUntilQuit, nullptr);
  ASSERT_TRUE(worker);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(platform::PostThreadMessage(worker->Id(), kTestMessage, i, 0));
  }
  EXPECT_TRUE(platform::PostThreadMessage(worker->Id(), platform::WM_QUIT, 0, 0));
  ASSERT_EQ(WaitForSingleObject(worker.get(), kLongWaitMs), WAIT_OBJECT_0);
  // The exit code is CountUntilQuit's count: three test messages, with WM_QUIT not included.
  EXPECT_EQ(worker->ExitCode(), 3u);
  EXPECT_FALSE(platform::PostThreadMessage(worker->Id(), kTestMessage, 0, 0))
      << "the queue ends with the thread";
}

TEST(MessageQueue, CrossThreadPostsArriveInOrderWithTheirParameters) {
  FreshQueue();
  constexpr int kPerProducer = 500;
  const platform::ThreadId self = platform::CurrentThreadId();
  // Each producer numbers its posts 0 to 499 in wParam and tags them with lParam 1 or -2; the
  // negative tag checks that lParam keeps its sign. A producer's exit code is its count of failed
  // posts.
  auto producer = [self](platform::LParam tag) {
    return kernel_test::StartThread([self, tag] {
      std::uint32_t failures = 0;
      for (int i = 0; i < kPerProducer; ++i) {
        if (!platform::PostThreadMessage(self, kTestMessage, i, tag)) ++failures;
      }
      return failures;
    });
  };
  auto first = producer(1);
  auto second = producer(-2);
  // next[0] tracks the producer tagged 1 and next[1] the one tagged -2. Posts from the two may
  // interleave in any way, but each producer's wParam must rise by exactly one each time.
  int next[2] = {0, 0};
  Message message;
  for (int received = 0; received < 2 * kPerProducer; ++received) {
    ASSERT_TRUE(platform::GetMessage(&message));
    ASSERT_EQ(message.message, kTestMessage);
    // Thread messages carry no window.
    ASSERT_EQ(message.window, nullptr);
    ASSERT_TRUE(message.lParam == 1 || message.lParam == -2);
    int& expected = next[message.lParam == 1 ? 0 : 1];
    ASSERT_EQ(message.wParam, static_cast<platform::WParam>(expected)) << "out of order";
    ++expected;
  }
  for (auto* thread : {first.get(), second.get()}) {
    ASSERT_EQ(WaitForSingleObject(thread, kLongWaitMs), WAIT_OBJECT_0);
    // Zero means every post from that producer succeeded.
    EXPECT_EQ(thread->ExitCode(), 0u);
  }
  // All 1000 posts were taken, so nothing remains.
  EXPECT_FALSE(platform::PeekMessage(&message, PeekRemove::No));
}

TEST(MessageQueue, PeekWithAndWithoutRemoval) {
  FreshQueue();
  const platform::ThreadId self = platform::CurrentThreadId();
  Message message;
  EXPECT_FALSE(platform::PeekMessage(&message, PeekRemove::No));
  ASSERT_TRUE(platform::PostThreadMessage(self, kTestMessage, 1, 10));
  ASSERT_TRUE(platform::PostThreadMessage(self, kTestMessage, 2, 20));

  struct Step {
    PeekRemove remove;
    platform::WParam expected;
  };
  // Non-removing peeks keep returning the front message (wParam 1, lParam 10) until a removing
  // peek takes it. Then the second post comes to the front.
  const Step steps[] = {{PeekRemove::No, 1},
                        {PeekRemove::No, 1},
                        {PeekRemove::Yes, 1},
                        {PeekRemove::No, 2},
                        {PeekRemove::Yes, 2}};
  for (const Step& step : steps) {
    ASSERT_TRUE(platform::PeekMessage(&message, step.remove));
    EXPECT_EQ(message.wParam, step.expected);
    EXPECT_EQ(message.lParam, static_cast<platform::LParam>(step.expected * 10));
  }
  // Both messages have been removed, so a removing peek finds nothing.
  EXPECT_FALSE(platform::PeekMessage(&message, PeekRemove::Yes));
}

TEST(MessageQueue, QuitComesAfterPostedMessagesAndEndsGetMessageOnce) {
  FreshQueue();
  // The quit is requested before the test message is posted, yet GetMessage returns the test
  // message first.
  platform::PostQuitMessage(7);
  ASSERT_TRUE(platform::PostThreadMessage(platform::CurrentThreadId(), kTestMessage, 0, 0));
  Message message;
  ASSERT_TRUE(platform::GetMessage(&message));
  EXPECT_EQ(message.message, kTestMessage) << "posted messages go before the quit message";
  ASSERT_TRUE(platform::PeekMessage(&message, PeekRemove::No));
  EXPECT_EQ(message.message, platform::WM_QUIT);
  // GetMessage returns false for WM_QUIT but still fills in the message, carrying the exit code 7
  // in wParam.
  EXPECT_FALSE(platform::GetMessage(&message));
  EXPECT_EQ(message.message, platform::WM_QUIT);
  EXPECT_EQ(message.wParam, 7u);
  EXPECT_FALSE(platform::PeekMessage(&message, PeekRemove::No)) << "taken once";
}

TEST(MessageQueue, TimerPostsAtItsPeriod) {
  FreshQueue();
  constexpr std::uint32_t kPeriodMs = 20;
  constexpr auto kWindow = std::chrono::milliseconds(600);
  // SetTimer gives a nonzero id, and every WM_TIMER carries that id in wParam.
  const std::uintptr_t id = platform::SetTimer(kPeriodMs);
  ASSERT_NE(id, 0u);
  const auto start = std::chrono::steady_clock::now();
  int ticks = 0;
  Message message;
  // The last GetMessage may block past 600 ms waiting for the next tick, so the upper bound uses
  // the measured time. For example, 610 ms at a 20 ms period allows at most 31 ticks.
  while (std::chrono::steady_clock::now() - start < kWindow) {
    ASSERT_TRUE(platform::GetMessage(&message));
    ASSERT_EQ(message.message, platform::WM_TIMER);
    EXPECT_EQ(message.wParam, id);
    ++ticks;
  }
  EXPECT_TRUE(platform::KillTimer(id));
  const auto elapsed = kernel_test::ElapsedSince(start).count();
  // 30 at the nominal period; a busy machine may merge some, but never adds any.
  EXPECT_GE(ticks, 10);
  EXPECT_LE(ticks, elapsed / kPeriodMs + 1);
}

TEST(MessageQueue, OverdueTimerQueuesOneMessage) {
  FreshQueue();
  constexpr auto kPeriod = std::chrono::milliseconds(25);
  const std::uintptr_t id = platform::SetTimer(kPeriod.count());
  // Eight periods pass while nobody reads the queue.
  platform::Sleep(200);
  Message message;
  ASSERT_TRUE(platform::PeekMessage(&message, PeekRemove::Yes));
  EXPECT_EQ(message.message, platform::WM_TIMER);
  const auto taken = std::chrono::steady_clock::now();
  // A second message is allowed only if a full period passed between the two peeks. Otherwise the
  // eight missed periods must have merged into the single message already taken.
  const bool another = platform::PeekMessage(&message, PeekRemove::Yes);
  if (std::chrono::steady_clock::now() - taken < kPeriod) {
    EXPECT_FALSE(another) << "missed periods must not pile up";
  }
  EXPECT_TRUE(platform::KillTimer(id));
}

TEST(MessageQueue, PeriodsBelowTenMillisecondsCountAsTen) {
  // Both 0 and 1 must tick no faster than every 10 ms. For example, 205 ms elapsed allows at most
  // 21 ticks.
  for (std::uint32_t periodMs : {0u, 1u}) {
    FreshQueue();
    const std::uintptr_t id = platform::SetTimer(periodMs);
    ASSERT_NE(id, 0u) << periodMs;
    const auto start = std::chrono::steady_clock::now();
    int ticks = 0;
    Message message;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(200)) {
      ASSERT_TRUE(platform::GetMessage(&message));
      ++ticks;
    }
    EXPECT_LE(ticks, kernel_test::ElapsedSince(start).count() / 10 + 1) << periodMs;
    EXPECT_TRUE(platform::KillTimer(id));
  }
}

TEST(MessageQueue, KillTimerStopsOnlyTheCallersOwnTimers) {
  FreshQueue();
  const std::uintptr_t id = platform::SetTimer(10);
  EXPECT_TRUE(platform::KillTimer(id));
  EXPECT_FALSE(platform::KillTimer(id)) << "already killed";
  EXPECT_FALSE(platform::KillTimer(0));
  // With no handles and a 100 ms limit, WAIT_TIMEOUT shows that no timer message arrived in that
  // time.
  EXPECT_EQ(platform::MsgWaitForMultipleObjects(0, nullptr, 100), WAIT_TIMEOUT)
      << "a killed timer posts nothing";

  std::atomic<std::uintptr_t> foreignId{0};
  Event done(EventReset::Manual, EventState::NotSignalled);
  auto other = kernel_test::StartThread([&] {
    // The worker owns this timer. The main thread's KillTimer on it must fail, while the worker's
    // own later call succeeds and reports exit code 1.
    foreignId = platform::SetTimer(1000);
    (void)WaitForSingleObject(&done, kLongWaitMs);
    return platform::KillTimer(foreignId) ? 1u : 0u;
  });
  // Waits until the worker has published the id before trying to kill it.
  ASSERT_TRUE(kernel_test::Eventually([&] { return foreignId.load() != 0; }));
  EXPECT_FALSE(platform::KillTimer(foreignId)) << "another thread's timer";
  done.Set();
  ASSERT_EQ(WaitForSingleObject(other.get(), kLongWaitMs), WAIT_OBJECT_0);
  EXPECT_EQ(other->ExitCode(), 1u);
}

TEST(MessageQueue, MessageTimeIsThePostTimeOfTheLastRetrievedMessage) {
  FreshQueue();
  const platform::ThreadId self = platform::CurrentThreadId();
  // before and after bracket the post, so the stamp must fall between them. The unsigned
  // differences stay correct even if the count wraps.
  const std::uint32_t before = platform::GetTickCount();
  ASSERT_TRUE(platform::PostThreadMessage(self, kTestMessage, 1, 0));
  const std::uint32_t after = platform::GetTickCount();
  platform::Sleep(40);
  Message message;
  ASSERT_TRUE(platform::GetMessage(&message));
  EXPECT_EQ(platform::GetMessageTime(), message.time);
  EXPECT_LE(message.time - before, after - before) << "stamped when posted, not when taken";
  // Retrieval came at least 40 ms after the post, which separates the post time from the retrieval
  // time.
  EXPECT_GE(platform::GetTickCount() - platform::GetMessageTime(), 40u);

  // Saved to show that a non-removing peek leaves the message time as it was.
  const std::uint32_t kept = platform::GetMessageTime();
  platform::Sleep(5);
  ASSERT_TRUE(platform::PostThreadMessage(self, kTestMessage, 2, 0));
  ASSERT_TRUE(platform::PeekMessage(&message, PeekRemove::No));
  EXPECT_EQ(platform::GetMessageTime(), kept) << "looking does not retrieve";
  ASSERT_TRUE(platform::PeekMessage(&message, PeekRemove::Yes));
  EXPECT_EQ(platform::GetMessageTime(), message.time);
}

TEST(MessageQueue, PostsBeyondTheLimitFailUntilTheQueueDrains) {
  FreshQueue();
  const platform::ThreadId self = platform::CurrentThreadId();
  // Fills the queue to exactly kPostedMessageLimit, so the next post must fail.
  for (std::uint32_t i = 0; i < platform::kPostedMessageLimit; ++i) {
    ASSERT_TRUE(platform::PostThreadMessage(self, kTestMessage, i, 0)) << i;
  }
  EXPECT_FALSE(platform::PostThreadMessage(self, kTestMessage, 0, 0));
  Message message;
  // Removing one message frees one slot, so one more post succeeds.
  ASSERT_TRUE(platform::PeekMessage(&message, PeekRemove::Yes));
  EXPECT_TRUE(platform::PostThreadMessage(self, kTestMessage, 0, 0));
  // Empties the queue again for the tests that follow.
  FreshQueue();
}

TEST(MsgWait, WakesForHandlesInputAndTimers) {
  FreshQueue();
  Event event(EventReset::Auto, EventState::NotSignalled);
  // The wait returns WAIT_OBJECT_0 plus the index of a signalled handle, or WAIT_OBJECT_0 plus the
  // handle count (here 1) when input is waiting.
  platform::Waitable* handles[] = {&event};
  const platform::ThreadId self = platform::CurrentThreadId();

  // Nothing arrives: times out no earlier than the limit.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::MsgWaitForMultipleObjects(1, handles, 50), WAIT_TIMEOUT);
  EXPECT_GE(kernel_test::ElapsedSince(start).count(), 50);

  // A message posted by another thread while waiting.
  auto poster = kernel_test::StartThread([self] {
    platform::Sleep(30);
    return platform::PostThreadMessage(self, kTestMessage, 0, 0) ? 0u : 1u;
  });
  EXPECT_EQ(platform::MsgWaitForMultipleObjects(1, handles, kLongWaitMs), WAIT_OBJECT_0 + 1);
  ASSERT_EQ(WaitForSingleObject(poster.get(), kLongWaitMs), WAIT_OBJECT_0);
  EXPECT_EQ(poster->ExitCode(), 0u);

  // The message was not taken: the next wait does not sleep over it.
  EXPECT_EQ(platform::MsgWaitForMultipleObjects(1, handles, kLongWaitMs), WAIT_OBJECT_0 + 1);
  // A signalled handle wins over waiting input, and is consumed.
  event.Set();
  // Both the event and the untaken message are ready, and the event's index 0 is reported. The
  // event is auto-reset, so the wait leaves it unsignalled.
  EXPECT_EQ(platform::MsgWaitForMultipleObjects(1, handles, kLongWaitMs), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(&event, 0), WAIT_TIMEOUT);
  // Takes the waiting message so that it no longer counts as input for the waits below.
  FreshQueue();

  // An event set by another thread while waiting.
  auto setter = kernel_test::StartThread([&event] {
    platform::Sleep(30);
    event.Set();
    return 0u;
  });
  EXPECT_EQ(platform::MsgWaitForMultipleObjects(1, handles, kLongWaitMs), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(setter.get(), kLongWaitMs), WAIT_OBJECT_0);

  // A timer coming due counts as input.
  const std::uintptr_t timer = platform::SetTimer(30);
  // With no handles, input is reported as index 0. Since the limit is INFINITE, only the timer
  // coming due can end this wait.
  EXPECT_EQ(platform::MsgWaitForMultipleObjects(0, nullptr, platform::INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(platform::KillTimer(timer));
  FreshQueue();

  // The count alone makes the call return WAIT_FAILED rather than a timeout, even with a zero
  // limit.
  EXPECT_EQ(platform::MsgWaitForMultipleObjects(platform::MAXIMUM_WAIT_OBJECTS, handles, 0),
            platform::WAIT_FAILED);
}

// Posts one message to its thread on the given poll, counting polls.
class ScriptedInput : public platform::InputSource {
 public:
  // Polls are counted from 1, and the message is posted on poll postOnPoll_ only.
  explicit ScriptedInput(int postOnPoll) : postOnPoll_(postOnPoll) {}
  void Poll() override {
    // Posts to the polling thread's own queue, so the message appears during the Peek or
    // GetMessage that did the polling.
    if (++polls_ == postOnPoll_) {
      (void)platform::PostThreadMessage(platform::CurrentThreadId(), kTestMessage, 42, 0);
    }
  }
  int Polls() const { return polls_; }

 private:
  int postOnPoll_;
  int polls_ = 0;
};

TEST(MessageQueue, InputSourceIsPolledByPeekAndWhileGetMessageWaits) {
  FreshQueue();
  ScriptedInput input(20);
  // The source is passed by pointer and is set back to null below, before input goes out of scope.
  platform::SetThreadInputSource(&input);
  Message message;
  EXPECT_FALSE(platform::PeekMessage(&message, PeekRemove::No));
  // A single Peek polls the source exactly once.
  EXPECT_EQ(input.Polls(), 1);
  // Only the source can produce the message, on its 20th poll: GetMessage must keep polling.
  ASSERT_TRUE(platform::GetMessage(&message));
  EXPECT_EQ(message.wParam, 42u);
  // GetMessage polled 19 more times and stopped on the poll that posted the message.
  EXPECT_EQ(input.Polls(), 20);
  platform::SetThreadInputSource(nullptr);
  EXPECT_FALSE(platform::PeekMessage(&message, PeekRemove::No));
  EXPECT_EQ(input.Polls(), 20) << "removed sources are not polled";
}

}  // namespace
