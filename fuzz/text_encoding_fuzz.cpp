// Converts the input both ways. Read as the OS's bytes it must come back exactly through
// Shift-JIS; read as Shift-JIS, its bytes below 0x40 (separators, dots, NUL) must pass as they
// are, neither made nor dropped by escapes and marks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text_encoding.h"

namespace {

std::string LowBytes(std::string_view text) {
  std::string low;
  for (char byte : text) {
    if (static_cast<std::uint8_t>(byte) < 0x40) low += byte;
  }
  return low;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string shiftJis = platform::Utf8ToShiftJis(input);
  if (platform::ShiftJisToUtf8(shiftJis) != input) __builtin_trap();
  if (LowBytes(shiftJis) != LowBytes(input)) __builtin_trap();
  const std::string utf8 = platform::ShiftJisToUtf8(input);
  if (LowBytes(utf8) != LowBytes(input)) __builtin_trap();
  return 0;
}
