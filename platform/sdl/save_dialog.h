// A save-file dialog in the manner of the common save dialog: the desktop's own (zenity) when it
// is installed, else a small box of ours with an editable path. UI thread only.
#pragma once

#include <string>

namespace platform {

enum class SaveDialogResult { Chosen, Cancelled, Unavailable };

struct SaveDialogRequest {
  const char* title = "";             // Shift-JIS
  const char* filterName = "";        // e.g. "error log file (*.log)"
  const char* filterPattern = "";     // e.g. "*.log"
  const char* defaultExtension = "";  // added to a chosen name without one, e.g. "log"
  std::string suggestedPath;          // UTF-8, absolute
};

// Asks for the file to save into and writes its absolute path (UTF-8) to chosen. Both dialogs ask
// before a file is replaced; ours is prefilled with the suggestion. A name without an extension
// gets the default one; a file whose folder does not exist counts as Cancelled. Unavailable when
// no dialog can be shown (no display, no font).
[[nodiscard]] SaveDialogResult AskSaveFileName(const SaveDialogRequest& request,
                                               std::string* chosen);

}  // namespace platform
