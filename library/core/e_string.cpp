/*
 * Implements EBasicString for char and char16_t on the library heap. buffer_ stays null until the
 * first growth, and c_str then gives a shared empty text. Assign and Append grow through Reserve
 * and use OffsetInBuffer, so a source inside the string's own buffer is still read correctly after
 * reallocation moves it.
 */
#include "library/core/e_string.h"

#include <cstring>
#include <utility>

#include "library/core/heap.h"

namespace {
template <typename Char>
std::size_t TextLength(const Char* text) {
  std::size_t length = 0;
  while (text[length]) ++length;
  return length;
}
template <typename Char>
constexpr Char kEmpty[1] = {0};
}  // namespace

template <typename Char>
EBasicString<Char>::EBasicString(const Char* text) {
  // A null text leaves the string empty.
  if (text) (void)Assign(text, TextLength(text));
}

template <typename Char>
EBasicString<Char>::EBasicString(const Char* data, std::size_t length) {
  (void)Assign(data, length);
}

template <typename Char>
EBasicString<Char>::EBasicString(const EBasicString& other) {
  (void)Assign(other.buffer_, other.length_);
}

// The source is left empty, with no buffer.
template <typename Char>
EBasicString<Char>::EBasicString(EBasicString&& other) noexcept
    : buffer_(std::exchange(other.buffer_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

template <typename Char>
EBasicString<Char>& EBasicString<Char>::operator=(const EBasicString& other) {
  if (this != &other) (void)Assign(other.buffer_, other.length_);
  return *this;
}

template <typename Char>
EBasicString<Char>& EBasicString<Char>::operator=(EBasicString&& other) noexcept {
  if (this != &other) {
    (void)eslHeapFree(nullptr, buffer_);
    buffer_ = std::exchange(other.buffer_, nullptr);
    length_ = std::exchange(other.length_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

template <typename Char>
EBasicString<Char>::~EBasicString() {
  (void)eslHeapFree(nullptr, buffer_);
}

template <typename Char>
const Char* EBasicString<Char>::c_str() const {
  return buffer_ ? buffer_ : kEmpty<Char>;
}

template <typename Char>
bool EBasicString<Char>::Reserve(std::size_t length) {
  // Strict <: capacity counts the terminator too, so a length equal to capacity grows. Example:
  // Reserve(10) from empty allocates 16 units. On failure the old buffer is kept.
  if (length < capacity_) return true;
  std::size_t wanted = length + length / 2 + 1;
  auto* grown = static_cast<Char*>(eslHeapReallocate(nullptr, buffer_, wanted * sizeof(Char), 0));
  if (!grown) return false;
  buffer_ = grown;
  capacity_ = wanted;
  // A fresh buffer needs the terminator written at the current length.
  buffer_[length_] = 0;
  return true;
}

template <typename Char>
bool EBasicString<Char>::Resize(std::size_t length) {
  if (!Reserve(length)) return false;
  // Only characters beyond the old length are zeroed; shrinking just moves the terminator.
  for (std::size_t i = length_; i < length; ++i) buffer_[i] = 0;
  length_ = length;
  buffer_[length_] = 0;
  return true;
}

// Offset of `data` in this string's own buffer, or -1 when it lies elsewhere: growing moves the
// buffer, so a source inside it is found again by offset.
template <typename Char>
std::ptrdiff_t EBasicString<Char>::OffsetInBuffer(const Char* data) const {
  if (!buffer_ || !data) return -1;
  const auto address = reinterpret_cast<std::uintptr_t>(data);
  const auto begin = reinterpret_cast<std::uintptr_t>(buffer_);
  if (address < begin || address >= begin + capacity_ * sizeof(Char)) return -1;
  return static_cast<std::ptrdiff_t>((address - begin) / sizeof(Char));
}

template <typename Char>
bool EBasicString<Char>::Append(const Char* data, std::size_t length) {
  // Zero length still makes sure a terminated buffer exists.
  if (length == 0) return Reserve(length_);
  // Taken before Reserve, which may move the buffer.
  const std::ptrdiff_t offset = OffsetInBuffer(data);
  if (!Reserve(length_ + length)) return false;
  if (offset >= 0) data = buffer_ + offset;
  std::memmove(buffer_ + length_, data, length * sizeof(Char));
  length_ += length;
  buffer_[length_] = 0;
  return true;
}

template <typename Char>
bool EBasicString<Char>::Assign(const Char* data, std::size_t length) {
  // Assigning a prefix of itself only truncates. With both pointers null and length 0, the string
  // stays without a buffer.
  if (data == buffer_ && length <= length_) {
    length_ = length;
    if (buffer_) buffer_[length_] = 0;
    return true;
  }
  const std::ptrdiff_t offset = OffsetInBuffer(data);
  if (!Reserve(length)) return false;
  if (offset >= 0) data = buffer_ + offset;
  // memmove, because the source and the destination may overlap.
  if (length) std::memmove(buffer_, data, length * sizeof(Char));
  length_ = length;
  buffer_[length_] = 0;
  return true;
}

template <typename Char>
void EBasicString<Char>::Clear() {
  length_ = 0;
  if (buffer_) buffer_[0] = 0;
}

// Only these two character types are instantiated.
template class EBasicString<char>;
template class EBasicString<char16_t>;
