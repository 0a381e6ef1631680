/*
 * Maps each slot onto a POSIX thread-specific key cast to int32. Every call treats a negative
 * slot, kNoThreadLocalSlot, as nothing: it does no work and reads as null or false.
 */
#include "platform/thread_local_slot.h"

#include <pthread.h>

#include <limits>

namespace platform {

std::int32_t AllocateThreadLocalSlot() {
  pthread_key_t key;
  if (pthread_key_create(&key, nullptr) != 0) return kNoThreadLocalSlot;
  // A key too large for a non-negative int32 is given back, because negative slots mean none.
  if (key > static_cast<pthread_key_t>(std::numeric_limits<std::int32_t>::max())) {
    pthread_key_delete(key);
    return kNoThreadLocalSlot;
  }
  return static_cast<std::int32_t>(key);
}

void FreeThreadLocalSlot(std::int32_t slot) {
  if (slot >= 0) pthread_key_delete(static_cast<pthread_key_t>(slot));
}

void* GetThreadLocalValue(std::int32_t slot) {
  return slot >= 0 ? pthread_getspecific(static_cast<pthread_key_t>(slot)) : nullptr;
}

bool SetThreadLocalValue(std::int32_t slot, void* value) {
  return slot >= 0 && pthread_setspecific(static_cast<pthread_key_t>(slot), value) == 0;
}

}  // namespace platform
