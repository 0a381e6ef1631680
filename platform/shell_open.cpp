/*
 * Does what the shell's open verb does. It resolves the Shift-JIS file against the given folder or
 * the working folder, retries a missing name ignoring ASCII case, and reads the first bytes to
 * choose a direct exec, wine or xdg-open. It splits parameters by Windows command-line rules and
 * starts the program through a double fork. A close-on-exec pipe turns a failed start into a Win32
 * code.
 */
#include "platform/shell_open.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/text_encoding.h"

namespace platform {
namespace {

// Only A-Z fold, so bytes at or above 0x80 must match exactly. Both strings must end together:
// "abc" against "ABCD" fails at the final check.
bool SameIgnoringAsciiCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a + 32) : *a;
    char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b + 32) : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

// Windows names ignore case, and games copied from a disc often carry "GAMESYS.EXE": a file
// missing as written is looked for in its folder ignoring ASCII case (the first such name in
// byte order, when there are several).
bool FindIgnoringCase(std::string* path) {
  // ShellExecute passes only absolute paths, so a slash is found. folder keeps the slash, so
  // folder + found rebuilds a full path.
  std::size_t slash = path->rfind('/');
  std::string folder = path->substr(0, slash + 1);
  std::string name = path->substr(slash + 1);
  DIR* directory = opendir(folder.c_str());
  if (!directory) return false;
  std::string found;
  while (dirent* entry = readdir(directory)) {
    // Keeping the least matching name in byte order makes the result independent of readdir's
    // order.
    if (SameIgnoringAsciiCase(entry->d_name, name.c_str()) &&
        (found.empty() || entry->d_name < found)) {
      found = entry->d_name;
    }
  }
  closedir(directory);
  if (found.empty()) return false;
  *path = folder + found;
  return true;
}

// Shift-JIS lead bytes: the byte after one belongs to the same character, even when it is '\' or
// '"'.
bool IsLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// Searches the way execvp does: an unset PATH uses a default list, and an empty entry means the
// current folder. With "/bin:", "/bin/name" is tried first and then "./name", because the loop
// runs once more when start equals the size. Only executable regular files match.
std::string FindInPath(const char* name) {
  const char* pathVariable = std::getenv("PATH");
  std::string path = pathVariable ? pathVariable : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t colon = path.find(':', start);
    std::string folder = path.substr(start, colon - start);
    if (folder.empty()) folder = ".";
    std::string candidate = folder + "/" + name;
    struct stat info {};
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    // For the last entry, colon is npos, so the substr at 211 takes the rest of the string.
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {};
}

enum class Kind { Native, Windows, Document };

// What the child reports through the pipe when it cannot start the program.
struct StartFailure {
  int stage;  // kStageFork, kStageFolder or kStageExec
  int error;
};
constexpr int kStageFork = 1;
constexpr int kStageFolder = 2;
constexpr int kStageExec = 3;

// A folder that is missing at chdir gives SE_ERR_PNF, and the same error at execve gives
// SE_ERR_FNF. Unlisted errors count as access denied.
std::intptr_t CodeForFailure(const StartFailure& failure) {
  if (failure.stage == kStageFork) return SE_ERR_OUT_OF_RESOURCES;
  switch (failure.error) {
    case ENOENT:
    case ENOTDIR:
      return failure.stage == kStageFolder ? SE_ERR_PNF : SE_ERR_FNF;
    case ENOEXEC:
      return SE_ERR_NOASSOC;
    case ENOMEM:
      return SE_ERR_OOM;
    case EAGAIN:
      return SE_ERR_OUT_OF_RESOURCES;
    default:
      return SE_ERR_ACCESSDENIED;
  }
}

// Double fork: the intermediate child is reaped at once and the program is re-parented, so it
// never becomes our zombie. A close-on-exec pipe carries an exec failure back; end-of-file on it
// means the program started. Between fork and exec only async-signal-safe calls are made.
std::intptr_t Start(const std::vector<std::string>& arguments, const std::string& folder) {
  // argv is built before fork because the child must not allocate. Its pointers stay valid because
  // arguments outlives the exec.
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const char* folderPath = folder.empty() ? nullptr : folder.c_str();

  int pipeFds[2];
  // The write end closes in the program on a successful execve, so the parent's read sees
  // end-of-file.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return SE_ERR_OUT_OF_RESOURCES;
  pid_t child = fork();
  if (child < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return SE_ERR_OUT_OF_RESOURCES;
  }
  if (child == 0) {
    // The lambda takes errno before write can change it, then ends only this process with 127.
    auto fail = [&](int stage) {
      StartFailure failure{stage, errno};
      ssize_t ignored = write(pipeFds[1], &failure, sizeof failure);
      (void)ignored;
      _exit(127);
    };
    pid_t program = fork();
    if (program < 0) fail(kStageFork);
    // The intermediate child exits at once, so the waitpid at 294 returns promptly and the program
    // is re-parented.
    if (program > 0) _exit(0);
    // The new session detaches the program from ours. The signal mask and ignored dispositions
    // survive exec, so they are reset to defaults.
    setsid();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
      sigaction(signalNumber, &defaultAction, nullptr);  // fails harmlessly for KILL and STOP
    }
    if (folderPath && chdir(folderPath) != 0) fail(kStageFolder);
    execve(argv[0], argv.data(), environ);
    fail(kStageExec);
  }
  // Without this close, read would never see end-of-file, because the parent would still hold a
  // write end.
  close(pipeFds[1]);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  StartFailure failure{};
  ssize_t count;
  do {
    count = read(pipeFds[0], &failure, sizeof failure);
  } while (count < 0 && errno == EINTR);
  close(pipeFds[0]);
  // Zero bytes means the write end closed through exec with no failure written. A short record is
  // treated as out of resources.
  if (count == 0) return kShellOpenSucceeded;
  if (count != static_cast<ssize_t>(sizeof failure)) return SE_ERR_OUT_OF_RESOURCES;
  return CodeForFailure(failure);
}

}  // namespace

// For 2n backslashes before a quote, n backslashes are kept and the quote toggles quoting. For
// 2n+1, n backslashes and a literal quote are kept: \\\"x gives \"x. Inside quotes, "" gives one
// quote and quoting continues.
std::vector<std::string> SplitCommandLineArguments(const std::string& parameters) {
  std::vector<std::string> arguments;
  std::string current;
  bool inArgument = false;
  bool inQuotes = false;
  std::size_t i = 0;
  const std::size_t size = parameters.size();
  while (i < size) {
    char c = parameters[i];
    // Runs of blanks add nothing. Setting inArgument at 325 makes a lone "" produce an empty
    // argument.
    if ((c == ' ' || c == '\t') && !inQuotes) {
      if (inArgument) arguments.push_back(std::move(current));
      current.clear();
      inArgument = false;
      ++i;
      continue;
    }
    inArgument = true;
    // A lead byte at the very end is copied as a plain byte.
    if (IsLeadByte(static_cast<unsigned char>(c)) && i + 1 < size) {
      current.append(parameters, i, 2);  // the trail byte may be '\' and escapes nothing
      i += 2;
    } else if (c == '\\') {
      std::size_t count = 0;
      while (i + count < size && parameters[i + count] == '\\') ++count;
      if (i + count < size && parameters[i + count] == '"') {
        current.append(count / 2, '\\');
        if (count % 2) {
          current += '"';
          i += count + 1;
        } else {
          i += count;  // the quote opens or closes a quoted part
        }
      } else {
        current.append(count, '\\');
        i += count;
      }
    } else if (c == '"') {
      if (inQuotes && i + 1 < size && parameters[i + 1] == '"') {
        current += '"';
        i += 2;
      } else {
        inQuotes = !inQuotes;
        ++i;
      }
    } else {
      current += c;
      ++i;
    }
  }
  if (inArgument) arguments.push_back(std::move(current));
  return arguments;
}

std::intptr_t ShellExecute(void* /*owner*/, const char* /*verb*/, const char* file,
                           const char* parameters, const char* folder, int /*showCommand*/) {
  if (!file || !*file) return SE_ERR_FNF;
  // A given folder must exist as a directory before anything else is checked.
  std::string folderPath = folder && *folder ? ShiftJisToUtf8(folder) : std::string();
  if (!folderPath.empty()) {
    struct stat info {};
    if (stat(folderPath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return SE_ERR_PNF;
  }
  std::string path = ShiftJisToUtf8(file);
  if (path[0] != '/' && !folderPath.empty()) {
    path = folderPath + (folderPath.back() == '/' ? "" : "/") + path;
  }
  if (path[0] != '/') {
    // The program starts in another folder: keep its path valid there.
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) return SE_ERR_OUT_OF_RESOURCES;
    path = std::string(cwd) + "/" + path;
    std::free(cwd);
  }
  struct stat info {};
  // Only ENOENT starts the case search. The second stat checks whatever path results and sets
  // errno for the classification.
  if (stat(path.c_str(), &info) != 0 && errno == ENOENT) (void)FindIgnoringCase(&path);
  if (stat(path.c_str(), &info) != 0) {
    if (errno == ENOTDIR) return SE_ERR_PNF;
    if (errno == EACCES) return SE_ERR_ACCESSDENIED;
    // If the parent folder exists the file is missing (FNF); otherwise the folder is missing
    // (PNF).
    std::string parent = path.substr(0, path.rfind('/') + 1);
    return stat(parent.c_str(), &info) == 0 ? SE_ERR_FNF : SE_ERR_PNF;
  }

  // Directories, other non-regular files and unrecognized regular files all go to xdg-open.
  Kind kind = Kind::Document;
  if (S_ISREG(info.st_mode)) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return SE_ERR_ACCESSDENIED;
    unsigned char header[4] = {};
    ssize_t count = read(fd, header, sizeof header);
    close(fd);
    if (count >= 2 && header[0] == '#' && header[1] == '!') kind = Kind::Native;
    // A read shorter than 4 bytes can never match the ELF header.
    if (count == 4 && std::memcmp(header, "\x7F" "ELF", 4) == 0) kind = Kind::Native;
    if (count >= 2 && header[0] == 'M' && header[1] == 'Z') kind = Kind::Windows;
  }

  std::vector<std::string> arguments;
  if (kind == Kind::Native) {
    if (access(path.c_str(), X_OK) != 0) return SE_ERR_ACCESSDENIED;
    arguments.push_back(path);
  } else {
    std::string opener = FindInPath(kind == Kind::Windows ? "wine" : "xdg-open");
    if (opener.empty()) return SE_ERR_NOASSOC;
    arguments.push_back(opener);
    arguments.push_back(path);
  }
  // A document gets no parameters, so xdg-open receives only the path. Splitting happens on
  // Shift-JIS bytes, before each argument is converted.
  if (kind != Kind::Document && parameters) {
    for (const std::string& argument : SplitCommandLineArguments(parameters)) {
      arguments.push_back(ShiftJisToUtf8(argument));
    }
  }
  return Start(arguments, folderPath);
}

}  // namespace platform
