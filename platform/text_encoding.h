// Conversion between the system's Shift-JIS (code page 932) text and UTF-8, used wherever text
// leaves the system for the OS (file names, window titles, anything shown). Any thread may call.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Bytes that do not convert become U+FFFD (to UTF-8) or '?' (to Shift-JIS).
std::string ShiftJisToUtf8(std::string_view shiftJis);
std::string Utf8ToShiftJis(std::string_view utf8);

}  // namespace platform
