// Sections: names and paths; hive locations; file format; sessions (lock, load, commit); the
// Reg* functions.
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/debug_trace.h"
#include "platform/runtime_folder.h"
#include "platform/text_encoding.h"
#include "platform/wine_registry.h"

namespace platform {

enum class RegistryRoot { User, Machine };

struct RegistryKey {
  RegistryRoot root;
  std::string path;  // components joined with '\', as first created; "" for a root
  std::uint32_t access;
};

namespace {

RegistryKey userRootKey{RegistryRoot::User, "", KEY_ALL_ACCESS};
RegistryKey machineRootKey{RegistryRoot::Machine, "", KEY_ALL_ACCESS};

}  // namespace

const HKEY HKEY_CURRENT_USER = &userRootKey;
const HKEY HKEY_LOCAL_MACHINE = &machineRootKey;

namespace {

constexpr std::size_t kMaxComponentBytes = 255;
constexpr std::size_t kMaxDepth = 512;
constexpr std::size_t kMaxValueNameBytes = 16383;
constexpr std::size_t kMaxValueBytes = 1 << 20;
constexpr std::size_t kMaxHiveFileBytes = 16 << 20;
constexpr int kFormatVersion = 1;
constexpr std::uint32_t kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK |
                                       0x10000 /* DELETE */ | 0x40000 /* WRITE_DAC */ |
                                       0x80000 /* WRITE_OWNER */;

void Trace(const std::string& utf8Line) { DebugTrace(Utf8ToShiftJis(utf8Line + "\n").c_str()); }

// What went wrong in the current call on this thread (see RegGetLastProblem), and the damaged
// hives found since RegTakeDamageReports was last called.
thread_local std::string lastProblem;
thread_local std::vector<std::string> damageReports;

// Records why the current call fails; traced too.
void Problem(const std::string& utf8Text) {
  lastProblem = utf8Text;
  Trace("registry: " + utf8Text);
}

// ---- Names and paths -------------------------------------------------------------------------

bool IsLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// ASCII letters to lower case; the trail byte of a double-byte character is left alone (it can
// be a letter or '\').
std::string Fold(std::string_view text) {
  std::string folded(text);
  for (std::size_t i = 0; i < folded.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(folded[i]);
    if (IsLeadByte(byte)) {
      ++i;
    } else if (byte >= 'A' && byte <= 'Z') {
      folded[i] = static_cast<char>(byte + 32);
    }
  }
  return folded;
}

// Splits a path at '\' outside double-byte characters. False for an empty component or a
// component or depth over the limits.
bool SplitPath(std::string_view path, std::vector<std::string>* components) {
  components->clear();
  if (path.empty()) return true;
  std::string current;
  for (std::size_t i = 0; i < path.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(path[i]);
    if (IsLeadByte(byte) && i + 1 < path.size()) {
      current += path.substr(i, 2);
      ++i;
    } else if (byte == '\\') {
      if (current.empty()) return false;
      components->push_back(std::move(current));
      current.clear();
    } else {
      current += static_cast<char>(byte);
    }
    if (current.size() > kMaxComponentBytes) return false;
  }
  if (current.empty()) return false;
  components->push_back(std::move(current));
  return components->size() <= kMaxDepth;
}

std::string JoinPath(const std::vector<std::string>& components, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) path += '\\';
    path += components[i];
  }
  return path;
}

// ---- Hive locations --------------------------------------------------------------------------

struct HiveLocation {
  std::string folder;  // of the hive file and its lock file
  std::string file;
  std::string volatileFolder;  // empty when unknown (no runtime folder)
  std::string volatileFile;
  bool createFolder = false;  // the user hive's folder is made on the first write
};

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

HiveLocation Locate(RegistryRoot root) {
  HiveLocation location;
  std::string override = Environment("ESL_REGISTRY_ROOT");
  if (!override.empty()) {
    bool user = root == RegistryRoot::User;
    location.folder = override + (user ? "/user" : "/machine");
    location.volatileFolder = override + "/volatile";
    location.volatileFile = location.volatileFolder + (user ? "/user.hive" : "/machine.hive");
    // Both hives below a private root are ours to make.
    location.createFolder = true;
  } else if (root == RegistryRoot::User) {
    std::string config = Environment("XDG_CONFIG_HOME");
    if (config.empty()) {
      std::string home = Environment("HOME");
      if (!home.empty()) config = home + "/.config";
    }
    if (!config.empty()) location.folder = config + "/esl-launcher";
    std::string runtime = RuntimeFolder();
    if (!runtime.empty()) {
      location.volatileFolder = runtime;
      location.volatileFile = runtime + "/registry-user.hive";
    }
    location.createFolder = true;
  } else {
    location.folder = "/etc/esl-launcher";
    location.volatileFolder = "/run/esl-launcher";
    location.volatileFile = "/run/esl-launcher/registry-machine.hive";
  }
  if (!location.folder.empty()) location.file = location.folder + "/registry.hive";
  return location;
}

// Permission bits decide, for root too, so that a read-only hive stays read-only for everyone.
bool BitsGrantWrite(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return false;
  if (info.st_uid == geteuid()) return info.st_mode & S_IWUSR;
  if (info.st_gid == getegid()) return info.st_mode & S_IWGRP;
  gid_t groups[256];
  int groupCount = getgroups(256, groups);
  for (int i = 0; i < groupCount; ++i) {
    if (groups[i] == info.st_gid) return info.st_mode & S_IWGRP;
  }
  return info.st_mode & S_IWOTH;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// ---- File format -------------------------------------------------------------------------------
// Text lines, LF-terminated:
//   esl-registry <version>
//   key :<path>
//   value :<name> <type> :<hex data>      (values belong to the key line above them)
//   end
// Names are escaped: bytes 0x21..0x7E other than '%' as they are, any other byte as %XX. The
// leading ':' keeps empty fields visible. Anything else, or a missing "end", is corruption.

struct Value {
  std::string name;
  std::uint32_t type = REG_NONE;
  std::string data;
};

struct Key {
  std::string path;
  bool isVolatile = false;
  std::vector<Value> values;

  Value* FindValue(std::string_view name) {
    std::string folded = Fold(name);
    for (Value& value : values) {
      if (Fold(value.name) == folded) return &value;
    }
    return nullptr;
  }
};

// All keys of a root (both files), by folded path. The root itself is the key "".
using KeyMap = std::map<std::string, Key>;

std::string Escape(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string escaped = ":";
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x21 && byte <= 0x7E && byte != '%') {
      escaped += c;
    } else {
      escaped += '%';
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 15];
    }
  }
  return escaped;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Unescape(std::string_view field, std::string* text) {
  if (field.empty() || field[0] != ':') return false;
  text->clear();
  for (std::size_t i = 1; i < field.size(); ++i) {
    if (field[i] != '%') {
      text->push_back(field[i]);
      continue;
    }
    if (i + 2 >= field.size()) return false;
    int high = HexDigit(field[i + 1]);
    int low = HexDigit(field[i + 2]);
    if (high < 0 || low < 0) return false;
    text->push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

std::string ToHex(std::string_view data) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex(1 + data.size() * 2, ':');
  for (std::size_t i = 0; i < data.size(); ++i) {
    hex[1 + i * 2] = kHex[static_cast<unsigned char>(data[i]) >> 4];
    hex[2 + i * 2] = kHex[static_cast<unsigned char>(data[i]) & 15];
  }
  return hex;
}

bool FromHex(std::string_view field, std::string* data) {
  if (field.empty() || field[0] != ':' || (field.size() - 1) % 2 != 0) return false;
  if ((field.size() - 1) / 2 > kMaxValueBytes) return false;
  data->resize((field.size() - 1) / 2);
  for (std::size_t i = 1; i < field.size(); i += 2) {
    int high = HexDigit(field[i]);
    int low = HexDigit(field[i + 1]);
    if (high < 0 || low < 0) return false;
    (*data)[i / 2] = static_cast<char>(high * 16 + low);
  }
  return true;
}

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    std::size_t space = line.find(' ', start);
    fields.push_back(line.substr(start, space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  return fields;
}

std::string Serialize(const KeyMap& keys, bool volatileKeys) {
  std::string text = "esl-registry " + std::to_string(kFormatVersion) + "\n";
  for (const auto& [folded, key] : keys) {
    if (key.isVolatile != volatileKeys) continue;
    // Keys without values are kept too: an empty key is still a key.
    text += "key " + Escape(key.path) + "\n";
    for (const Value& value : key.values) {
      text += "value " + Escape(value.name) + " " + std::to_string(value.type) + " " +
              ToHex(value.data) + "\n";
    }
  }
  text += "end\n";
  return text;
}

enum class ParseResult { Ok, Corrupt, NewerVersion };

// The keys of a hive standing for the Windows ones that always exist, and are never volatile.
const char* StandardKeyPath(bool machine) { return machine ? "SOFTWARE" : "Software"; }

struct ParsedKey {
  std::string path;
  std::vector<Value> values;
};

// Reads the keys of a hive file. A corrupt file leaves in *keys what came before the damage (only
// whole lines count), and in *damagedLine the number of the first line that could not be read.
ParseResult Parse(std::string_view text, std::vector<ParsedKey>* keys, std::size_t* damagedLine) {
  keys->clear();
  *damagedLine = 0;
  std::size_t position = 0;
  bool sawHeader = false;
  bool sawEnd = false;
  std::set<std::string> seenKeys;
  while (position < text.size()) {
    ++*damagedLine;
    std::size_t newline = text.find('\n', position);
    if (newline == std::string_view::npos) return ParseResult::Corrupt;  // cut short
    std::string_view line = text.substr(position, newline - position);
    position = newline + 1;
    if (sawEnd) return ParseResult::Corrupt;
    std::vector<std::string_view> fields = SplitFields(line);
    if (!sawHeader) {
      if (fields.size() != 2 || fields[0] != "esl-registry") return ParseResult::Corrupt;
      std::string number(fields[1]);
      if (number.empty() || number.size() > 9 ||
          number.find_first_not_of("0123456789") != std::string::npos) {
        return ParseResult::Corrupt;
      }
      int version = std::atoi(number.c_str());
      if (version > kFormatVersion) return ParseResult::NewerVersion;
      if (version < 1) return ParseResult::Corrupt;
      sawHeader = true;
    } else if (fields.size() == 1 && fields[0] == "end") {
      sawEnd = true;
    } else if (fields.size() == 2 && fields[0] == "key") {
      ParsedKey key;
      std::vector<std::string> components;
      if (!Unescape(fields[1], &key.path) || !SplitPath(key.path, &components)) {
        return ParseResult::Corrupt;
      }
      if (!seenKeys.insert(Fold(key.path)).second) return ParseResult::Corrupt;
      keys->push_back(std::move(key));
    } else if (fields.size() == 4 && fields[0] == "value" && !keys->empty()) {
      Value value;
      std::string type(fields[2]);
      if (!Unescape(fields[1], &value.name) || value.name.size() > kMaxValueNameBytes ||
          type.empty() || type.size() > 10 ||
          type.find_first_not_of("0123456789") != std::string::npos ||
          !FromHex(fields[3], &value.data)) {
        return ParseResult::Corrupt;
      }
      unsigned long long typeNumber = std::strtoull(type.c_str(), nullptr, 10);
      if (typeNumber > 0xFFFFFFFFull) return ParseResult::Corrupt;
      value.type = static_cast<std::uint32_t>(typeNumber);
      std::vector<Value>& values = keys->back().values;
      std::string folded = Fold(value.name);
      for (const Value& other : values) {
        if (Fold(other.name) == folded) return ParseResult::Corrupt;
      }
      values.push_back(std::move(value));
    } else {
      return ParseResult::Corrupt;
    }
  }
  if (sawEnd) return ParseResult::Ok;
  ++*damagedLine;  // the missing "end"
  return ParseResult::Corrupt;
}

// ---- Sessions ----------------------------------------------------------------------------------

enum class FileState { Missing, Loaded, Unusable };

// Reads a whole file up to the size limit. Missing for ENOENT.
FileState ReadFile(const std::string& path, std::string* contents) {
  contents->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? FileState::Missing : FileState::Unusable;
  char buffer[65536];
  while (true) {
    ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 || contents->size() + static_cast<std::size_t>(count) > kMaxHiveFileBytes) {
      close(fd);
      return count < 0 ? FileState::Unusable : FileState::Loaded;  // oversized: parsed as corrupt
    }
    if (count == 0) break;
    contents->append(buffer, static_cast<std::size_t>(count));
  }
  close(fd);
  return FileState::Loaded;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t count = write(fd, data.data(), data.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

RegStatus StatusFromErrno(int error) {
  return error == EACCES || error == EPERM || error == EROFS ? ERROR_ACCESS_DENIED
                                                             : ERROR_REGISTRY_IO_FAILED;
}

// Temporary file, fsync, rename over the target, fsync of the folder.
RegStatus WriteAtomically(const std::string& folder, const std::string& file,
                          std::string_view contents, mode_t mode) {
  std::string temporary = file + ".XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    Problem(file + ": cannot be written: " + std::strerror(error));
    return StatusFromErrno(error);
  }
  bool written = fchmod(fd, mode) == 0 && WriteAll(fd, contents) && fsync(fd) == 0;
  int error = errno;
  if (close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written || rename(temporary.c_str(), file.c_str()) != 0) {
    if (written) error = errno;
    unlink(temporary.c_str());
    Problem(file + ": cannot be written: " + std::strerror(error));
    return StatusFromErrno(error);
  }
  int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    fsync(folderFd);
    close(folderFd);
  }
  return ERROR_SUCCESS;
}

enum class Access { Read, Write };

// Makes the hive's folder when it is ours to make, then asks whether we may write the hive.
// `quiet`: records no problem (a read that only looks whether it could repair).
RegStatus PrepareForWriting(const HiveLocation& location, bool quiet = false) {
  if (location.folder.empty()) {
    if (!quiet) Problem("no folder for the settings (neither XDG_CONFIG_HOME nor HOME is set)");
    return ERROR_ACCESS_DENIED;
  }
  if (location.createFolder && !MakeFolders(location.folder, 0700)) {
    const int error = errno;
    if (!quiet) Problem(location.folder + ": cannot be created: " + std::strerror(error));
    return StatusFromErrno(error);
  }
  const std::string& refused = !BitsGrantWrite(location.folder) ? location.folder
                               : Exists(location.file) && !BitsGrantWrite(location.file)
                                   ? location.file
                                   : std::string();
  if (!refused.empty()) {
    if (!quiet) Problem(refused + ": " + std::strerror(Exists(refused) ? EACCES : ENOENT));
    return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

// One locked look at a root: opens (and for writing, prepares) the folders, takes the lock, loads
// both files into one key map. Commit writes back the files whose keys changed.
//
// A damaged hive file is read up to the damage. A writer (holding the lock) then keeps a copy of
// the file as it was (".corrupt-<time>-<pid>") and writes what was read back as the hive; a
// reader hands the repair to a writer of its own when the hive is writable.
class Session {
 public:
  ~Session() { Unlock(); }

  // Read sessions succeed unless a damaged hive could not be repaired for want of a lock (missing
  // files read as empty). Write sessions fail with ERROR_ACCESS_DENIED when the hive is not
  // writable.
  RegStatus Open(RegistryRoot root, Access access) {
    RegStatus status = OpenOnce(root, access);
    if (status != ERROR_SUCCESS || !damaged_ || access == Access::Write) return status;
    // Repair under the writers' lock, then read what the repair wrote.
    if (PrepareForWriting(location_, /*quiet=*/true) != ERROR_SUCCESS) return ERROR_SUCCESS;
    Unlock();
    {
      Session repairer;
      (void)repairer.Open(root, Access::Write);
    }
    return OpenOnce(root, access);
  }

  KeyMap& keys() { return keys_; }
  const HiveLocation& location() const { return location_; }

  RegStatus Commit(bool persistentChanged, bool volatileChanged) {
    if (!writable_) return ERROR_ACCESS_DENIED;
    mode_t mode = machine_ ? 0644 : 0600;
    std::string persistent, volatileText;
    // Nothing is written when either file would pass the size a reader accepts.
    if (persistentChanged) {
      if (blocked_[0]) return ERROR_ACCESS_DENIED;
      persistent = Serialize(keys_, false);
      if (persistent.size() > kMaxHiveFileBytes) return TooLarge(location_.file);
    }
    if (volatileChanged) {
      if (blocked_[1] || location_.volatileFile.empty()) return ERROR_ACCESS_DENIED;
      volatileText = Serialize(keys_, true);
      if (volatileText.size() > kMaxHiveFileBytes) return TooLarge(location_.volatileFile);
    }
    if (persistentChanged) {
      RegStatus status = WriteAtomically(location_.folder, location_.file, persistent, mode);
      if (status != ERROR_SUCCESS) return status;
    }
    if (volatileChanged) {
      if (!MakeFolders(location_.volatileFolder, 0700)) {
        const int error = errno;
        Problem(location_.volatileFolder + ": cannot be created: " + std::strerror(error));
        return StatusFromErrno(error);
      }
      RegStatus status =
          WriteAtomically(location_.volatileFolder, location_.volatileFile, volatileText, mode);
      if (status != ERROR_SUCCESS) return status;
    }
    return ERROR_SUCCESS;
  }

 private:
  RegStatus OpenOnce(RegistryRoot root, Access access) {
    location_ = Locate(root);
    machine_ = root == RegistryRoot::Machine;
    damaged_ = false;
    blocked_[0] = blocked_[1] = false;
    if (access == Access::Write) {
      if (RegStatus status = PrepareForWriting(location_); status != ERROR_SUCCESS) return status;
      lockFd_ = open((location_.folder + "/registry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                     machine_ ? 0644 : 0600);
      if (lockFd_ < 0) {
        const int error = errno;
        Problem(location_.folder + "/registry.lock: " + std::strerror(error));
        return StatusFromErrno(error);
      }
      if (!Lock(LOCK_EX)) return ERROR_REGISTRY_IO_FAILED;
    } else if (!location_.folder.empty()) {
      lockFd_ = open((location_.folder + "/registry.lock").c_str(), O_RDONLY | O_CLOEXEC);
      if (lockFd_ >= 0 && !Lock(LOCK_SH)) Unlock();
    }
    writable_ = access == Access::Write;
    keys_.clear();
    keys_[""] = Key{};
    Load(location_.file, /*volatileKeys=*/false);
    Load(location_.volatileFile, /*volatileKeys=*/true);
    // The standard top key is persistent, whatever an older volatile file says of it.
    const char* standard = StandardKeyPath(machine_);
    auto [it, inserted] = keys_.try_emplace(Fold(standard));
    if (inserted) it->second.path = standard;
    it->second.isVolatile = false;
    return ERROR_SUCCESS;
  }

  bool Lock(int operation) {
    while (flock(lockFd_, operation) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }

  void Unlock() {
    if (lockFd_ >= 0) close(lockFd_);
    lockFd_ = -1;
  }

  RegStatus TooLarge(const std::string& file) {
    Problem(file + ": would grow past " + std::to_string(kMaxHiveFileBytes >> 20) +
            " MiB, the most a settings file may hold; nothing was changed");
    return ERROR_NO_SYSTEM_RESOURCES;
  }

  void Load(const std::string& file, bool volatileKeys) {
    if (file.empty()) return;
    std::string contents;
    FileState state = ReadFile(file, &contents);
    if (state == FileState::Missing) return;
    if (state == FileState::Unusable) {
      Trace("registry hive cannot be read: " + file + ": " + std::strerror(errno));
      blocked_[volatileKeys] = true;  // never overwrite what could not be read
      return;
    }
    std::vector<ParsedKey> parsed;
    std::size_t damagedLine = 0;
    ParseResult result = Parse(contents, &parsed, &damagedLine);
    if (result == ParseResult::NewerVersion) {
      Trace("registry hive of a newer format left alone: " + file);
      blocked_[volatileKeys] = true;
      return;
    }
    for (ParsedKey& entry : parsed) {
      std::vector<std::string> components;
      if (!SplitPath(entry.path, &components)) continue;  // checked by Parse
      // Parents missing from the file are implied; a key already known from the hive file wins
      // over a volatile duplicate.
      for (std::size_t depth = 1; depth <= components.size(); ++depth) {
        std::string path = JoinPath(components, depth);
        auto [it, inserted] = keys_.try_emplace(Fold(path));
        if (inserted) {
          it->second.path = path;
          it->second.isVolatile = volatileKeys;
        }
        // A key listed after one of its children was implied by it: its values still count.
        if (depth == components.size() && it->second.isVolatile == volatileKeys &&
            it->second.values.empty()) {
          it->second.values = std::move(entry.values);
        }
      }
    }
    if (result == ParseResult::Corrupt) Repair(file, volatileKeys, contents, damagedLine);
  }

  // Only a writer repairs: then no other writer can have replaced the file since it was read.
  void Repair(const std::string& file, bool volatileKeys, const std::string& contents,
              std::size_t damagedLine) {
    const std::string damage =
        "settings file " + file + " is damaged at line " + std::to_string(damagedLine);
    blocked_[volatileKeys] = true;
    if (!writable_) {
      // A read-only hive is read up to the damage every time; a writable one is repaired by Open.
      damaged_ = true;
      if (PrepareForWriting(location_, /*quiet=*/true) != ERROR_SUCCESS) {
        Report(damage + "; what comes before it was read; it cannot be repaired here");
      }
      return;
    }
    const std::string aside =
        file + ".corrupt-" + std::to_string(std::time(nullptr)) + "-" + std::to_string(getpid());
    const mode_t mode = machine_ ? 0644 : 0600;
    const std::string& folder = volatileKeys ? location_.volatileFolder : location_.folder;
    if (WriteAtomically(folder, aside, contents, mode) != ERROR_SUCCESS ||
        WriteAtomically(folder, file, Serialize(keys_, volatileKeys), mode) != ERROR_SUCCESS) {
      Report(damage + "; what comes before it was read; it cannot be repaired: " + lastProblem);
      return;
    }
    blocked_[volatileKeys] = false;
    Report(damage + "; the damaged file has been set aside as " + aside +
           "; the settings before the damage were kept");
  }

  // Each damage is told once, however many sessions of one call meet it.
  void Report(const std::string& text) {
    Trace("registry: " + text);
    if (std::find(damageReports.begin(), damageReports.end(), text) == damageReports.end()) {
      damageReports.push_back(text);
    }
  }

  HiveLocation location_;
  bool machine_ = false;
  bool writable_ = false;
  bool damaged_ = false;              // a hive could not be read whole
  bool blocked_[2] = {false, false};  // persistent, volatile: not to be overwritten
  int lockFd_ = -1;
  KeyMap keys_;
};

// ---- Handles
// -------------------------------------------------------------------------------------

std::mutex handleMutex;
std::set<HKEY>& OpenHandles() {
  static std::set<HKEY> handles;
  return handles;
}

bool IsValid(HKEY key) {
  if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) return true;
  std::lock_guard lock(handleMutex);
  return OpenHandles().count(key) != 0;
}

HKEY NewHandle(RegistryRoot root, std::string path, std::uint32_t access) {
  HKEY key = new RegistryKey{root, std::move(path), access};
  std::lock_guard lock(handleMutex);
  OpenHandles().insert(key);
  return key;
}

bool IsPredefined(HKEY key) { return key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE; }

// Resolves subKey below key into the full path's components.
RegStatus FullPath(HKEY key, const char* subKey, std::vector<std::string>* components) {
  std::vector<std::string> parent;
  if (!SplitPath(key->path, &parent)) return ERROR_INVALID_PARAMETER;
  std::vector<std::string> below;
  if (!SplitPath(subKey ? std::string_view(subKey) : std::string_view(), &below)) {
    return ERROR_INVALID_PARAMETER;
  }
  parent.insert(parent.end(), below.begin(), below.end());
  if (parent.size() > kMaxDepth) return ERROR_INVALID_PARAMETER;
  *components = std::move(parent);
  return ERROR_SUCCESS;
}

WineHive WineHiveOf(RegistryRoot root) {
  return root == RegistryRoot::Machine ? WineHive::Machine : WineHive::User;
}

bool IsStringType(std::uint32_t type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

}  // namespace

// ---- The Reg* functions ------------------------------------------------------------------------

RegStatus RegCreateKeyEx(HKEY key, const char* subKey, std::uint32_t /*reserved*/,
                         const char* /*className*/, std::uint32_t options, std::uint32_t samDesired,
                         const void* /*security*/, HKEY* result, std::uint32_t* disposition) {
  lastProblem.clear();
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (!IsValid(key)) return ERROR_INVALID_HANDLE;
  std::vector<std::string> components;
  if (RegStatus status = FullPath(key, subKey, &components); status != ERROR_SUCCESS) {
    return status;
  }
  std::string path = JoinPath(components, components.size());
  std::string folded = Fold(path);

  // An existing key opens as it is, even in a read-only hive.
  {
    Session reader;
    if (RegStatus status = reader.Open(key->root, Access::Read); status != ERROR_SUCCESS) {
      return status;
    }
    auto it = reader.keys().find(folded);
    if (it != reader.keys().end()) {
      if ((samDesired & kWriteRights) && PrepareForWriting(reader.location()) != ERROR_SUCCESS) {
        return ERROR_ACCESS_DENIED;
      }
      *result = NewHandle(key->root, it->second.path, samDesired);
      if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
      return ERROR_SUCCESS;
    }
  }

  if (!IsPredefined(key) && !(key->access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
  Session session;
  if (RegStatus status = session.Open(key->root, Access::Write); status != ERROR_SUCCESS) {
    return status;
  }
  KeyMap& keys = session.keys();
  if (keys.count(Fold(key->path)) == 0) return ERROR_KEY_DELETED;
  bool makeVolatile = options & REG_OPTION_VOLATILE;
  bool persistentChanged = false;
  bool volatileChanged = false;
  bool created = false;
  bool parentVolatile = false;
  std::string keptPath;
  for (std::size_t depth = 1; depth <= components.size(); ++depth) {
    std::string partial = JoinPath(components, depth);
    auto it = keys.find(Fold(partial));
    if (it != keys.end()) {
      parentVolatile = it->second.isVolatile;
      keptPath = it->second.path;
      continue;
    }
    if (parentVolatile && !makeVolatile) return ERROR_CHILD_MUST_BE_VOLATILE;
    // Spell the new key below its parent as the parent is spelled already.
    std::string spelled =
        keptPath.empty() ? components[depth - 1] : keptPath + "\\" + components[depth - 1];
    Key& added = keys[Fold(partial)];
    added.path = spelled;
    added.isVolatile = makeVolatile;
    (makeVolatile ? volatileChanged : persistentChanged) = true;
    parentVolatile = makeVolatile;
    keptPath = spelled;
    created = true;
  }
  if (RegStatus status = session.Commit(persistentChanged, volatileChanged);
      status != ERROR_SUCCESS) {
    return status;
  }
  *result = NewHandle(key->root, keptPath, samDesired);
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

RegStatus RegOpenKeyEx(HKEY key, const char* subKey, std::uint32_t /*options*/,
                       std::uint32_t samDesired, HKEY* result) {
  lastProblem.clear();
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (!IsValid(key)) return ERROR_INVALID_HANDLE;
  std::vector<std::string> components;
  if (RegStatus status = FullPath(key, subKey, &components); status != ERROR_SUCCESS) {
    return status;
  }
  Session reader;
  if (RegStatus status = reader.Open(key->root, Access::Read); status != ERROR_SUCCESS) {
    return status;
  }
  std::string path = JoinPath(components, components.size());
  auto it = reader.keys().find(Fold(path));
  if (it == reader.keys().end()) {
    // A key that only a Wine prefix holds opens for reading (see QueryValue).
    if ((samDesired & kWriteRights) || !WineKeyExists(WineHiveOf(key->root), path)) {
      return ERROR_FILE_NOT_FOUND;
    }
    *result = NewHandle(key->root, path, samDesired);
    return ERROR_SUCCESS;
  }
  if ((samDesired & kWriteRights) && PrepareForWriting(reader.location()) != ERROR_SUCCESS) {
    return ERROR_ACCESS_DENIED;
  }
  *result = NewHandle(key->root, it->second.path, samDesired);
  return ERROR_SUCCESS;
}

RegStatus RegQueryValueEx(HKEY key, const char* valueName, std::uint32_t* /*reserved*/,
                          std::uint32_t* type, std::uint8_t* data, std::uint32_t* dataSize) {
  lastProblem.clear();
  if (!IsValid(key)) return ERROR_INVALID_HANDLE;
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  if (!IsPredefined(key) && !(key->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  Session session;
  if (RegStatus status = session.Open(key->root, Access::Read); status != ERROR_SUCCESS) {
    return status;
  }
  auto it = session.keys().find(Fold(key->path));
  const Value* value =
      it == session.keys().end() ? nullptr : it->second.FindValue(valueName ? valueName : "");
  Value fromWine;
  if (!value) {
    // What our store lacks may come from a Wine prefix, read-only.
    WineLookup found = WineQueryValue(WineHiveOf(key->root), key->path, valueName ? valueName : "",
                                      &fromWine.type, &fromWine.data);
    if (found != WineLookup::Found) {
      bool gone = it == session.keys().end() && found == WineLookup::NoKey;
      return gone ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
    }
    value = &fromWine;
  }
  std::string stored = value->data;
  if (IsStringType(value->type) && (stored.empty() || stored.back() != '\0')) stored += '\0';
  if (type) *type = value->type;
  if (!dataSize) return ERROR_SUCCESS;
  std::uint32_t needed = static_cast<std::uint32_t>(stored.size());
  if (data && *dataSize < needed) {
    *dataSize = needed;
    return ERROR_MORE_DATA;
  }
  if (data && needed) std::memcpy(data, stored.data(), needed);
  *dataSize = needed;
  return ERROR_SUCCESS;
}

RegStatus RegSetValueEx(HKEY key, const char* valueName, std::uint32_t /*reserved*/,
                        std::uint32_t type, const std::uint8_t* data, std::uint32_t dataSize) {
  lastProblem.clear();
  if (!IsValid(key)) return ERROR_INVALID_HANDLE;
  if ((dataSize && !data) || dataSize > kMaxValueBytes) return ERROR_INVALID_PARAMETER;
  std::string name = valueName ? valueName : "";
  if (name.size() > kMaxValueNameBytes) return ERROR_INVALID_PARAMETER;
  if (!IsPredefined(key) && !(key->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  Session session;
  if (RegStatus status = session.Open(key->root, Access::Write); status != ERROR_SUCCESS) {
    return status;
  }
  auto it = session.keys().find(Fold(key->path));
  if (it == session.keys().end()) return ERROR_KEY_DELETED;
  Key& target = it->second;
  Value* value = target.FindValue(name);
  if (!value) {
    target.values.push_back(Value{name, type, {}});
    value = &target.values.back();
  }
  value->type = type;
  value->data.clear();
  if (dataSize) value->data.assign(reinterpret_cast<const char*>(data), dataSize);
  return session.Commit(!target.isVolatile, target.isVolatile);
}

RegStatus RegCloseKey(HKEY key) {
  if (IsPredefined(key)) return ERROR_SUCCESS;
  {
    std::lock_guard lock(handleMutex);
    if (OpenHandles().erase(key) == 0) return ERROR_INVALID_HANDLE;
  }
  delete key;
  return ERROR_SUCCESS;
}

std::string RegGetLastProblem() { return lastProblem; }

std::vector<std::string> RegTakeDamageReports() {
  std::vector<std::string> reports;
  reports.swap(damageReports);
  return reports;
}

}  // namespace platform
