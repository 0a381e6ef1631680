// Operating-system files for the library's file objects: open with access, sharing and create
// flags, read, write, seek, size, truncate, duplicate, full path name.
//
// Names come in as Shift-JIS and are converted to UTF-8 before they reach the OS. Handles are
// opened close-on-exec.
//
// Sharing: the share flags are honoured between handles of this process only, the way the
// Windows file system refuses conflicting opens (a new open fails when it wants an access that an
// open handle does not share, or when it does not share an access that an open handle holds).
// Other processes are not checked. Duplicated handles count as the handle they came from.
//
// Threads: any thread may call; one handle must not be used by two threads at once (the file
// objects above serialise with their own locks).
#pragma once

#include <cstdint>

namespace platform {

// A file handle; kInvalidFile while closed.
using FileHandle = int;
inline constexpr FileHandle kInvalidFile = -1;

// Open flags; the same bit values as the library's FileAttributes.
inline constexpr std::uint32_t kFileCreate = 0x01;      // create, replacing an existing file
inline constexpr std::uint32_t kFileRead = 0x02;        // read access
inline constexpr std::uint32_t kFileWrite = 0x04;       // write access
inline constexpr std::uint32_t kFileShareRead = 0x10;   // others may read meanwhile
inline constexpr std::uint32_t kFileShareWrite = 0x20;  // others may write meanwhile

// The value a failed seek reports, as on Windows.
inline constexpr std::uint32_t kInvalidFilePosition = 0xFFFFFFFF;

enum class FileSeekOrigin : int { Begin = 0, Current = 1, End = 2 };

// Opens `shiftJisPath` (without kFileCreate it must exist). kFileCreate replaces an existing file
// whatever the access asked for. Directories, and flags without kFileRead or kFileWrite, are
// refused. Returns kInvalidFile on failure; a failed open creates and truncates nothing.
[[nodiscard]] FileHandle OpenFile(const char* shiftJisPath, std::uint32_t flags);
// Closes a valid handle; ignores kInvalidFile.
void CloseFile(FileHandle handle);
// A second handle on the same open file, with the same access; both share one file position.
// kInvalidFile on failure.
[[nodiscard]] FileHandle DuplicateFile(FileHandle handle);

// Reads up to `bytes` at the current position; fewer only at the end of the file. Returns the
// bytes read, 0 on failure or without read access.
[[nodiscard]] std::uint32_t ReadFile(FileHandle handle, void* buffer, std::uint32_t bytes);
// Writes `bytes` at the current position. Returns the bytes written (short on failure).
[[nodiscard]] std::uint32_t WriteFile(FileHandle handle, const void* buffer, std::uint32_t bytes);
// The file size in bytes (64-bit); 0 on failure.
[[nodiscard]] std::uint64_t GetFileSize(FileHandle handle);
// Moves the position by `offset` from `origin`; returns the low 32 bits of the new position, or
// kInvalidFilePosition (position unchanged) when the result would be negative or on failure.
// Positions past the end are allowed, as in the C library.
[[nodiscard]] std::uint32_t SeekFile(FileHandle handle, std::int32_t offset, FileSeekOrigin origin);
// Cuts or extends the file to the current position. False on failure.
[[nodiscard]] bool SetEndOfFile(FileHandle handle);

// The absolute, normalised Shift-JIS path of the open file named `shiftJisPath` (symbolic links
// resolved), written to `out` with a terminator when it fits in `capacity` bytes. Returns the
// path's length in bytes without the terminator; when that is capacity or more, nothing usable
// was written and the caller retries with a buffer of at least length + 1 bytes. 0 on failure.
[[nodiscard]] std::uint32_t GetFullPathName(const char* shiftJisPath, char* out,
                                            std::uint32_t capacity);

}  // namespace platform
