/*
 * Implements the library's file object over a C stream opened by UTF-8 path. Both open calls first
 * close any stream already held, then set the attributes that Write checks; Close clears them.
 * Open, write and close failures store errno for GetLastError, while Read, Seek and the length
 * queries report trouble only through a 0 or short result.
 */
#include "tools/common/stdio_file.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace esl::tools {

namespace {

// The largest position a 32-bit file object can express; longer files are refused on open and seek
// targets are clamped to it.
constexpr long kLargestLength = 0xFFFFFFFFL;

}  // namespace

StdioFile::~StdioFile() { (void)Close(); }

bool StdioFile::OpenForReading(const char* utf8Path) {
  (void)Close();
  // A folder opens for reading here but reads nothing; say what it is.
  std::error_code error;
  // With an error_code, a missing path yields false here instead of throwing, leaving fopen to
  // report its own errno.
  if (std::filesystem::is_directory(utf8Path, error)) {
    lastError_ = EISDIR;
    return false;
  }
  stream_ = std::fopen(utf8Path, "rb");
  if (!stream_) {
    lastError_ = errno;
    return false;
  }
  // Seeking to the end measures the length; the second seek returns to the start so that reading
  // begins at byte 0.
  if (std::fseek(stream_, 0, SEEK_END) != 0 || std::ftell(stream_) > kLargestLength ||
      std::fseek(stream_, 0, SEEK_SET) != 0) {
    lastError_ = std::ftell(stream_) > kLargestLength ? EFBIG : errno;
    (void)Close();
    return false;
  }
  attributes = FileRead;
  return true;
}

bool StdioFile::CreateForWriting(const char* utf8Path, bool exclusive) {
  (void)Close();
  // "x" makes fopen fail when the name exists; "w+" also lets written data be read back, matching
  // FileRead.
  stream_ = std::fopen(utf8Path, exclusive ? "w+bx" : "w+b");
  if (!stream_) {
    lastError_ = errno;
    return false;
  }
  attributes = FileNew | FileRead | FileWrite;
  return true;
}

bool StdioFile::Close() {
  attributes = 0;
  if (!stream_) return true;
  const bool closed = std::fclose(stream_) == 0;
  if (!closed) lastError_ = errno;
  stream_ = nullptr;
  return closed;
}

std::uint32_t StdioFile::Read(void* buffer, std::uint32_t bytes) {
  if (!stream_) return 0;
  return static_cast<std::uint32_t>(std::fread(buffer, 1, bytes, stream_));
}

std::uint32_t StdioFile::Write(const void* buffer, std::uint32_t bytes) {
  if (!stream_ || !(attributes & FileWrite)) return 0;
  const std::size_t written = std::fwrite(buffer, 1, bytes, stream_);
  if (written != bytes) lastError_ = errno;
  return static_cast<std::uint32_t>(written);
}

std::uint32_t StdioFile::GetLength() {
  if (!stream_) return 0;
  const long position = std::ftell(stream_);
  if (position < 0 || std::fseek(stream_, 0, SEEK_END) != 0) return 0;
  const long length = std::ftell(stream_);
  (void)std::fseek(stream_, position, SEEK_SET);
  return length < 0 ? 0 : static_cast<std::uint32_t>(length);
}

std::uint32_t StdioFile::Seek(std::int32_t offset, SeekOrigin origin) {
  if (!stream_) return 0;
  long base = 0;
  if (origin == SeekOrigin::Current) base = std::ftell(stream_);
  if (origin == SeekOrigin::End) base = static_cast<long>(GetLength());
  // Example: from End of a 100-byte file, offset -150 gives -50, which is clamped to 0.
  long target = base + offset;
  if (target < 0) target = 0;
  if (target > kLargestLength) target = kLargestLength;
  (void)std::fseek(stream_, target, SEEK_SET);
  return GetPosition();
}

std::uint32_t StdioFile::GetPosition() {
  if (!stream_) return 0;
  const long position = std::ftell(stream_);
  return position < 0 ? 0 : static_cast<std::uint32_t>(position);
}

}  // namespace esl::tools
