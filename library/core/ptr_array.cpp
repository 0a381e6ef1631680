/*
 * Stores EPtrArray's pointers in a library heap block. Inserts first grow the block when it is
 * full, then shift later pointers up with memmove; removals shift them down.
 */
#include "library/core/ptr_array.h"

#include <cstring>

#include "library/core/heap.h"

EPtrArray::~EPtrArray() { (void)eslHeapFree(nullptr, items_); }

bool EPtrArray::Grow() {
  std::size_t step = growthStep_ ? growthStep_ : (count_ / 2 ? count_ / 2 : 1);
  // With no fixed step, a count of 5 gives step 2 and wanted (5+1+1)/2*2 = 6; a count of 0 or 1
  // gives step 1, so the capacity grows by one.
  std::size_t wanted = (count_ + 1 + step - 1) / step * step;
  auto** grown = static_cast<void**>(eslHeapReallocate(nullptr, items_, wanted * sizeof(void*), 0));
  // On failure items_ and capacity_ are untouched, so the array stays as it was.
  if (!grown) return false;
  items_ = grown;
  capacity_ = wanted;
  return true;
}

bool EPtrArray::Add(void* item) { return InsertAt(count_, item); }

bool EPtrArray::InsertAt(std::size_t index, void* item) {
  // An index past the end is clamped, so the insert becomes an append.
  if (index > count_) index = count_;
  if (count_ == capacity_ && !Grow()) return false;
  std::memmove(items_ + index + 1, items_ + index, (count_ - index) * sizeof(void*));
  items_[index] = item;
  ++count_;
  return true;
}

void EPtrArray::RemoveAt(std::size_t index) {
  if (index >= count_) return;
  std::memmove(items_ + index, items_ + index + 1, (count_ - index - 1) * sizeof(void*));
  --count_;
}

// Keeps the heap block and its capacity; only the count resets.
void EPtrArray::RemoveAll() { count_ = 0; }
