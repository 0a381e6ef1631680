/*
 * An event is a shared kernel object state holding the auto-reset and signalled flags; Set and
 * Reset change it only under the kernel mutex, Set through internal::Signal and Reset by clearing
 * the flag.
 */
#include "platform/event.h"

#include "platform/kernel_internal.h"

namespace platform {
namespace {

std::shared_ptr<internal::ObjectState> MakeState(EventReset reset, EventState initial) {
  auto state = std::make_shared<internal::ObjectState>();
  state->autoReset = reset == EventReset::Auto;
  state->signalled = initial == EventState::Signalled;
  return state;
}

}  // namespace

Event::Event(EventReset reset, EventState initial) : Waitable(MakeState(reset, initial)) {}

void Event::Set() {
  std::lock_guard lock(internal::KernelMutex());
  internal::Signal(State());
}

void Event::Reset() {
  std::lock_guard lock(internal::KernelMutex());
  State().signalled = false;
}

}  // namespace platform
