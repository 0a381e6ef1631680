// Entry names of archives on the local file system. Names inside archives are Shift-JIS and name
// one entry of one level; on extraction each becomes a single UTF-8 path component, and anything
// that could reach outside the target folder is refused.
#pragma once

#include <string>
#include <string_view>

namespace esl::tools {

struct PathComponent {
  bool ok = false;
  std::string utf8;    // the component, when ok
  std::string reason;  // why it was refused, otherwise
};

// The UTF-8 file name for the entry name `shiftJis`. Refused: an empty name, "." and "..", and
// names holding '/', '\\' (absolute paths, parent steps inside a path), ':' (drive letters,
// streams) or control characters.
PathComponent EntryNameToPathComponent(std::string_view shiftJis);

// The Shift-JIS entry name for a local UTF-8 file name; false when Shift-JIS lacks one of its
// characters.
[[nodiscard]] bool FileNameToEntryName(std::string_view utf8, std::string* shiftJis);

// `utf8` made safe to print on a terminal: control characters become '?'.
std::string Printable(std::string_view utf8);

// True when `a` and `b` are equal with ASCII letters folded, as the archive looks names up.
bool NamesMatchFolded(std::string_view a, std::string_view b);

}  // namespace esl::tools
