// Files that belong to the user rather than to the program: the per-user state folder and
// whole-file writes that replace a file in one step. Paths are UTF-8. Any thread may call.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// $XDG_STATE_HOME when it is an absolute path, else $HOME/.local/state; "" when neither is set.
// The folder may not exist yet.
[[nodiscard]] std::string UserStateFolder();
// Writes bytes to a new file beside path and renames it over path, so that readers see the old
// file or the whole new one. False on failure, leaving no temporary file behind.
[[nodiscard]] bool ReplaceFileContents(const std::string& path, std::string_view bytes);
// True when path names an existing folder.
[[nodiscard]] bool FolderExists(const std::string& path);
// The local date and time as "YYYYMMDD-HHMMSS".
[[nodiscard]] std::string LocalTimeStamp();

}  // namespace platform
