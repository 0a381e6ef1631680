// A growable array of pointers on the library heap. It grows by a step that defaults to half the
// current count (at least 1), keeping the capacity a multiple of the step. It does not own what
// the pointers point at. Not thread-safe.
#pragma once

#include <cstddef>

class EPtrArray {
 public:
  EPtrArray() = default;
  EPtrArray(const EPtrArray&) = delete;
  EPtrArray& operator=(const EPtrArray&) = delete;
  ~EPtrArray();

  std::size_t GetSize() const { return count_; }
  void* GetAt(std::size_t index) const { return items_[index]; }
  void SetAt(std::size_t index, void* item) { items_[index] = item; }
  void** Data() { return items_; }
  // Sets a fixed growth step; 0 returns to "half the current count".
  void SetGrowthStep(std::size_t step) { growthStep_ = step; }
  // Appends; false when memory ran out (the array is unchanged then).
  [[nodiscard]] bool Add(void* item);
  [[nodiscard]] bool InsertAt(std::size_t index, void* item);
  void RemoveAt(std::size_t index);
  void RemoveAll();

 private:
  [[nodiscard]] bool Grow();

  void** items_ = nullptr;
  std::size_t count_ = 0;
  std::size_t capacity_ = 0;
  std::size_t growthStep_ = 0;
};
