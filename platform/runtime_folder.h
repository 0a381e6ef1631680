// The per-user runtime folder: where state that must vanish at restart lives (single-instance
// locks, volatile registry keys). Any thread may call.
#pragma once

#include <string>

namespace platform {

// Returns the folder's path without a trailing separator, creating it (mode 0700) when missing:
// $ESL_RUNTIME_DIR when set (tests point it at a folder of their own), else
// $XDG_RUNTIME_DIR/esl-launcher, else /tmp/esl-launcher-<uid>. A folder that is not a real
// directory owned by the user (for instance a symbolic link planted in /tmp) is refused.
// Empty on failure, after a debug trace.
[[nodiscard]] std::string RuntimeFolder();

// Creates a folder and its missing parents with the given mode. False on failure (errno set).
[[nodiscard]] bool MakeFolders(const std::string& path, unsigned mode);

}  // namespace platform
