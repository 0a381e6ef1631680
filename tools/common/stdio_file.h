// StdioFile: a library file object over a C stream, so that the tools reach files by their UTF-8
// names without a round trip through Shift-JIS (which would lose characters it lacks).
//
// Positions and lengths are 32-bit like every file object's; files of 4 GiB or more are refused
// by Open. Seek clamps a target before the start to 0; past the end is allowed (as in the C
// library). Read and Write return the bytes moved (short at the end of the file or on an error).
// The stream is owned and closed by Close or the destructor. One thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>

#include "library/files/file_object.h"

namespace esl::tools {

class StdioFile : public ESLFileObject {
 public:
  StdioFile() = default;
  ~StdioFile() override;

  // Opens `utf8Path` for reading. False when it cannot be opened or is 4 GiB or more.
  [[nodiscard]] bool OpenForReading(const char* utf8Path);
  // Creates `utf8Path` for writing; with `exclusive` it fails when the name exists.
  [[nodiscard]] bool CreateForWriting(const char* utf8Path, bool exclusive);
  // Closes the stream; false when buffered data could not be written.
  bool Close();
  // The open stream (null while closed), e.g. to flush it to the disk.
  std::FILE* GetStream() const { return stream_; }
  // The system's error (an errno value) of the last open, write or close that failed; 0 when
  // none did.
  int GetLastError() const { return lastError_; }

  ESLFileObject* Duplicate() override { return nullptr; }
  std::uint32_t Read(void* buffer, std::uint32_t bytes) override;
  std::uint32_t Write(const void* buffer, std::uint32_t bytes) override;
  std::uint32_t GetLength() override;
  std::uint32_t Seek(std::int32_t offset, SeekOrigin origin) override;
  std::uint32_t GetPosition() override;

 private:
  std::FILE* stream_ = nullptr;
  int lastError_ = 0;
};

}  // namespace esl::tools
