#include "platform/text_encoding.h"

#include <iconv.h>

#include <cerrno>

namespace platform {
namespace {

// "CP932" matches Windows; "SHIFT_JIS" would map 0x5C to the yen sign and refuse the NEC rows.
std::string Convert(std::string_view input, const char* from, const char* to,
                    std::string_view replacement) {
  iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::string(input);
  std::string output;
  output.reserve(input.size() * 3 / 2 + 4);
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  char buffer[256];
  while (inLeft > 0) {
    char* out = buffer;
    size_t outLeft = sizeof buffer;
    size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
    output.append(buffer, out - buffer);
    if (result == static_cast<size_t>(-1) && errno != E2BIG) {
      // An invalid or truncated sequence: replace one byte and go on.
      output.append(replacement);
      ++in;
      --inLeft;
    }
  }
  iconv_close(converter);
  return output;
}

}  // namespace

std::string ShiftJisToUtf8(std::string_view shiftJis) {
  return Convert(shiftJis, "CP932", "UTF-8", "\xEF\xBF\xBD");
}

std::string Utf8ToShiftJis(std::string_view utf8) { return Convert(utf8, "UTF-8", "CP932", "?"); }

}  // namespace platform
