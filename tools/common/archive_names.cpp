/*
 * Turns Shift-JIS archive entry names into single UTF-8 path components and back, masks control
 * characters for display, and compares names with ASCII letters folded. Every check on an entry
 * name runs on the converted UTF-8 text. ControlLength is the one rule for control characters,
 * both when refusing names and when masking them in Printable.
 */
#include "tools/common/archive_names.h"

#include "platform/text_encoding.h"

namespace esl::tools {

namespace {

// Length of the control character at `text[at]` (C0, DEL, or C1 as U+0080..U+009F, which some
// terminals obey as escapes), or 0.
std::size_t ControlLength(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x20 || byte == 0x7F) return 1;
  // A C1 control is two bytes in UTF-8, 0xC2 followed by 0x80..0x9F; a lone 0xC2 as the last byte
  // gives 0.
  if (byte == 0xC2 && at + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[at + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

// Only ASCII a..z are folded; bytes of multi-byte characters must match exactly.
char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

PathComponent EntryNameToPathComponent(std::string_view shiftJis) {
  PathComponent result;
  // Checked after conversion: in Shift-JIS, 0x5C ('\\') is also the second byte of many
  // characters, which must pass.
  const std::string utf8 = platform::ShiftJisToUtf8(shiftJis);
  if (utf8.empty()) {
    result.reason = "empty name";
  } else if (utf8 == "." || utf8 == "..") {
    result.reason = "refers to a folder itself";
  } else if (utf8.find_first_of("/\\") != std::string::npos) {
    result.reason = "holds a path separator";
  } else if (utf8.find(':') != std::string::npos) {
    result.reason = "holds a drive or stream separator ':'";
  } else {
    for (std::size_t i = 0; i < utf8.size(); ++i) {
      if (ControlLength(utf8, i) > 0) {
        result.reason = "holds control characters";
        return result;
      }
    }
    result.ok = true;
    result.utf8 = utf8;
  }
  return result;
}

bool FileNameToEntryName(std::string_view utf8, std::string* shiftJis) {
  *shiftJis = platform::Utf8ToShiftJis(utf8);
  // Round trip: false when converting back does not give the same UTF-8, as when characters were
  // replaced; *shiftJis is written either way.
  return platform::ShiftJisToUtf8(*shiftJis) == utf8;
}

std::string Printable(std::string_view utf8) {
  std::string shown;
  shown.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t control = ControlLength(utf8, i);
    if (control > 0) {
      shown += '?';
      // The index moves by the control's length, so a two-byte C1 control becomes a single '?'.
      i += control;
    } else {
      shown += utf8[i++];
    }
  }
  return shown;
}

bool NamesMatchFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

}  // namespace esl::tools
