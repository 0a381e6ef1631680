#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/debug_trace.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;

// "Software\Tovik\そらねそらね" in Shift-JIS, as the launcher writes it.
constexpr char kUserKey[] = "Software\\Tovik\\\x82\xBB\x82\xE7\x82\xCB\x82\xBB\x82\xE7\x82\xCB";

// Points the store at a fresh folder for one test.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/registry_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("ESL_REGISTRY_ROOT", root_.c_str(), 1);
    setenv("ESL_RUNTIME_DIR", (root_ + "/runtime").c_str(), 1);
  }
  void TearDown() override {
    SetTraceSink(nullptr);
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::owner_all);
    }
    fs::remove_all(root_);
    unsetenv("ESL_REGISTRY_ROOT");
    unsetenv("ESL_RUNTIME_DIR");
  }

  // Creates the key (volatile or not) and sets a string value on it.
  static void SetString(HKEY root, const char* path, const char* name, const std::string& text,
                        std::uint32_t options = REG_OPTION_NON_VOLATILE) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(root, path, 0, "", options, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const std::uint8_t*>(text.data()),
                            static_cast<std::uint32_t>(text.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  static RegStatus ReadString(HKEY root, const char* path, const char* name, std::string* text) {
    HKEY key = nullptr;
    RegStatus status = RegOpenKeyEx(root, path, 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS) return status;
    char buffer[128] = {};
    std::uint32_t size = sizeof buffer;
    status = RegQueryValueEx(key, name, nullptr, nullptr, reinterpret_cast<std::uint8_t*>(buffer),
                             &size);
    RegCloseKey(key);
    if (status == ERROR_SUCCESS) *text = buffer;
    return status;
  }

  std::string root_;
};

TEST_F(RegistryTest, CreateSetCloseOpenQuery) {
  HKEY key = nullptr;
  std::uint32_t disposition = 0;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kUserKey, 0, "", REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                           nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  const char folder[] = "/home/player/game";
  ASSERT_EQ(RegSetValueEx(key, "StartPath", 0, REG_SZ, reinterpret_cast<const std::uint8_t*>(folder),
                          std::strlen(folder)),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE) << "a second close must be harmless";

  // Other spelling of the ASCII letters, another handle: the same key and value.
  HKEY reopened = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER,
                         "SOFTWARE\\tovik\\\x82\xBB\x82\xE7\x82\xCB\x82\xBB\x82\xE7\x82\xCB", 0,
                         KEY_READ, &reopened),
            ERROR_SUCCESS);
  std::uint8_t buffer[128];
  std::memset(buffer, 0xAA, sizeof buffer);
  std::uint32_t size = sizeof buffer;
  std::uint32_t type = 0;
  ASSERT_EQ(RegQueryValueEx(reopened, "startpath", nullptr, &type, buffer, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, std::strlen(folder) + 1) << "the stored bytes lack the zero; the query adds it";
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), folder);
  EXPECT_EQ(RegQueryValueEx(reopened, "Missing", nullptr, nullptr, buffer, &size),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegSetValueEx(reopened, "x", 0, REG_SZ, buffer, 1), ERROR_ACCESS_DENIED)
      << "a handle opened for reading cannot write";
  RegCloseKey(reopened);

  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kUserKey, 0, "", REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                           nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);

  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Other", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\\\Tovik", 0, KEY_READ, &key),
            ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, QuerySizesAndMoreData) {
  const std::string fits(127, 'a');
  const std::string tooLong(128, 'b');
  const std::uint8_t binary[] = {0, 1, 0, 2};
  const std::uint32_t dword = 0x12345678;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Sizes", 0, "", 0, KEY_ALL_ACCESS, nullptr, &key,
                           nullptr),
            ERROR_SUCCESS);
  auto set = [&](const char* name, std::uint32_t type, const void* data, std::size_t size) {
    ASSERT_EQ(RegSetValueEx(key, name, 0, type, static_cast<const std::uint8_t*>(data),
                            static_cast<std::uint32_t>(size)),
              ERROR_SUCCESS);
  };
  set("fits", REG_SZ, fits.data(), fits.size());
  set("tooLong", REG_SZ, tooLong.data(), tooLong.size());
  set("terminated", REG_SZ, "abc", 4);
  set("empty", REG_SZ, nullptr, 0);
  set("binary", REG_BINARY, binary, sizeof binary);
  set("dword", REG_DWORD, &dword, sizeof dword);

  struct Row {
    const char* name;
    std::uint32_t bufferSize;
    RegStatus status;
    std::uint32_t reportedSize;
  };
  const Row rows[] = {
      {"fits", 128, ERROR_SUCCESS, 128},        {"tooLong", 128, ERROR_MORE_DATA, 129},
      {"terminated", 4, ERROR_SUCCESS, 4},      {"terminated", 3, ERROR_MORE_DATA, 4},
      {"empty", 1, ERROR_SUCCESS, 1},           {"binary", 4, ERROR_SUCCESS, 4},
      {"binary", 3, ERROR_MORE_DATA, 4},        {"dword", 4, ERROR_SUCCESS, 4},
  };
  for (const Row& row : rows) {
    std::vector<std::uint8_t> buffer(256, 0xEE);
    std::uint32_t size = row.bufferSize;
    EXPECT_EQ(RegQueryValueEx(key, row.name, nullptr, nullptr, buffer.data(), &size), row.status)
        << row.name << " into " << row.bufferSize;
    EXPECT_EQ(size, row.reportedSize) << row.name << " into " << row.bufferSize;
    if (row.status == ERROR_MORE_DATA) {
      EXPECT_EQ(buffer[0], 0xEE) << row.name << ": nothing may be written on ERROR_MORE_DATA";
    }
    std::uint32_t sizeOnly = 0;
    EXPECT_EQ(RegQueryValueEx(key, row.name, nullptr, nullptr, nullptr, &sizeOnly), ERROR_SUCCESS);
    EXPECT_EQ(sizeOnly, row.reportedSize) << row.name;
  }
  std::uint8_t bytes[4];
  std::uint32_t size = sizeof bytes;
  ASSERT_EQ(RegQueryValueEx(key, "binary", nullptr, nullptr, bytes, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::memcmp(bytes, binary, sizeof binary), 0);
  RegCloseKey(key);
}

TEST_F(RegistryTest, DoubleByteNamesFoldOnlyAsciiLetters) {
  // "ア" is 83 41 and "ヂ" is 83 61: they differ only by an ASCII case bit in the trail byte.
  // "ソ" is 83 5C: its trail byte is '\', which must not split the name.
  SetString(HKEY_CURRENT_USER, "Games\\\x83\x41", "v", "katakana a");
  SetString(HKEY_CURRENT_USER, "Games\\\x83\x5C\\Inner", "v", "katakana so");
  std::string text;
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "GAMES\\\x83\x41", "V", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, "katakana a");
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "Games\\\x83\x61", "v", &text), ERROR_FILE_NOT_FOUND);

  HKEY so = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Games\\\x83\x5C", 0, KEY_READ, &so), ERROR_SUCCESS);
  EXPECT_EQ(ReadString(so, "inner", "v", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, "katakana so");
  RegCloseKey(so);
}

TEST_F(RegistryTest, VolatileKeysVanishWithTheRuntimeFolder) {
  SetString(HKEY_CURRENT_USER, "Kept", "v", "persistent");
  SetString(HKEY_CURRENT_USER, "Kept\\Session", "v", "volatile child", REG_OPTION_VOLATILE);
  SetString(HKEY_CURRENT_USER, "Gone", "v", "volatile", REG_OPTION_VOLATILE);

  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Gone\\Lasting", 0, "", REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_CHILD_MUST_BE_VOLATILE);

  fs::remove_all(root_ + "/volatile");  // what a restart does to the runtime folder
  std::string text;
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "Kept", "v", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, "persistent");
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "Kept\\Session", "v", &text), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "Gone", "v", &text), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, MachineHiveIsReadOnlyUnlessItsFolderIsWritable) {
  const char* machineKey = "SOFTWARE\\tovik\\Title";
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, machineKey, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, machineKey, 0, "", 0, KEY_ALL_ACCESS, nullptr, &key,
                           nullptr),
            ERROR_ACCESS_DENIED)
      << "the machine folder is never created by us";

  // An installer with write access fills it; then the folder becomes read-only.
  const std::string machine = root_ + "/machine";
  ASSERT_TRUE(fs::create_directory(machine));
  SetString(HKEY_LOCAL_MACHINE, machineKey, "INSTALLDIR", "/opt/game");
  ASSERT_EQ(chmod(machine.c_str(), 0555), 0);

  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, machineKey, 0, KEY_ALL_ACCESS, &key),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", 0, "", 0, KEY_READ, nullptr, &key,
                           nullptr),
            ERROR_ACCESS_DENIED);
  std::string text;
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, machineKey, "INSTALLDIR", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, "/opt/game");
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, machineKey, 0, "", 0, KEY_READ, nullptr, &key,
                           nullptr),
            ERROR_SUCCESS)
      << "creating an existing key for reading only opens it";
  RegCloseKey(key);
}

TEST_F(RegistryTest, DamagedHiveFilesAreSetAsideNotTrusted) {
  struct Row {
    const char* name;
    std::string contents;
  };
  const Row rows[] = {
      {"garbage", std::string("\x00\xFF\x13garbage", 10)},
      {"empty file", ""},
      {"no end line", "esl-registry 1\nkey :A\n"},
      {"cut inside a line", "esl-registry 1\nkey :A\nvalue :v 1 :61"},
      {"odd hex digits", "esl-registry 1\nkey :A\nvalue :v 1 :616\nend\n"},
      {"bad escape", "esl-registry 1\nkey :A%4\nend\n"},
      {"value before any key", "esl-registry 1\nvalue :v 1 :61\nend\n"},
      {"empty path component", "esl-registry 1\nkey :A\\\\B\nend\n"},
      {"duplicate key", "esl-registry 1\nkey :A\nkey :a\nend\n"},
      {"type out of range", "esl-registry 1\nkey :A\nvalue :v 4294967296 :\nend\n"},
      {"lines after end", "esl-registry 1\nend\nkey :A\n"},
  };
  const std::string user = root_ + "/user";
  ASSERT_TRUE(fs::create_directory(user));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& entry : fs::directory_iterator(user)) fs::remove(entry.path());
    std::ofstream(user + "/registry.hive", std::ios::binary) << row.contents;
    std::string traced;
    SetTraceSink([&traced](const char* line) { traced += line; });
    HKEY key = nullptr;
    // A writer (holding the lock) sets the file aside and starts afresh.
    SetString(HKEY_CURRENT_USER, "B", "v", "fresh");
    SetTraceSink(nullptr);
    EXPECT_NE(traced.find("has been set aside"), std::string::npos) << traced;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "A", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    std::string text;
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "B", "v", &text), ERROR_SUCCESS);
    int asideCount = 0;
    for (const auto& entry : fs::directory_iterator(user)) {
      if (entry.path().filename().string().find("registry.hive.corrupt-") == 0) {
        ++asideCount;
        std::ifstream aside(entry.path(), std::ios::binary);
        std::stringstream kept;
        kept << aside.rdbuf();
        EXPECT_EQ(kept.str(), row.contents) << "the damaged file is kept as it was";
      }
    }
    EXPECT_EQ(asideCount, 1);
  }
}

TEST_F(RegistryTest, NewerFormatIsLeftAlone) {
  const std::string user = root_ + "/user";
  ASSERT_TRUE(fs::create_directory(user));
  const std::string newer = "esl-registry 2\nsomething new\nend\n";
  std::ofstream(user + "/registry.hive", std::ios::binary) << newer;
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "A", 0, "", 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_ACCESS_DENIED);
  std::ifstream file(user + "/registry.hive", std::ios::binary);
  std::stringstream kept;
  kept << file.rdbuf();
  EXPECT_EQ(kept.str(), newer);
}

TEST_F(RegistryTest, TwoWriterProcessesLoseNothing) {
  constexpr int kValuesPerWriter = 40;
  SetString(HKEY_CURRENT_USER, "Shared", "seed", "x");
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = fork();
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      HKEY key = nullptr;
      if (RegOpenKeyEx(HKEY_CURRENT_USER, "Shared", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        _exit(1);
      }
      for (int i = 0; i < kValuesPerWriter; ++i) {
        std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
        if (RegSetValueEx(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const std::uint8_t*>(&i),
                          4) != ERROR_SUCCESS) {
          _exit(2);
        }
      }
      _exit(0);
    }
  }
  for (pid_t writer : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Shared", 0, KEY_READ, &key), ERROR_SUCCESS);
  int missing = 0;
  for (int w = 0; w < 2; ++w) {
    for (int i = 0; i < kValuesPerWriter; ++i) {
      std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
      std::uint32_t size = 0;
      if (RegQueryValueEx(key, name.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) {
        ++missing;
      }
    }
  }
  EXPECT_EQ(missing, 0);
  RegCloseKey(key);
}

}  // namespace
