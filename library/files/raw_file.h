// ERawFile: a file object over an operating-system file (archives, the error log).
//
// Open/Close and every file-object operation take the object's lock, so one ERawFile may be
// shared by threads. Read and Write make one system call each and return what the system
// reports (0 on failure). Seek follows the system too: a target before the start fails, returns
// 0xFFFFFFFF and leaves the position; a target past the end is allowed. GetLength is the low
// 32 bits of the file size. Duplicate shares the file position with this object.
//
// The object follows its file position itself, so that GetPosition (which record readers ask
// before every read) needs no system call; once Duplicate has shared the position, or a seek has
// failed, it asks the system again.
#pragma once

#include <cstdint>

#include "library/core/e_string.h"
#include "library/files/file_object.h"
#include "platform/file.h"

class ERawFile : public ESLFileObject {
 public:
  ESL_DECLARE_CLASS(ERawFile, ESLFileObject)

  ERawFile() = default;
  ~ERawFile() override;

  // Closes any open file, then opens `path` (Shift-JIS) with FileAttributes bits: FileRead,
  // FileWrite access (at least one of them); FileShareRead, FileShareWrite sharing; FileNew
  // creates (replacing), whatever the access, else the file must exist. 0 on success with
  // `attributes` set and the full path recorded; 1 on failure with the object closed
  // (`attributes` 0) and no file created or emptied.
  [[nodiscard]] EslResult Open(const char* path, std::uint32_t attributes);
  void Close();

  // The full path name of the open file (Shift-JIS) and its file-name part; empty while closed.
  const char* GetFilePath() const { return path.c_str(); }
  const char* GetFileName() const { return file_part ? file_part : path.c_str(); }

  // Caller owns the result (delete); null on failure or while closed.
  ESLFileObject* Duplicate() override;
  std::uint32_t Read(void* buffer, std::uint32_t bytes) override;
  std::uint32_t Write(const void* buffer, std::uint32_t bytes) override;
  std::uint32_t GetLength() override;
  std::uint32_t Seek(std::int32_t offset, SeekOrigin origin) override;
  std::uint32_t GetPosition() override;
  // Cuts or extends the file at the current position: 0, or 1 on failure.
  EslResult SetEndOfFile() override;

 protected:
  platform::FileHandle handle = platform::kInvalidFile;
  EString path;                     // full path name
  const char* file_part = nullptr;  // the file-name part inside `path`

 private:
  // The position's low 32 bits, as GetPosition reports them, while position_known is set.
  std::uint32_t position = 0;
  bool position_known = false;
  bool position_shared = false;  // with a duplicate: only the system knows it
};
