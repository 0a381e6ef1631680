#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/text_encoding.h"

namespace platform {
namespace {

// One open handle of this process, for the share checks.
struct OpenEntry {
  FileHandle handle;
  dev_t device;
  ino_t inode;
  std::uint32_t access;  // kFileRead | kFileWrite
  std::uint32_t share;   // kFileShareRead | kFileShareWrite
};

std::mutex openMutex;
// Never destroyed: file objects with static storage may close their files during exit.
std::vector<OpenEntry>& OpenEntries() {
  static auto* entries = new std::vector<OpenEntry>;
  return *entries;
}

// True when a new open with `access` and `share` may coexist with `entry`.
bool SharingAllows(const OpenEntry& entry, std::uint32_t access, std::uint32_t share) {
  if ((access & kFileRead) && !(entry.share & kFileShareRead)) return false;
  if ((access & kFileWrite) && !(entry.share & kFileShareWrite)) return false;
  if ((entry.access & kFileRead) && !(share & kFileShareRead)) return false;
  if ((entry.access & kFileWrite) && !(share & kFileShareWrite)) return false;
  return true;
}

void Forget(FileHandle handle) {
  std::lock_guard lock(openMutex);
  auto& entries = OpenEntries();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->handle == handle) {
      entries.erase(it);
      return;
    }
  }
}

// Linux releases the descriptor even when close reports EINTR, so there is no retry.
void CloseDescriptor(int fd) { (void)::close(fd); }

int OpenDescriptor(const std::string& path, int openFlags) {
  int fd;
  do {
    fd = ::open(path.c_str(), openFlags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Empties the open file `fd`, whatever its access: a descriptor without write access cannot be
// cut, so a second one with write access on the same file does it.
bool Truncate(int fd, const std::string& path, const struct stat& status) {
  if (::ftruncate(fd, 0) == 0) return true;
  if (errno != EBADF && errno != EINVAL) return false;
  const int writer = OpenDescriptor(path, O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (writer < 0) return false;
  struct stat writerStatus {};
  const bool same = ::fstat(writer, &writerStatus) == 0 && writerStatus.st_dev == status.st_dev &&
                    writerStatus.st_ino == status.st_ino;
  const bool cut = same && ::ftruncate(writer, 0) == 0;
  CloseDescriptor(writer);
  return cut;
}

}  // namespace

FileHandle OpenFile(const char* shiftJisPath, std::uint32_t flags) {
  if (!shiftJisPath || !*shiftJisPath) return kInvalidFile;
  const std::uint32_t access = flags & (kFileRead | kFileWrite);
  const std::uint32_t share = flags & (kFileShareRead | kFileShareWrite);
  if (access == 0) return kInvalidFile;  // a handle that may do nothing is a caller's mistake
  const std::string path = ShiftJisToUtf8(shiftJisPath);

  int openFlags = O_CLOEXEC | O_NONBLOCK;  // non-blocking so that a FIFO cannot stall the open
  if (access == (kFileRead | kFileWrite)) {
    openFlags |= O_RDWR;
  } else if (access == kFileWrite) {
    openFlags |= O_WRONLY;
  } else {
    openFlags |= O_RDONLY;
  }
  // Created without truncation: an open refused by sharing must leave the file as it was. A file
  // this open made is removed again when the open fails.
  bool created = false;
  int fd = -1;
  if (flags & kFileCreate) {
    fd = OpenDescriptor(path, openFlags | O_CREAT | O_EXCL);
    created = fd >= 0;
    if (fd < 0 && errno != EEXIST) return kInvalidFile;
  }
  if (fd < 0) fd = OpenDescriptor(path, openFlags);
  if (fd < 0) return kInvalidFile;
  const auto fail = [&]() {
    CloseDescriptor(fd);
    if (created) (void)::unlink(path.c_str());
    return kInvalidFile;
  };

  struct stat status {};
  if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) return fail();
  const int statusFlags = ::fcntl(fd, F_GETFL);
  if (statusFlags < 0 || ::fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK) != 0) return fail();

  std::lock_guard lock(openMutex);
  auto& entries = OpenEntries();
  for (const OpenEntry& entry : entries) {
    if (entry.device == status.st_dev && entry.inode == status.st_ino &&
        !SharingAllows(entry, access, share)) {
      return fail();
    }
  }
  if ((flags & kFileCreate) && !created && S_ISREG(status.st_mode) && !Truncate(fd, path, status)) {
    return fail();
  }
  entries.push_back(OpenEntry{fd, status.st_dev, status.st_ino, access, share});
  return fd;
}

void CloseFile(FileHandle handle) {
  if (handle == kInvalidFile) return;
  Forget(handle);
  CloseDescriptor(handle);
}

FileHandle DuplicateFile(FileHandle handle) {
  if (handle == kInvalidFile) return kInvalidFile;
  std::lock_guard lock(openMutex);
  auto& entries = OpenEntries();
  const OpenEntry* original = nullptr;
  for (const OpenEntry& entry : entries) {
    if (entry.handle == handle) original = &entry;
  }
  if (!original) return kInvalidFile;
  const int fd = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return kInvalidFile;
  OpenEntry copy = *original;
  copy.handle = fd;
  entries.push_back(copy);
  return fd;
}

std::uint32_t ReadFile(FileHandle handle, void* buffer, std::uint32_t bytes) {
  if (handle == kInvalidFile || (!buffer && bytes)) return 0;
  auto* out = static_cast<char*>(buffer);
  std::uint32_t done = 0;
  // A disk read delivers everything up to the end of the file; loop over the kernel's cuts.
  while (done < bytes) {
    const std::size_t chunk = std::min<std::size_t>(bytes - done, 0x40000000);
    const ssize_t got = ::read(handle, out + done, chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::uint32_t>(got);
  }
  return done;
}

std::uint32_t WriteFile(FileHandle handle, const void* buffer, std::uint32_t bytes) {
  if (handle == kInvalidFile || (!buffer && bytes)) return 0;
  const auto* in = static_cast<const char*>(buffer);
  std::uint32_t done = 0;
  while (done < bytes) {
    const std::size_t chunk = std::min<std::size_t>(bytes - done, 0x40000000);
    const ssize_t put = ::write(handle, in + done, chunk);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<std::uint32_t>(put);
  }
  return done;
}

std::uint64_t GetFileSize(FileHandle handle) {
  struct stat status {};
  if (handle == kInvalidFile || ::fstat(handle, &status) != 0 || status.st_size < 0) return 0;
  return static_cast<std::uint64_t>(status.st_size);
}

std::uint32_t SeekFile(FileHandle handle, std::int32_t offset, FileSeekOrigin origin) {
  if (handle == kInvalidFile) return kInvalidFilePosition;
  int whence = SEEK_SET;
  if (origin == FileSeekOrigin::Current) whence = SEEK_CUR;
  if (origin == FileSeekOrigin::End) whence = SEEK_END;
  const off_t position = ::lseek(handle, offset, whence);
  if (position < 0) return kInvalidFilePosition;
  return static_cast<std::uint32_t>(position);
}

bool SetEndOfFile(FileHandle handle) {
  if (handle == kInvalidFile) return false;
  const off_t position = ::lseek(handle, 0, SEEK_CUR);
  return position >= 0 && ::ftruncate(handle, position) == 0;
}

std::uint32_t GetFullPathName(const char* shiftJisPath, char* out, std::uint32_t capacity) {
  if (!shiftJisPath || !*shiftJisPath) return 0;
  const std::string path = ShiftJisToUtf8(shiftJisPath);
  std::string full;
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    full = resolved;
    std::free(resolved);
  } else if (path.front() == '/') {
    full = path;
  } else {
    std::string folder(PATH_MAX, '\0');
    if (!::getcwd(folder.data(), folder.size())) return 0;
    full = folder.c_str();
    full += '/';
    full += path;
  }
  const std::string text = Utf8ToShiftJis(full);
  if (text.size() >= 0xFFFFFFFFu) return 0;
  const auto size = static_cast<std::uint32_t>(text.size());
  if (size < capacity && out) std::memcpy(out, text.c_str(), size + 1);
  return size;
}

}  // namespace platform
