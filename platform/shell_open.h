// Starting another program the way the Windows shell's open verb does, without waiting for it.
// Any thread may call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/show_command.h"

namespace platform {

// Results at or below 32 are failures (the Win32 values).
inline constexpr std::intptr_t SE_ERR_OUT_OF_RESOURCES = 0;
inline constexpr std::intptr_t SE_ERR_FNF = 2;            // file not found
inline constexpr std::intptr_t SE_ERR_PNF = 3;            // folder not found
inline constexpr std::intptr_t SE_ERR_ACCESSDENIED = 5;
inline constexpr std::intptr_t SE_ERR_OOM = 8;
inline constexpr std::intptr_t SE_ERR_NOASSOC = 31;       // nothing here can open that file
inline constexpr std::intptr_t kShellOpenSucceeded = 42;  // any success

// Starts file (Shift-JIS; relative paths are taken from folder when one is given, else from the
// working folder; a file name missing as written is found ignoring ASCII case, as on Windows)
// with its working folder set to folder (null or "" keeps ours) and returns without waiting; the
// started program is not our child, so it never lingers as a zombie.
//   - a native program (executable, starting with "#!" or an ELF header) runs directly; without
//     the executable bit the result is SE_ERR_ACCESSDENIED;
//   - a Windows program (starting with "MZ") runs through `wine` from PATH, else SE_ERR_NOASSOC;
//   - anything else (documents, folders) goes to `xdg-open` from PATH, else SE_ERR_NOASSOC.
// parameters is split into arguments as a Windows program's command line is (blanks separate,
// double quotes group, backslashes escape quotes) and passed without a shell; an empty string
// passes no argument. owner, verb ("open" or null) and showCommand are accepted and ignored.
// Returns kShellOpenSucceeded once the program has started, or a failure code.
[[nodiscard]] std::intptr_t ShellExecute(void* owner, const char* verb, const char* file,
                                         const char* parameters, const char* folder,
                                         int showCommand);

// The argument split used above, exposed for tests: Windows command-line rules.
[[nodiscard]] std::vector<std::string> SplitCommandLineArguments(const std::string& parameters);

}  // namespace platform
