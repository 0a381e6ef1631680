/*
 * Splits Shift-JIS paths by scanning once for the last separator and the last dot, and provides
 * the bounded copies used to build paths.
 */
#include "launcher/path_parts.h"

#include <cstring>

bool IsShiftJisLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

namespace {

// Cuts the text to capacity - 1 characters and always terminates it; capacity must be at least 1.
void CopyCut(char* out, std::size_t capacity, const char* begin, std::size_t length) {
  if (length >= capacity) length = capacity - 1;
  std::memcpy(out, begin, length);
  out[length] = 0;
}

}  // namespace

void SplitPath(const char* path, PathParts* parts) {
  parts->drive[0] = parts->folder[0] = parts->name[0] = parts->extension[0] = 0;
  if (!path) return;
  const char* rest = path;
  // A drive needs ':' as the second byte, after a first byte that does not start a double-byte
  // character.
  if (rest[0] && rest[1] == ':' && !IsShiftJisLeadByte(static_cast<unsigned char>(rest[0]))) {
    CopyCut(parts->drive, sizeof parts->drive, rest, 2);
    rest += 2;
  }
  // Find the last separator and the last dot, stepping over double-byte characters.
  const char* lastSeparator = nullptr;
  const char* lastDot = nullptr;
  for (const char* p = rest; *p; ++p) {
    if (IsShiftJisLeadByte(static_cast<unsigned char>(*p))) {
      // The trail byte is skipped, so a trail byte equal to '\' is not taken for a separator; a
      // lead byte at the very end is not stepped past.
      if (p[1]) ++p;
      continue;
    }
    if (*p == '/' || *p == '\\') {
      lastSeparator = p;
      // A dot before the last separator belongs to the folder.
      lastDot = nullptr;
    } else if (*p == '.') {
      lastDot = p;
    }
  }
  const char* nameStart = rest;
  if (lastSeparator) {
    CopyCut(parts->folder, sizeof parts->folder, rest, lastSeparator + 1 - rest);
    nameStart = lastSeparator + 1;
  }
  const char* end = nameStart + std::strlen(nameStart);
  // Example: "C:\dir\a.b.txt" gives "C:", "\dir\", "a.b" and ".txt".
  const char* nameEnd = lastDot ? lastDot : end;
  CopyCut(parts->name, sizeof parts->name, nameStart, nameEnd - nameStart);
  if (lastDot) CopyCut(parts->extension, sizeof parts->extension, lastDot, end - lastDot);
}

bool AppendText(char* buffer, std::size_t capacity, const char* text) {
  std::size_t have = std::strlen(buffer);
  std::size_t add = std::strlen(text);
  if (have + add + 1 > capacity) return false;
  std::memcpy(buffer + have, text, add + 1);
  return true;
}

bool CopyText(char* buffer, std::size_t capacity, const char* text) {
  std::size_t length = std::strlen(text);
  if (length + 1 > capacity) return false;
  // memmove lets text overlap buffer.
  std::memmove(buffer, text, length + 1);
  return true;
}
