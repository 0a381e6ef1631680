// Growable strings on the library heap: EString over bytes (Shift-JIS text or binary keys),
// EWideString over 16-bit units. Growing to n characters reserves n + n/2 + 1. The text is
// always zero-terminated; Length() excludes the terminator. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

template <typename Char>
class EBasicString {
 public:
  EBasicString() = default;
  EBasicString(const Char* text);  // NOLINT: strings convert from literals
  EBasicString(const Char* data, std::size_t length);
  EBasicString(const EBasicString& other);
  EBasicString(EBasicString&& other) noexcept;
  EBasicString& operator=(const EBasicString& other);
  EBasicString& operator=(EBasicString&& other) noexcept;
  ~EBasicString();

  const Char* c_str() const;
  Char* Data() { return buffer_; }
  const Char* Data() const { return buffer_; }
  std::size_t Length() const { return length_; }
  std::size_t Capacity() const { return capacity_; }
  bool IsEmpty() const { return length_ == 0; }
  Char operator[](std::size_t index) const { return buffer_[index]; }
  Char& operator[](std::size_t index) { return buffer_[index]; }

  // Ensures room for `length` characters (plus the terminator); false when memory ran out.
  [[nodiscard]] bool Reserve(std::size_t length);
  // Sets the length, growing as needed; new characters are zero. False when memory ran out.
  [[nodiscard]] bool Resize(std::size_t length);
  [[nodiscard]] bool Append(const Char* data, std::size_t length);
  [[nodiscard]] bool Append(Char c) { return Append(&c, 1); }
  [[nodiscard]] bool Assign(const Char* data, std::size_t length);
  void Clear();

  friend bool operator==(const EBasicString& a, const EBasicString& b) {
    if (a.length_ != b.length_) return false;
    for (std::size_t i = 0; i < a.length_; ++i) {
      if (a.buffer_[i] != b.buffer_[i]) return false;
    }
    return true;
  }

 private:
  std::ptrdiff_t OffsetInBuffer(const Char* data) const;

  Char* buffer_ = nullptr;
  std::size_t length_ = 0;
  std::size_t capacity_ = 0;
};

using EString = EBasicString<char>;
using EWideString = EBasicString<char16_t>;

extern template class EBasicString<char>;
extern template class EBasicString<char16_t>;
