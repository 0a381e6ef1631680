// File-system services for the command-line tools beyond what the C++ library offers: whether a
// stream is a terminal, and flushing written data to the disk so that a rename that follows
// publishes complete files. Paths are UTF-8 (the tools' own text). Any thread may call.
#pragma once

#include <cstdio>

namespace platform {

// True when `stream` (stdin, stdout or stderr, or any open stream) is an interactive terminal.
[[nodiscard]] bool IsTerminal(std::FILE* stream);
// Flushes the stream's buffer and asks the system to write the file's data to the disk.
// False when either step fails.
[[nodiscard]] bool FlushToDisk(std::FILE* stream);
// Asks the system to write a folder's entries (names just created or renamed) to the disk.
// False when the folder cannot be opened or synced.
[[nodiscard]] bool FlushFolderToDisk(const char* utf8Path);

}  // namespace platform
