// The library's result type: 0 success, small failure codes, or the address of a constant
// message text (values above 0xFFFF). Pointer-sized so that a message address fits.
#pragma once

#include <cstdint>

class [[nodiscard]] EslResult {
 public:
  constexpr EslResult() = default;
  constexpr EslResult(std::intptr_t code) : value_(code) {}  // NOLINT: codes convert implicitly

  // A failure reported by one of the caller's own constant message texts (Shift-JIS).
  static EslResult FromMessage(const char* message) {
    return EslResult(reinterpret_cast<std::intptr_t>(message));
  }

  constexpr std::intptr_t Value() const { return value_; }
  constexpr bool Succeeded() const { return value_ == 0; }
  constexpr bool Failed() const { return value_ != 0; }
  // True when the value is the address of a message text rather than a small code.
  constexpr bool IsMessage() const { return value_ > 0xFFFF; }

  friend constexpr bool operator==(EslResult, EslResult) = default;

 private:
  std::intptr_t value_ = 0;
};

inline constexpr EslResult EslSuccess{0};
inline constexpr EslResult EslGeneralError{1};
inline constexpr EslResult EslAborted{2};
inline constexpr EslResult EslInvalidParameter{3};
inline constexpr EslResult EslTimeout{4};
inline constexpr EslResult EslPending{5};
inline constexpr EslResult EslContinuing{6};
inline constexpr EslResult EslNotSupported{-1};

// The Shift-JIS message of a result: the fixed texts for the known codes, "unknown code" for
// other values up to 0xFFFF, and for larger values the message the value points at.
const char* GetResultMessage(EslResult code);
