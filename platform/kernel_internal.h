// Shared machinery of the waitable objects, thread ids and message queues (platform only).
//
// One lock guards every object state and message queue. A wait for several objects, a wait for
// all of them, and the exactly-one hand-over of an auto-reset event all need a consistent view
// of several objects at once; a process has a handful of threads, so one lock costs nothing
// measurable and leaves no lock order to get wrong.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/wait.h"

namespace platform {

using ThreadId = std::uint32_t;

namespace internal {
struct ObjectState;
}
// The state behind a handle (friend of Waitable).
internal::ObjectState* StateOf(const Waitable& handle);

namespace internal {

using Clock = std::chrono::steady_clock;

// The kernel lock. Never destroyed, so detached threads may use it during process exit.
std::mutex& KernelMutex();

struct WaitBlock;
struct MessageQueue;

// An event's or thread's state. Every field is guarded by KernelMutex.
struct ObjectState {
  bool signalled = false;
  bool autoReset = false;
  std::vector<WaitBlock*> waiters;  // in order of arrival
};

// One waiting thread in one wait call; lives on that thread's stack. Guarded by KernelMutex.
inline constexpr std::uint32_t kWaitPending = 0xFFFFFFF0;
struct WaitBlock {
  ObjectState* const* objects = nullptr;
  std::uint32_t count = 0;
  bool waitAll = false;
  bool registered = false;
  MessageQueue* queue =
      nullptr;  // also woken by input in this queue (result WAIT_OBJECT_0 + count)
  std::uint32_t result = kWaitPending;
  std::condition_variable wake;
};

// The functions below need KernelMutex held.

// Completes the wait if it can: takes the signalled objects it needs (clearing auto-reset ones),
// stores the result, and removes the block from every object's waiter list.
bool TrySatisfy(WaitBlock& block);
// Sets the object and hands it to waiters in order of arrival until one consumes it (auto-reset)
// or all have been served.
void Signal(ObjectState& state);
// Adds / removes the block to / from the waiter lists of its objects. Removing is idempotent.
void Register(WaitBlock& block);
void Unregister(WaitBlock& block);
// Blocks on block.wake until the block has a result or `deadline` passes (never when `forever`).
void Block(std::unique_lock<std::mutex>& lock, WaitBlock& block, Clock::time_point deadline,
           bool forever);

// True when the queue would hand out a message now (posted, quit, or a due timer).
bool QueueHasInput(const MessageQueue& queue, Clock::time_point now);

// Thread ids and queues of threads started by platform::Thread. These take the lock themselves.
ThreadId AllocateThreadId();
void BindCurrentThreadId(ThreadId id);
// Gives a thread its queue before it runs, so that a post right after the start is not lost.
void CreateQueueFor(ThreadId id);
// Removes the calling thread's queue: later posts to it fail, as to an ended thread.
void EndCurrentThreadQueue();
void RemoveQueueOf(ThreadId id);

}  // namespace internal
}  // namespace platform
