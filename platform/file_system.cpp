/*
 * Wraps POSIX calls for the tools' file chores: terminal checks, fsync of files and folders,
 * renaming through a hard link, and exclusive flock locks that mark a temporary file's writer as
 * alive. RemoveAbandonedFile tries that same lock, and unlinks the file only when it can take it.
 * RemoveOnInterrupt copies a path into static storage and installs RemoveAndEnd once; that handler
 * unlinks the path and re-raises the signal with its default action.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "platform/interrupt_request.h"

namespace platform {

bool IsTerminal(std::FILE* stream) { return stream && isatty(fileno(stream)) == 1; }

bool FlushToDisk(std::FILE* stream) {
  if (!stream || std::fflush(stream) != 0) return false;
  return fsync(fileno(stream)) == 0;
}

bool FlushFolderToDisk(const char* utf8Path) {
  const int folder = open(utf8Path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  const bool synced = fsync(folder) == 0;
  close(folder);
  return synced;
}

bool RenameWithoutReplacing(const char* fromUtf8, const char* toUtf8) {
  // A link fails with EEXIST when the target exists, so success means no name was replaced; the
  // old name is then dropped.
  if (link(fromUtf8, toUtf8) == 0) {
    (void)unlink(fromUtf8);
    return true;
  }
  if (errno == EEXIST) return false;
  // File systems without hard links (FAT): look, then rename.
  struct stat info {};
  if (lstat(toUtf8, &info) == 0) {
    errno = EEXIST;
    return false;
  }
  return rename(fromUtf8, toUtf8) == 0;
}

bool LockStreamFile(std::FILE* stream) {
  if (!stream) return false;
  // LOCK_NB makes a lock held elsewhere fail at once instead of waiting; only EINTR retries.
  while (flock(fileno(stream), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool RemoveAbandonedFile(const char* utf8Path) {
  constexpr std::time_t kFreshSeconds = 60;
  const int fd = open(utf8Path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool removed = false;
  // An empty file 30 seconds old is kept, since 30 < 60; once it is 60 seconds old or holds bytes,
  // it may go.
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      (info.st_size > 0 || std::time(nullptr) - info.st_mtime >= kFreshSeconds)) {
    // Still the same file under that name: a writer could have replaced it meanwhile.
    struct stat now {};
    removed = lstat(utf8Path, &now) == 0 && now.st_dev == info.st_dev &&
              now.st_ino == info.st_ino && unlink(utf8Path) == 0;
  }
  close(fd);
  return removed;
}

namespace {

// The path RemoveOnInterrupt names; the handler reads it only while `interruptPathSet` is true.
char interruptPath[4096];
std::atomic<bool> interruptPathSet{false};
std::atomic<bool> interruptHandlersInstalled{false};

void RemoveAndEnd(int signalNumber) {
  if (interruptPathSet.load()) (void)unlink(interruptPath);
  std::signal(signalNumber, SIG_DFL);
  (void)raise(signalNumber);
}

}  // namespace

void RemoveOnInterrupt(const char* utf8Path) {
  // Cleared before the copy, so a signal arriving meanwhile never unlinks a half-copied path.
  interruptPathSet.store(false);
  if (!utf8Path || !*utf8Path || std::strlen(utf8Path) >= sizeof(interruptPath)) return;
  std::memcpy(interruptPath, utf8Path, std::strlen(utf8Path) + 1);
  interruptPathSet.store(true);
  if (!interruptHandlersInstalled.exchange(true)) HandleInterrupts(RemoveAndEnd, false);
}

}  // namespace platform
