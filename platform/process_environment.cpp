/*
 * Gives the launcher Windows-style process queries on POSIX: a command line built from
 * /proc/self/exe and argv, the working folder, a regular-file check and a folder-list search.
 * Paths cross this boundary in Shift-JIS and are converted to UTF-8 for each system call and back
 * afterwards. Results are copied out by CopyOut, which returns the size needed when the buffer is
 * too short.
 */
#include "platform/process_environment.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/text_encoding.h"

namespace platform {
namespace {

static_assert(kMaxPathBytes == PATH_MAX);

std::string commandLine;

std::string OwnProgramPath() {
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink cuts a longer path silently: a path that fills the buffer counts as unknown.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::string();
  return Utf8ToShiftJis(std::string_view(buffer, static_cast<size_t>(length)));
}

// The program's path in double quotes. Built by appending: GCC 12 warns falsely (-Wrestrict) on
// the same text written as a chain of operator+.
std::string QuotedProgramPath() {
  std::string quoted(1, '"');
  quoted += OwnProgramPath();
  quoted += '"';
  return quoted;
}

std::uint32_t CopyOut(const std::string& text, std::uint32_t capacity, char* out) {
  // Example: a 10-byte path with capacity 10 returns 11, the size with its terminator, and writes
  // nothing; with capacity 11 it copies 11 bytes and returns 10.
  if (text.size() + 1 > capacity) return static_cast<std::uint32_t>(text.size() + 1);
  std::memcpy(out, text.c_str(), text.size() + 1);
  return static_cast<std::uint32_t>(text.size());
}

}  // namespace

void SetCommandLineArguments(int argc, char** argv) {
  commandLine = QuotedProgramPath();
  for (int i = 1; i < argc; ++i) {
    commandLine += ' ';
    commandLine += Utf8ToShiftJis(argv[i]);
  }
}

const char* GetCommandLine() {
  // Without SetCommandLineArguments, the line is only the quoted program path, built on the first
  // call.
  if (commandLine.empty()) commandLine = QuotedProgramPath();
  return commandLine.c_str();
}

std::uint32_t GetCurrentDirectory(std::uint32_t capacity, char* out) {
  char buffer[PATH_MAX];
  if (!getcwd(buffer, sizeof buffer)) return 0;
  return CopyOut(Utf8ToShiftJis(buffer), capacity, out);
}

bool SetCurrentDirectory(const char* path) {
  if (!path || !*path) return false;
  return chdir(ShiftJisToUtf8(path).c_str()) == 0;
}

bool FileExists(const char* path) {
  struct stat info;
  return path && stat(ShiftJisToUtf8(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::uint32_t SearchPath(const char* folderList, const char* fileName, std::uint32_t capacity,
                         char* out) {
  if (!folderList || !fileName || !*fileName) return 0;
  std::string list = folderList;
  std::size_t start = 0;
  // Segments are the text between ';' characters; empty ones, as from ";;", a leading or trailing
  // ';', or an empty list, are skipped.
  while (start <= list.size()) {
    std::size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string folder = list.substr(start, end - start);
    start = end + 1;
    if (folder.empty()) continue;
    if (folder.back() != '/' && folder.back() != '\\') folder += '/';
    std::string candidate = ShiftJisToUtf8(folder + fileName);
    struct stat info;
    if (stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    char resolved[PATH_MAX];
    if (!realpath(candidate.c_str(), resolved)) continue;
    // The first folder holding a regular file wins, even when its resolved path does not fit the
    // buffer.
    return CopyOut(Utf8ToShiftJis(resolved), capacity, out);
  }
  return 0;
}

}  // namespace platform
