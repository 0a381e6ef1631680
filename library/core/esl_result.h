// The library's result type: 0 success, a failure code, or a constant message text. Codes and
// messages are told apart when the result is made (FromCode, FromMessage), never guessed from the
// value, so no code is ever taken for the address of a message.
#pragma once

#include <cstdint>

class [[nodiscard]] EslResult {
 public:
  constexpr EslResult() = default;

  // A result code, read as the 32-bit word it is on the system: -1 (also as 0xFFFFFFFF) is
  // EslNotSupported; any other negative word, or a value beyond 32 bits, is EslGeneralError.
  static constexpr EslResult FromCode(std::int64_t code) {
    std::int64_t word = code;
    if (code >= 0x80000000LL && code <= 0xFFFFFFFFLL) word = code - 0x100000000LL;
    if (word == -1) return EslResult(-1, false);
    if (word < 0 || word > 0x7FFFFFFF) return EslResult(1, false);
    return EslResult(static_cast<std::intptr_t>(word), false);
  }
  // A failure reported by one of the caller's own constant message texts (Shift-JIS); a null
  // message is EslGeneralError.
  static EslResult FromMessage(const char* message) {
    if (!message) return EslResult(1, false);
    return EslResult(reinterpret_cast<std::intptr_t>(message), true);
  }

  // The code, or the message's address.
  constexpr std::intptr_t Value() const { return value_; }
  constexpr bool Succeeded() const { return !message_ && value_ == 0; }
  constexpr bool Failed() const { return !Succeeded(); }
  // True when the result carries a message text rather than a code.
  constexpr bool IsMessage() const { return message_; }

  friend constexpr bool operator==(EslResult, EslResult) = default;

 private:
  constexpr EslResult(std::intptr_t value, bool message) : value_(value), message_(message) {}

  std::intptr_t value_ = 0;
  bool message_ = false;
};

inline constexpr EslResult EslSuccess = EslResult::FromCode(0);
inline constexpr EslResult EslGeneralError = EslResult::FromCode(1);
inline constexpr EslResult EslAborted = EslResult::FromCode(2);
inline constexpr EslResult EslInvalidParameter = EslResult::FromCode(3);
inline constexpr EslResult EslTimeout = EslResult::FromCode(4);
inline constexpr EslResult EslPending = EslResult::FromCode(5);
inline constexpr EslResult EslContinuing = EslResult::FromCode(6);
inline constexpr EslResult EslNotSupported = EslResult::FromCode(-1);

// The Shift-JIS message of a result: the fixed texts for the known codes, "unknown code" for
// other codes, and for a message result the message itself.
const char* GetResultMessage(EslResult code);
