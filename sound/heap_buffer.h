// HeapBuffer<T>: a growable array of trivially copyable values on the library heap, for work
// buffers that grow to the largest request seen and are kept. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "library/core/heap.h"

template <typename T>
class HeapBuffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  HeapBuffer() = default;
  ~HeapBuffer() { Free(); }
  HeapBuffer(const HeapBuffer&) = delete;
  HeapBuffer& operator=(const HeapBuffer&) = delete;

  // Makes room for `count` values (contents kept); false when the heap refuses (unchanged then).
  [[nodiscard]] bool Reserve(std::size_t count) {
    if (count <= capacity_) return true;
    if (count > (std::size_t{1} << 28) / sizeof(T)) return false;
    void* grown = eslHeapReallocate(nullptr, data_, count * sizeof(T), 0);
    if (!grown) return false;
    data_ = static_cast<T*>(grown);
    capacity_ = count;
    return true;
  }
  void Free() {
    (void)eslHeapFree(nullptr, data_);
    data_ = nullptr;
    capacity_ = 0;
  }
  T* Data() { return data_; }
  const T* Data() const { return data_; }
  T& operator[](std::size_t index) { return data_[index]; }
  const T& operator[](std::size_t index) const { return data_[index]; }
  std::size_t Capacity() const { return capacity_; }

 private:
  T* data_ = nullptr;
  std::size_t capacity_ = 0;
};
