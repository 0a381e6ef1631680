// EMemoryFile: a file object over a growable block of library-heap memory (archive entries
// decoded in one go), or over a caller's read-only bytes.
//
// - Create(capacity) gives an owned, writable buffer (attributes 0x07); Close frees it.
// - OpenView(data, length) reads the caller's bytes without copying (attributes FileRead); the
//   bytes must outlive the view or the next Open/Create/Close. Write fails on a view.
// - Read stops at the end of the data; at or past the end it returns 0 and leaves the position.
// - Write grows the buffer to (end + bytes) rounded up to 4096 when needed; it returns 0 when the
//   buffer cannot grow (the library heap refuses blocks of 256 MiB or more) or without FileWrite.
// - Seek clamps a target before the start to 0. On a writable file a target past the end extends
//   the length, the gap reading as zeros; when the buffer cannot grow that far the position stops
//   at the end. On a view the position may pass the end (reads there return 0).
// - Duplicate is an owned copy of the whole content, positioned at 0.
// Every operation takes the object's lock.
#pragma once

#include <cstdint>

#include "library/files/file_object.h"

class EMemoryFile : public ESLFileObject {
 public:
  ESL_DECLARE_CLASS(EMemoryFile, ESLFileObject)

  EMemoryFile() = default;
  ~EMemoryFile() override;

  // Closes, then allocates `capacity` bytes; length and position 0, attributes 0x07.
  // 0, or 1 when the memory cannot be had (the object stays closed).
  [[nodiscard]] EslResult Create(std::uint32_t capacity);
  // Closes, then reads `length` bytes at `data` in place (not owned). 0, or 1 for null data with
  // a non-zero length.
  [[nodiscard]] EslResult OpenView(const void* data, std::uint32_t length);
  // Frees an owned buffer (FileWrite); forgets a view.
  void Close();

  // The data (length bytes); valid until the next Write, Seek, Create, OpenView or Close.
  const std::uint8_t* GetBuffer() const { return buffer; }

  ESLFileObject* Duplicate() override;
  std::uint32_t Read(void* destination, std::uint32_t bytes) override;
  std::uint32_t Write(const void* source, std::uint32_t bytes) override;
  std::uint32_t GetLength() override;
  std::uint32_t Seek(std::int32_t offset, SeekOrigin origin) override;
  std::uint32_t GetPosition() override;
  // Ends the data at the current position: 0, or 1 on a view past its end.
  EslResult SetEndOfFile() override;

 protected:
  std::uint8_t* buffer = nullptr;
  std::uint32_t length = 0;
  std::uint32_t position = 0;
  std::uint32_t capacity = 0;
};
