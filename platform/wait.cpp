/*
 * Implements waits under one process-wide mutex. Each wait builds a WaitBlock on its own stack and
 * first tries TrySatisfy. Failing that, it registers the block with every object and sleeps on the
 * block's condition variable. Signal marks an object and walks its waiters in arrival order,
 * completing and waking blocks while the signal lasts, so a woken waiter finds its result already
 * set. Callers of these internal functions hold KernelMutex.
 */
#include "platform/wait.h"

#include <algorithm>
#include <utility>

#include "platform/kernel_internal.h"

namespace platform {
namespace internal {

std::mutex& KernelMutex() {
  // Never freed, so threads still running during static destruction can still lock it.
  static std::mutex* const mutex = new std::mutex;
  return *mutex;
}

bool TrySatisfy(WaitBlock& block) {
  std::uint32_t result = kWaitPending;
  if (block.waitAll) {
    const bool allSignalled =
        std::all_of(block.objects, block.objects + block.count,
                    [](const ObjectState* state) { return state->signalled; });
    if (allSignalled) {
      for (std::uint32_t i = 0; i < block.count; ++i) {
        // Auto-reset objects are cleared only when all are signalled, so a wait for all takes
        // every object or none.
        if (block.objects[i]->autoReset) block.objects[i]->signalled = false;
      }
      result = WAIT_OBJECT_0;
    }
  } else {
    for (std::uint32_t i = 0; i < block.count; ++i) {
      ObjectState* state = block.objects[i];
      if (state->signalled) {
        if (state->autoReset) state->signalled = false;
        result = WAIT_OBJECT_0 + i;
        break;
      }
    }
  }
  // Objects come before input, as the lower indexes win.
  if (result == kWaitPending && block.queue && QueueHasInput(*block.queue, Clock::now())) {
    result = WAIT_OBJECT_0 + block.count;
  }
  if (result == kWaitPending) return false;
  block.result = result;
  // Unregister does nothing for a block never registered, as on the first try.
  Unregister(block);
  return true;
}

void Signal(ObjectState& state) {
  state.signalled = true;
  // A satisfied block leaves the list, so the index only moves past blocks that stay.
  std::size_t i = 0;
  // Stops once an auto-reset object is consumed, so one Set releases at most one waiter.
  while (state.signalled && i < state.waiters.size()) {
    WaitBlock* block = state.waiters[i];
    if (TrySatisfy(*block)) {
      block->wake.notify_one();
    } else {
      ++i;
    }
  }
}

void Register(WaitBlock& block) {
  for (std::uint32_t i = 0; i < block.count; ++i) block.objects[i]->waiters.push_back(&block);
  block.registered = true;
}

void Unregister(WaitBlock& block) {
  if (!block.registered) return;
  for (std::uint32_t i = 0; i < block.count; ++i) {
    std::vector<WaitBlock*>& waiters = block.objects[i]->waiters;
    auto found = std::find(waiters.begin(), waiters.end(), &block);
    if (found != waiters.end()) waiters.erase(found);
  }
  block.registered = false;
}

void Block(std::unique_lock<std::mutex>& lock, WaitBlock& block, Clock::time_point deadline,
           bool forever) {
  // Wakeups can be early or spurious; the loop rechecks the result, and on timeout returns with it
  // still pending.
  while (block.result == kWaitPending) {
    if (forever) {
      block.wake.wait(lock);
    } else {
      if (Clock::now() >= deadline) return;
      block.wake.wait_until(lock, deadline);
    }
  }
}

}  // namespace internal

internal::ObjectState* StateOf(const Waitable& handle) { return handle.state_.get(); }

Waitable::Waitable(std::shared_ptr<internal::ObjectState> state) : state_(std::move(state)) {}

Waitable::~Waitable() = default;

std::uint32_t WaitForSingleObject(Waitable* handle, std::uint32_t timeoutMs) {
  return WaitForMultipleObjects(1, &handle, WaitMode::Any, timeoutMs);
}

std::uint32_t WaitForMultipleObjects(std::uint32_t count, Waitable* const* handles, WaitMode mode,
                                     std::uint32_t timeoutMs) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) return WAIT_FAILED;
  internal::ObjectState* states[MAXIMUM_WAIT_OBJECTS];
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!handles[i]) return WAIT_FAILED;
    states[i] = StateOf(*handles[i]);
    // Taking the same auto-reset event twice for one wait would need two signals.
    if (mode == WaitMode::All && std::find(states, states + i, states[i]) != states + i) {
      return WAIT_FAILED;
    }
  }
  // Taken before locking, so time spent waiting for the mutex counts against the limit.
  const auto deadline = internal::Clock::now() + std::chrono::milliseconds(timeoutMs);
  internal::WaitBlock block;
  block.objects = states;
  block.count = count;
  block.waitAll = mode == WaitMode::All;

  std::unique_lock lock(internal::KernelMutex());
  if (internal::TrySatisfy(block)) return block.result;
  if (timeoutMs == 0) return WAIT_TIMEOUT;
  internal::Register(block);
  internal::Block(lock, block, deadline, timeoutMs == INFINITE);
  internal::Unregister(block);
  // Still pending means the deadline passed; a Signal in time would have set the result under the
  // lock.
  return block.result == internal::kWaitPending ? WAIT_TIMEOUT : block.result;
}

}  // namespace platform
