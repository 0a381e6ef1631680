// Splitting a Shift-JIS path into drive, folder, file name and extension, the way the Windows C
// library's path splitter does: "/" and "\" both separate folders (a "\" that is the second byte
// of a double-byte character does not), the drive is a leading "X:", the folder keeps its
// trailing separator, and the extension starts at the last "." of the file-name part.
#pragma once

#include <cstddef>

#include "platform/process_environment.h"

// Parts of a path of up to the OS's path limit.
struct PathParts {
  char drive[3];
  char folder[platform::kMaxPathBytes];
  char name[platform::kMaxPathBytes];
  char extension[platform::kMaxPathBytes];
};

// Splits `path`; each part is cut to fit its buffer. A null path gives empty parts.
void SplitPath(const char* path, PathParts* parts);

// True when `byte` starts a double-byte Shift-JIS character.
bool IsShiftJisLeadByte(unsigned char byte);

// Copies `text` after what `buffer` holds when the whole result fits in `capacity` bytes
// (terminator included). False, leaving `buffer` unchanged, when it would not fit.
[[nodiscard]] bool AppendText(char* buffer, std::size_t capacity, const char* text);
// Copies `text` into `buffer` when it fits (terminator included); false, leaving it unchanged, when not.
[[nodiscard]] bool CopyText(char* buffer, std::size_t capacity, const char* text);
