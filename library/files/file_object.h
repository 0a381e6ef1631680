// The byte-source interface that every file, container and archive implements, so that they can
// be stacked on one another. A file object never closes the file object it sits on.
//
// Contract shared by every implementation:
// - Read returns the bytes delivered; fewer than asked only at the end of the data (or on an
//   error of the underlying system). Write returns the bytes written.
// - Seek returns the new position; GetLength and GetPosition are 32-bit, as in the file formats.
// - Each concrete class guards every operation with the object's lock, so one object may be
//   shared by threads; Lock/Unlock let a caller group operations.
#pragma once

#include <cstdint>

#include "library/core/esl_object.h"
#include "library/core/esl_result.h"
#include "platform/critical_section.h"

// Attribute bits of a file object (and of ERawFile::Open).
enum FileAttributes : std::uint32_t {
  FileNew = 0x01,         // create the file, replacing an existing one
  FileRead = 0x02,        // read access
  FileWrite = 0x04,       // write access; memory files: the buffer is owned and freed on close
  FileShareRead = 0x10,   // others may read meanwhile
  FileShareWrite = 0x20,  // others may write meanwhile
};

enum class SeekOrigin : int { Begin = 0, Current = 1, End = 2 };

class ESLFileObject : public ESLObject {
 public:
  ESL_DECLARE_CLASS(ESLFileObject, ESLObject)

  ESLFileObject() = default;
  ESLFileObject(const ESLFileObject&) = delete;
  ESLFileObject& operator=(const ESLFileObject&) = delete;

  void Lock() { lock_.Enter(); }
  void Unlock() { lock_.Leave(); }
  std::uint32_t GetAttributes() const { return attributes; }

  // A new object that reads the same data, positioned where this one is; null on failure.
  // The caller owns it (delete).
  virtual ESLFileObject* Duplicate() = 0;
  virtual std::uint32_t Read(void* buffer, std::uint32_t bytes) = 0;
  virtual std::uint32_t Write(const void* buffer, std::uint32_t bytes) = 0;
  virtual std::uint32_t GetLength() = 0;
  virtual std::uint32_t Seek(std::int32_t offset, SeekOrigin origin) = 0;
  virtual std::uint32_t GetPosition() = 0;
  virtual EslResult SetEndOfFile() { return EslGeneralError; }

 protected:
  std::uint32_t attributes = 0;  // FileAttributes; 0 while closed
  platform::CriticalSection lock_;
};

// RAII hold of a file object's lock.
class FileObjectLock {
 public:
  explicit FileObjectLock(ESLFileObject& file) : file_(file) { file_.Lock(); }
  ~FileObjectLock() { file_.Unlock(); }
  FileObjectLock(const FileObjectLock&) = delete;
  FileObjectLock& operator=(const FileObjectLock&) = delete;

 private:
  ESLFileObject& file_;
};

// Reads exactly `bytes` or fails: true only when all of them arrived.
[[nodiscard]] inline bool ReadExactly(ESLFileObject& file, void* buffer, std::uint32_t bytes) {
  return file.Read(buffer, bytes) == bytes;
}
