#include "launcher/install.h"

#include <cstring>
#include <string>

#include "launcher/failure_report.h"
#include "launcher/launcher_texts.h"
#include "launcher/path_parts.h"
#include "platform/debug_trace.h"
#include "platform/process_environment.h"
#include "platform/registry.h"
#include "platform/shell_open.h"

char installFolder[platform::kMaxPathBytes] = "";

namespace {

void TraceStatus(const char* what, platform::RegStatus status) {
  platform::DebugTrace((std::string(what) + ": error " + std::to_string(status) + "\n").c_str());
}

}  // namespace

int RecordStartPath() {
  using namespace platform;
  char folder[kMaxPathBytes];
  std::uint32_t length = GetCurrentDirectory(sizeof folder, folder);
  if (length == 0 || length >= sizeof folder) {
    DebugTrace("StartPath: the working folder cannot be read\n");
    folder[0] = 0;
  }
  HKEY key = nullptr;
  std::uint32_t disposition = 0;
  RegStatus status =
      RegCreateKeyEx(HKEY_CURRENT_USER, esl::texts::kUserKey, 0, "", REG_OPTION_VOLATILE,
                     KEY_ALL_ACCESS, nullptr, &key, &disposition);
  if (status != ERROR_SUCCESS) {
    TraceStatus("StartPath: the user key cannot be created", status);
    return 0;
  }
  // The byte count leaves out the terminating zero; readers of the value expect it that way.
  status = RegSetValueEx(key, "StartPath", 0, REG_SZ, reinterpret_cast<const std::uint8_t*>(folder),
                         static_cast<std::uint32_t>(std::strlen(folder)));
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) {
    TraceStatus("StartPath cannot be written", status);
    return 0;
  }
  return 1;
}

namespace {

const char* LaunchFailureReason(std::intptr_t result) {
  switch (result) {
    case platform::SE_ERR_FNF:
      return "no such file";
    case platform::SE_ERR_PNF:
      return "no such folder";
    case platform::SE_ERR_ACCESSDENIED:
      return "permission denied";
    case platform::SE_ERR_NOASSOC:
      return "no program here can run it";
    default:
      return "the system refused to start it";
  }
}

// A game copied from its disc has no "INSTALLDIR" anywhere: the launcher sits beside GameSys.exe,
// and its own folder has been the working folder since start-up.
void UseOwnFolder() {
  std::uint32_t length = platform::GetCurrentDirectory(sizeof installFolder, installFolder);
  if (length == 0 || length >= sizeof installFolder) installFolder[0] = 0;
}

}  // namespace

void RefreshInstallFolder() {
  using namespace platform;
  HKEY key = nullptr;
  // Read access is all that is needed; asking for full access fails for ordinary users. The key
  // may come from our store or, read-only, from a Wine prefix.
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, esl::texts::kMachineKey, 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    UseOwnFolder();
    return;
  }
  char value[kMaxPathBytes];
  std::uint32_t size = sizeof value;
  std::uint32_t type = 0;
  RegStatus status = RegQueryValueEx(key, "INSTALLDIR", nullptr, &type,
                                     reinterpret_cast<std::uint8_t*>(value), &size);
  RegCloseKey(key);
  if (status == ERROR_FILE_NOT_FOUND) {
    UseOwnFolder();
    return;
  }
  if (status != ERROR_SUCCESS || size == 0) {
    installFolder[0] = 0;
    return;
  }
  // The value may lack its terminator; keep what fits with one.
  std::size_t length = size < sizeof value ? size : sizeof value - 1;
  value[length] = 0;
  std::memcpy(installFolder, value, std::strlen(value) + 1);
}

int LaunchProgram(const char* path, const char* parameters) {
  PathParts parts;
  SplitPath(path, &parts);
  char file[platform::kMaxPathBytes] = "";
  char folder[platform::kMaxPathBytes] = "";
  if (!CopyText(file, sizeof file, parts.name) || !AppendText(file, sizeof file, parts.extension) ||
      !CopyText(folder, sizeof folder, parts.drive) ||
      !AppendText(folder, sizeof folder, parts.folder)) {
    ReportNotice("%s cannot be started: the path is too long", path);
    return 0;
  }
  // An empty folder (no install folder known) means the root of the current drive.
  if (!folder[0]) (void)CopyText(folder, sizeof folder, "/");
  std::intptr_t result =
      platform::ShellExecute(nullptr, nullptr, file, parameters, folder, platform::SW_SHOWNORMAL);
  if (result > 32) return 1;
  // The launcher ends after a launch all the same; say why nothing started.
  ReportNotice("%s cannot be started: %s", path, LaunchFailureReason(result));
  return 0;
}
