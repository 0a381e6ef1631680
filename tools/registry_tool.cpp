// registry: reads and writes values in the launcher's settings store (the registry stand-in).
//
//   registry get  ROOT\KEY NAME            print a value (strings as text, others as hex)
//   registry set  ROOT\KEY NAME TEXT       set a string value (REG_SZ), creating the key
//   registry setv ROOT\KEY NAME TEXT       the same, on a volatile key (gone at restart)
// ROOT is HKCU or HKLM. Keys and texts are UTF-8 on the command line. ESL_REGISTRY_ROOT moves
// the whole store to another folder (see platform/registry.h).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/text_encoding.h"
#include "tools/common/version_option.h"

namespace {

constexpr int kExitUsage = 1;
constexpr int kExitFailed = 2;

void PrintUsage(std::FILE* out) {
  std::fputs(
      "usage: registry get  ROOT\\KEY NAME\n"
      "       registry set  ROOT\\KEY NAME TEXT\n"
      "       registry setv ROOT\\KEY NAME TEXT   (volatile key)\n"
      "ROOT is HKCU or HKLM. ESL_REGISTRY_ROOT moves the store to another folder.\n",
      out);
}

// Why a call failed, in words: the store's account (the file and the system's reason) when it
// gave one, else what the status means.
std::string Reason(platform::RegStatus status, const char* missing) {
  using namespace platform;
  const std::string problem = RegGetLastProblem();
  if (!problem.empty()) return problem;
  switch (status) {
    case ERROR_FILE_NOT_FOUND:
      return missing;
    case ERROR_ACCESS_DENIED:
      return "permission denied";
    case ERROR_INVALID_PARAMETER:
      return "a name or text is too long, or a key name has an empty part";
    case ERROR_KEY_DELETED:
      return "the key was deleted meanwhile";
    case ERROR_CHILD_MUST_BE_VOLATILE:
      return "a lasting key cannot be made below a volatile one";
    case ERROR_NO_SYSTEM_RESOURCES:
      return "the settings file would grow too large";
    case ERROR_REGISTRY_IO_FAILED:
      return "the settings file cannot be read or written";
    default:
      return "error " + std::to_string(status);
  }
}

// Tells of damaged settings files the last calls met.
void ReportDamage() {
  for (const std::string& report : platform::RegTakeDamageReports()) {
    std::fprintf(stderr, "registry: warning: %s\n", report.c_str());
  }
}

bool SplitRoot(const std::string& path, platform::HKEY* root, std::string* subKey) {
  std::size_t separator = path.find('\\');
  std::string head = path.substr(0, separator);
  *subKey = separator == std::string::npos ? std::string() : path.substr(separator + 1);
  if (head == "HKCU" || head == "HKEY_CURRENT_USER") {
    *root = platform::HKEY_CURRENT_USER;
  } else if (head == "HKLM" || head == "HKEY_LOCAL_MACHINE") {
    *root = platform::HKEY_LOCAL_MACHINE;
  } else {
    return false;
  }
  return true;
}

int Get(platform::HKEY root, const std::string& subKey, const std::string& name) {
  using namespace platform;
  HKEY key = nullptr;
  RegStatus status = RegOpenKeyEx(root, subKey.c_str(), 0, KEY_READ, &key);
  ReportDamage();
  if (status != ERROR_SUCCESS) {
    std::fprintf(stderr, "registry: cannot open the key: %s\n",
                 Reason(status, "no such key").c_str());
    return kExitFailed;
  }
  std::uint32_t type = 0, size = 0;
  status = RegQueryValueEx(key, name.c_str(), nullptr, &type, nullptr, &size);
  std::vector<std::uint8_t> data(size + 1);
  if (status == ERROR_SUCCESS) {
    status = RegQueryValueEx(key, name.c_str(), nullptr, &type, data.data(), &size);
  }
  RegCloseKey(key);
  ReportDamage();
  if (status != ERROR_SUCCESS) {
    std::fprintf(stderr, "registry: cannot read the value: %s\n",
                 Reason(status, "no such value").c_str());
    return kExitFailed;
  }
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    std::string text(reinterpret_cast<const char*>(data.data()), size);
    text = text.substr(0, text.find('\0'));
    std::printf("%s\n", ShiftJisToUtf8(text).c_str());
  } else {
    for (std::uint32_t i = 0; i < size; ++i) std::printf("%02x", data[i]);
    std::printf("\n");
  }
  return 0;
}

int Set(platform::HKEY root, const std::string& subKey, const std::string& name,
        const std::string& text, std::uint32_t options) {
  using namespace platform;
  HKEY key = nullptr;
  RegStatus status =
      RegCreateKeyEx(root, subKey.c_str(), 0, "", options, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  ReportDamage();
  if (status != ERROR_SUCCESS) {
    std::fprintf(stderr, "registry: cannot create the key: %s\n",
                 Reason(status, "no such key").c_str());
    return kExitFailed;
  }
  status = RegSetValueEx(key, name.c_str(), 0, REG_SZ,
                         reinterpret_cast<const std::uint8_t*>(text.c_str()),
                         static_cast<std::uint32_t>(text.size() + 1));
  RegCloseKey(key);
  ReportDamage();
  if (status != ERROR_SUCCESS) {
    std::fprintf(stderr, "registry: cannot write the value: %s\n",
                 Reason(status, "the key was deleted meanwhile").c_str());
    return kExitFailed;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int status = AnswerVersionOption(argc, argv); status >= 0) return status;
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    PrintUsage(stdout);
    return 0;
  }
  if (argc < 4) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  std::string command = argv[1];
  platform::HKEY root = nullptr;
  std::string subKey;
  if (!SplitRoot(platform::Utf8ToShiftJis(argv[2]), &root, &subKey)) {
    std::fprintf(stderr, "registry: the key must start with HKCU\\ or HKLM\\\n");
    return kExitUsage;
  }
  std::string name = platform::Utf8ToShiftJis(argv[3]);
  if (command == "get" && argc == 4) return Get(root, subKey, name);
  if ((command == "set" || command == "setv") && argc == 5) {
    return Set(
        root, subKey, name, platform::Utf8ToShiftJis(argv[4]),
        command == "setv" ? platform::REG_OPTION_VOLATILE : platform::REG_OPTION_NON_VOLATILE);
  }
  PrintUsage(stderr);
  return kExitUsage;
}
