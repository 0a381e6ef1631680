#include "platform/file_system.h"

#include <fcntl.h>
#include <unistd.h>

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

}  // namespace platform
