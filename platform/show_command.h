// How a window is to be shown (the Win32 values): ShowWindow's command and the shell's request
// for a program's first window.
#pragma once

namespace platform {

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_SHOWNA = 8;

}  // namespace platform
