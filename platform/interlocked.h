// Interlocked operations on 32-bit integers, in the manner of the Win32 Interlocked functions:
// each is atomic and a full barrier. The value must be 4-byte aligned, and every access to it
// that may overlap another thread's must go through these functions (a plain read or write
// beside them is a data race). Any thread may call.
#pragma once

#include <atomic>
#include <cassert>
#include <concepts>
#include <cstdint>
#include <type_traits>

namespace platform {

template <typename T>
concept Interlocked32 = std::integral<T> && sizeof(T) == 4 && !std::is_same_v<T, bool>;

namespace interlocked_detail {
template <Interlocked32 T>
std::atomic_ref<T> Ref(T* value) {
  assert(value &&
         reinterpret_cast<std::uintptr_t>(value) % std::atomic_ref<T>::required_alignment == 0 &&
         "interlocked value must be a 4-byte aligned object");
  return std::atomic_ref<T>(*value);
}
// Wrapping arithmetic without signed overflow.
template <Interlocked32 T>
T Add(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(a) + static_cast<U>(b));
}
}  // namespace interlocked_detail

// Adds 1 / subtracts 1 (wrapping) and returns the new value.
template <Interlocked32 T>
T InterlockedIncrement(T* value) {
  return interlocked_detail::Add(interlocked_detail::Ref(value).fetch_add(1), T{1});
}
template <Interlocked32 T>
T InterlockedDecrement(T* value) {
  return interlocked_detail::Add(interlocked_detail::Ref(value).fetch_sub(1), static_cast<T>(-1));
}

// Adds `amount` (wrapping) and returns the value before.
template <Interlocked32 T>
T InterlockedExchangeAdd(T* value, T amount) {
  return interlocked_detail::Ref(value).fetch_add(amount);
}

// Stores `replacement` and returns the value before.
template <Interlocked32 T>
T InterlockedExchange(T* value, T replacement) {
  return interlocked_detail::Ref(value).exchange(replacement);
}

// Stores `replacement` only if the value equals `comparand`; returns the value before either
// way (so the store happened exactly when the result equals `comparand`).
template <Interlocked32 T>
T InterlockedCompareExchange(T* value, T replacement, T comparand) {
  interlocked_detail::Ref(value).compare_exchange_strong(comparand, replacement);
  return comparand;
}

// Reads the value; pairs with the operations above where a plain read would race.
template <Interlocked32 T>
T InterlockedRead(T* value) {
  return interlocked_detail::Ref(value).load();
}

}  // namespace platform
