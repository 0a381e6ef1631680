/*
 * Resolves the per-user runtime folder from the environment and creates chains of folders with
 * mkdir. RuntimeFolder picks the path, trims trailing slashes and creates it through MakeFolders
 * with mode 0700. Only for the /tmp fallback, which lives in a folder everyone can write to, does
 * it then check with lstat that the result is a private directory of the effective user. Any
 * failure gives an empty string after a debug trace.
 */
#include "platform/runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/debug_trace.h"
#include "platform/text_encoding.h"

namespace platform {
namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// The fallback lives in a folder everyone can write to: accept only our own private directory.
bool IsPrivateFolder(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

}  // namespace

bool MakeFolders(const std::string& path, unsigned mode) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  // Searching from index 1 skips a leading '/', so "/a/b" tries "/a" and then "/a/b". A part that
  // already exists (EEXIST) is passed over, and the last pass, with npos, takes the whole path.
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat info {};
  // stat follows links, so a path that already existed counts only when it ends at a directory.
  if (stat(path.c_str(), &info) != 0) return false;
  if (!S_ISDIR(info.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

std::string RuntimeFolder() {
  std::string folder = Environment("ESL_RUNTIME_DIR");
  bool mustBePrivate = false;
  if (folder.empty()) {
    std::string xdg = Environment("XDG_RUNTIME_DIR");
    if (!xdg.empty()) {
      folder = xdg + "/esl-launcher";
    } else {
      folder = "/tmp/esl-launcher-" + std::to_string(geteuid());
      mustBePrivate = true;
    }
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (!MakeFolders(folder, 0700)) {
    DebugTrace(Utf8ToShiftJis("runtime folder cannot be created: " + folder + "\n").c_str());
    return {};
  }
  if (mustBePrivate && !IsPrivateFolder(folder)) {
    DebugTrace(
        Utf8ToShiftJis("runtime folder is not a private directory of this user: " + folder + "\n")
            .c_str());
    return {};
  }
  return folder;
}

}  // namespace platform
