// The process's place in the file system, in the terms the launcher's start-up uses: its command
// line, the current working folder, and the search for a file in a list of folders. Text is
// Shift-JIS on both sides; it is converted to UTF-8 for the OS. Any thread may call, but the
// working folder is process-wide.
#pragma once

#include <cstdint>

namespace platform {

// The longest path the OS takes, terminator included (PATH_MAX): the size of path buffers
// wherever no stored format fixes one.
inline constexpr std::uint32_t kMaxPathBytes = 4096;

// The command line as Windows would give it: the program's own absolute path in double quotes,
// then the arguments separated by blanks. Valid for the life of the process.
[[nodiscard]] const char* GetCommandLine();
// Records the arguments behind GetCommandLine (main calls it first; argv[0] is not used, the
// program's path comes from the OS).
void SetCommandLineArguments(int argc, char** argv);

// Writes the working folder (no trailing separator) with a terminator. Returns its length, or the
// size needed (terminator included) when `capacity` is too small, or 0 on failure.
[[nodiscard]] std::uint32_t GetCurrentDirectory(std::uint32_t capacity, char* out);
// Changes the working folder. False on failure.
[[nodiscard]] bool SetCurrentDirectory(const char* path);

// Looks for `fileName` in each folder of `folderList` (';'-separated; an empty list searches
// nothing) and writes the first match's absolute path. Returns its length, the size needed when
// `capacity` is too small, or 0 when not found.
[[nodiscard]] std::uint32_t SearchPath(const char* folderList, const char* fileName,
                                       std::uint32_t capacity, char* out);

// True when `path` names an existing regular file.
[[nodiscard]] bool FileExists(const char* path);

}  // namespace platform
