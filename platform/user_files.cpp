/*
 * Builds on POSIX calls. The state folder comes from the environment. A file is replaced by
 * writing a mkstemp file beside it, syncing it and renaming it over the target. The stamp is
 * formatted from local time.
 */
#include "platform/user_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace platform {

std::string UserStateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return state;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return "";
  return std::string(home) + "/.local/state";
}

bool ReplaceFileContents(const std::string& path, std::string_view bytes) {
  // mkstemp overwrites the six X's in place, so temporary then holds the real name used by rename
  // or unlink below.
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  // mkstemp creates the file readable only by its owner; 0644 gives the replacement ordinary
  // permissions.
  bool written = fchmod(fd, 0644) == 0;
  std::size_t done = 0;
  while (written && done < bytes.size()) {
    const ssize_t count = write(fd, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    written = count > 0;
    if (written) done += static_cast<std::size_t>(count);
  }
  // The sync comes before the rename, so the new name never points at data still unwritten.
  written = written && fsync(fd) == 0;
  written = close(fd) == 0 && written;
  if (written && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  (void)unlink(temporary.c_str());
  return false;
}

bool FolderExists(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string LocalTimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

}  // namespace platform
