#include "platform/message_queue.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/kernel_internal.h"

namespace platform {
namespace internal {

struct ThreadTimer {
  std::uintptr_t id;
  std::chrono::milliseconds period;
  Clock::time_point due;
};

// Every field is guarded by KernelMutex; only the owning thread retrieves and waits.
struct MessageQueue {
  std::deque<Message> posted;
  bool quitPending = false;
  int quitCode = 0;
  std::vector<ThreadTimer> timers;
  WaitBlock* waiter = nullptr;  // the owner, while it blocks in GetMessage or MsgWait
};

namespace {

// How often a blocked GetMessage or MsgWait polls an installed input source.
constexpr std::chrono::milliseconds kInputPollInterval{4};
constexpr std::uint32_t kMinimumTimerPeriodMs = 10;
constexpr std::uint32_t kMaximumTimerPeriodMs = 0x7FFFFFFF;

std::atomic<std::uintptr_t> nextTimerId{1};

// Queues by thread; never destroyed, so threads ending during process exit may still use it.
std::unordered_map<ThreadId, std::shared_ptr<MessageQueue>>& Queues() {
  static auto* const queues = new std::unordered_map<ThreadId, std::shared_ptr<MessageQueue>>;
  return *queues;
}

// The calling thread's tie to its queue. Its destructor removes a queue the thread made itself;
// threads started by platform::Thread remove theirs before they signal their end.
struct QueueBinding {
  std::shared_ptr<MessageQueue> queue;
  InputSource* input = nullptr;
  std::uint32_t lastMessageTime = 0;

  ~QueueBinding() {
    if (!queue) return;
    std::lock_guard lock(KernelMutex());
    auto found = Queues().find(CurrentThreadId());
    if (found != Queues().end() && found->second == queue) Queues().erase(found);
  }
};
thread_local QueueBinding binding;

// The calling thread's queue, made on first use. Needs KernelMutex.
MessageQueue& CurrentQueue() {
  if (!binding.queue) {
    std::shared_ptr<MessageQueue>& slot = Queues()[CurrentThreadId()];
    if (!slot) slot = std::make_shared<MessageQueue>();
    binding.queue = slot;
  }
  return *binding.queue;
}

ThreadTimer* NextDueTimer(MessageQueue& queue, Clock::time_point now) {
  ThreadTimer* next = nullptr;
  for (ThreadTimer& timer : queue.timers) {
    if (timer.due <= now && (!next || timer.due < next->due)) next = &timer;
  }
  return next;
}

// Takes (or copies) the next message in retrieval order. Needs KernelMutex.
bool TakeMessage(MessageQueue& queue, PeekRemove remove, Message* message) {
  if (!queue.posted.empty()) {
    *message = queue.posted.front();
    if (remove == PeekRemove::Yes) queue.posted.pop_front();
    return true;
  }
  if (queue.quitPending) {
    *message = Message{nullptr, WM_QUIT, static_cast<WParam>(queue.quitCode), 0, GetTickCount()};
    if (remove == PeekRemove::Yes) queue.quitPending = false;
    return true;
  }
  const Clock::time_point now = Clock::now();
  if (ThreadTimer* timer = NextDueTimer(queue, now)) {
    *message = Message{nullptr, WM_TIMER, timer->id, 0, GetTickCount()};
    if (remove == PeekRemove::Yes) {
      // Missed periods fold into this one message; the next is due on the timer's own grid.
      const auto late = now - timer->due;
      timer->due += timer->period * (1 + late / timer->period);
    }
    return true;
  }
  return false;
}

void WakeWaiter(MessageQueue& queue) {
  if (queue.waiter && queue.waiter->result == kWaitPending && TrySatisfy(*queue.waiter)) {
    queue.waiter->wake.notify_one();
  }
}

void PollInput() {
  if (binding.input) binding.input->Poll();
}

// Blocks the owner until `block` completes (an object, or input in its queue) or until `until`;
// the wake-up comes early for the next timer and for input polling. Needs KernelMutex.
void BlockOnQueue(std::unique_lock<std::mutex>& lock, MessageQueue& queue, WaitBlock& block,
                  Clock::time_point until, bool forever) {
  Clock::time_point wakeAt = until;
  bool wakeForever = forever;
  const auto earlier = [&](Clock::time_point when) {
    if (wakeForever || when < wakeAt) wakeAt = when;
    wakeForever = false;
  };
  for (const ThreadTimer& timer : queue.timers) earlier(timer.due);
  if (binding.input) earlier(Clock::now() + kInputPollInterval);
  Register(block);
  queue.waiter = &block;
  Block(lock, block, wakeAt, wakeForever);
  queue.waiter = nullptr;
  Unregister(block);
}

}  // namespace

bool QueueHasInput(const MessageQueue& queue, Clock::time_point now) {
  if (!queue.posted.empty() || queue.quitPending) return true;
  return std::any_of(queue.timers.begin(), queue.timers.end(),
                     [now](const ThreadTimer& timer) { return timer.due <= now; });
}

void CreateQueueFor(ThreadId id) {
  std::lock_guard lock(KernelMutex());
  Queues()[id] = std::make_shared<MessageQueue>();
}

void RemoveQueueOf(ThreadId id) {
  std::lock_guard lock(KernelMutex());
  Queues().erase(id);
}

void EndCurrentThreadQueue() {
  RemoveQueueOf(CurrentThreadId());
  // Out of every other thread's reach now; only this thread's reference is left.
  binding.queue.reset();
}

}  // namespace internal

using internal::binding;
using internal::Clock;

void SetThreadInputSource(InputSource* source) {
  std::lock_guard lock(internal::KernelMutex());
  internal::CurrentQueue();
  binding.input = source;
}

bool PostMessageToThread(ThreadId thread, const Message& message) {
  std::lock_guard lock(internal::KernelMutex());
  auto found = internal::Queues().find(thread);
  if (found == internal::Queues().end()) return false;
  internal::MessageQueue& queue = *found->second;
  if (queue.posted.size() >= kPostedMessageLimit) return false;
  queue.posted.push_back(message);
  queue.posted.back().time = GetTickCount();
  internal::WakeWaiter(queue);
  return true;
}

bool PostThreadMessage(ThreadId thread, std::uint32_t message, WParam wParam, LParam lParam) {
  return PostMessageToThread(thread, Message{nullptr, message, wParam, lParam, 0});
}

void PostQuitMessage(int exitCode) {
  std::lock_guard lock(internal::KernelMutex());
  internal::MessageQueue& queue = internal::CurrentQueue();
  queue.quitPending = true;
  queue.quitCode = exitCode;
}

bool PeekMessage(Message* message, PeekRemove remove) {
  internal::PollInput();
  std::lock_guard lock(internal::KernelMutex());
  Message taken;
  if (!internal::TakeMessage(internal::CurrentQueue(), remove, &taken)) return false;
  if (remove == PeekRemove::Yes) binding.lastMessageTime = taken.time;
  if (message) *message = taken;
  return true;
}

bool GetMessage(Message* message) {
  Message taken;
  for (;;) {
    internal::PollInput();
    std::unique_lock lock(internal::KernelMutex());
    internal::MessageQueue& queue = internal::CurrentQueue();
    if (internal::TakeMessage(queue, PeekRemove::Yes, &taken)) break;
    internal::WaitBlock block;
    block.queue = &queue;
    internal::BlockOnQueue(lock, queue, block, Clock::time_point{}, /*forever=*/true);
  }
  binding.lastMessageTime = taken.time;
  if (message) *message = taken;
  return taken.message != WM_QUIT;
}

std::uint32_t GetMessageTime() { return binding.lastMessageTime; }

std::uintptr_t SetTimer(std::uint32_t periodMs) {
  periodMs = std::clamp(periodMs, internal::kMinimumTimerPeriodMs, internal::kMaximumTimerPeriodMs);
  std::uintptr_t id;
  do {
    id = internal::nextTimerId.fetch_add(1, std::memory_order_relaxed);
  } while (id == 0);
  const std::chrono::milliseconds period(periodMs);
  std::lock_guard lock(internal::KernelMutex());
  internal::CurrentQueue().timers.push_back({id, period, Clock::now() + period});
  return id;
}

bool KillTimer(std::uintptr_t id) {
  std::lock_guard lock(internal::KernelMutex());
  std::vector<internal::ThreadTimer>& timers = internal::CurrentQueue().timers;
  auto found = std::find_if(timers.begin(), timers.end(),
                            [id](const internal::ThreadTimer& timer) { return timer.id == id; });
  if (found == timers.end()) return false;
  timers.erase(found);
  return true;
}

std::uint32_t MsgWaitForMultipleObjects(std::uint32_t count, Waitable* const* handles,
                                        std::uint32_t timeoutMs) {
  if (count >= MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles)) return WAIT_FAILED;
  internal::ObjectState* states[MAXIMUM_WAIT_OBJECTS];
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!handles[i]) return WAIT_FAILED;
    states[i] = StateOf(*handles[i]);
  }
  const bool forever = timeoutMs == INFINITE;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    internal::PollInput();
    std::unique_lock lock(internal::KernelMutex());
    internal::MessageQueue& queue = internal::CurrentQueue();
    internal::WaitBlock block;
    block.objects = states;
    block.count = count;
    block.queue = &queue;
    if (internal::TrySatisfy(block)) return block.result;
    if (!forever && Clock::now() >= deadline) return WAIT_TIMEOUT;
    internal::BlockOnQueue(lock, queue, block, deadline, forever);
    if (block.result != internal::kWaitPending) return block.result;
  }
}

}  // namespace platform
