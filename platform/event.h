// Events in the manner of Win32 event objects. A manual-reset event stays signalled until
// Reset and releases every waiter meanwhile; an auto-reset event releases exactly one waiter
// per Set (or stays signalled until one wait takes it). Wait with platform/wait.h.
// Any thread may call Set and Reset; the owner destroys it once no wait uses it.
#pragma once

#include "platform/wait.h"

namespace platform {

enum class EventReset { Auto, Manual };
enum class EventState { NotSignalled, Signalled };

class Event final : public Waitable {
 public:
  Event(EventReset reset, EventState initial);

  void Set();
  void Reset();
};

}  // namespace platform
