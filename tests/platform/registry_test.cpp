/*
 * Exercises the platform registry through its Win32-style calls, with each test given a fresh
 * temporary folder as the store root. Tests create, set, open and query keys, then check both the
 * returned status codes and the hive files left on disk. They cover basic round trips and buffer
 * sizing, case folding of ASCII letters only, volatile keys, a read-only machine hive, recovery
 * from damaged or oversized hives, and two forked writers sharing one hive. Damage is observed
 * through RegTakeDamageReports and through a sink installed with SetTraceSink.
 */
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
  // mkdtemp fills in the XXXXXX in place, so pattern names the created folder afterwards; both
  // variables are set before any registry call of the test.
  void SetUp() override {
    char pattern[] = "/tmp/registry_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("ESL_REGISTRY_ROOT", root_.c_str(), 1);
    setenv("ESL_RUNTIME_DIR", (root_ + "/runtime").c_str(), 1);
  }
  void TearDown() override {
    // The sink is cleared first so that a lambda capturing a test's local string can never be
    // called after that test has returned.
    SetTraceSink(nullptr);
    // Tests chmod some folders to 0555; owner rights are restored on every folder so that
    // remove_all can delete their contents.
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::owner_all);
    }
    fs::remove_all(root_);
    // Unsetting the variables keeps later tests in the same process from inheriting this fixture's
    // root.
    unsetenv("ESL_REGISTRY_ROOT");
    unsetenv("ESL_RUNTIME_DIR");
  }

  // Creates the key (volatile or not) and sets a string value on it.
  static void SetString(HKEY root, const char* path, const char* name, const std::string& text,
                        std::uint32_t options = REG_OPTION_NON_VOLATILE) {
    // ASSERT_EQ in a void helper returns from the helper only, so a test goes on after a failed
    // create.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(root, path, 0, "", options, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // text.size() leaves out the terminating zero, so the stored bytes carry none.
    EXPECT_EQ(
        RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const std::uint8_t*>(text.data()),
                      static_cast<std::uint32_t>(text.size())),
        ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // Returns the first failing status, from either the open or the query, and leaves text untouched
  // on failure; on success, text is copied from the buffer up to its first zero.
  static RegStatus ReadString(HKEY root, const char* path, const char* name, std::string* text) {
    HKEY key = nullptr;
    RegStatus status = RegOpenKeyEx(root, path, 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS) return status;
    // The zero fill ends any value shorter than 128 bytes, even one stored without its own
    // terminator.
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

// Round trip through a volatile key: create, set, close twice, reopen under a different ASCII case
// spelling, query, then recreate.
TEST_F(RegistryTest, CreateSetCloseOpenQuery) {
  HKEY key = nullptr;
  std::uint32_t disposition = 0;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kUserKey, 0, "", REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                           nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  const char folder[] = "/home/player/game";
  // strlen gives 17 for this path, so 17 bytes are stored with no zero.
  ASSERT_EQ(RegSetValueEx(key, "StartPath", 0, REG_SZ,
                          reinterpret_cast<const std::uint8_t*>(folder), std::strlen(folder)),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // After the first close the handle is no longer valid, so the second close reports
  // ERROR_INVALID_HANDLE instead of closing anything.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE) << "a second close must be harmless";

  // Other spelling of the ASCII letters, another handle: the same key and value.
  HKEY reopened = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER,
                         "SOFTWARE\\tovik\\\x82\xBB\x82\xE7\x82\xCB\x82\xBB\x82\xE7\x82\xCB", 0,
                         KEY_READ, &reopened),
            ERROR_SUCCESS);
  std::uint8_t buffer[128];
  // The 0xAA fill means a leftover zero cannot end the string: EXPECT_STREQ only passes if the
  // query itself wrote the terminator at offset 17.
  std::memset(buffer, 0xAA, sizeof buffer);
  std::uint32_t size = sizeof buffer;
  std::uint32_t type = 0;
  // Value names fold ASCII case as key paths do, so "startpath" finds "StartPath".
  ASSERT_EQ(RegQueryValueEx(reopened, "startpath", nullptr, &type, buffer, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, std::strlen(folder) + 1) << "the stored bytes lack the zero; the query adds it";
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), folder);
  EXPECT_EQ(RegQueryValueEx(reopened, "Missing", nullptr, nullptr, buffer, &size),
            ERROR_FILE_NOT_FOUND);
  // A handle opened with KEY_READ is refused a write with ERROR_ACCESS_DENIED.
  EXPECT_EQ(RegSetValueEx(reopened, "x", 0, REG_SZ, buffer, 1), ERROR_ACCESS_DENIED)
      << "a handle opened for reading cannot write";
  RegCloseKey(reopened);

  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kUserKey, 0, "", REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                           nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);

  // A path never created gives ERROR_FILE_NOT_FOUND. The doubled backslash makes an empty path
  // component, which is rejected as a bad parameter instead.
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Other", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\\\Tovik", 0, KEY_READ, &key),
            ERROR_INVALID_PARAMETER);
}

// Checks the size reported by each query against the buffer size given, with and without a data
// buffer.
TEST_F(RegistryTest, QuerySizesAndMoreData) {
  const std::string fits(127, 'a');
  const std::string tooLong(128, 'b');
  const std::uint8_t binary[] = {0, 1, 0, 2};
  const std::uint32_t dword = 0x12345678;
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyEx(HKEY_CURRENT_USER, "Sizes", 0, "", 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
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
  // Worked sizes: "fits" is 127 bytes plus the added zero, 128, which exactly fills a 128-byte
  // buffer. "tooLong" needs 129 bytes, so the query fails and reports 129. "terminated" already
  // ends in a zero and gets no second one, so it reports 4. "empty" reports only the added zero,
  // 1. Binary and DWORD values come back at their stored size.
  const Row rows[] = {
      {"fits", 128, ERROR_SUCCESS, 128},   {"tooLong", 128, ERROR_MORE_DATA, 129},
      {"terminated", 4, ERROR_SUCCESS, 4}, {"terminated", 3, ERROR_MORE_DATA, 4},
      {"empty", 1, ERROR_SUCCESS, 1},      {"binary", 4, ERROR_SUCCESS, 4},
      {"binary", 3, ERROR_MORE_DATA, 4},   {"dword", 4, ERROR_SUCCESS, 4},
  };
  for (const Row& row : rows) {
    // The buffer is larger than any bufferSize in the table so that an overrun stays inside the
    // vector; 0xEE marks bytes that were not touched.
    std::vector<std::uint8_t> buffer(256, 0xEE);
    std::uint32_t size = row.bufferSize;
    EXPECT_EQ(RegQueryValueEx(key, row.name, nullptr, nullptr, buffer.data(), &size), row.status)
        << row.name << " into " << row.bufferSize;
    EXPECT_EQ(size, row.reportedSize) << row.name << " into " << row.bufferSize;
    if (row.status == ERROR_MORE_DATA) {
      EXPECT_EQ(buffer[0], 0xEE) << row.name << ": nothing may be written on ERROR_MORE_DATA";
    }
    // With a null data pointer the query only reports the size, and it succeeds even where a real
    // buffer was too small.
    std::uint32_t sizeOnly = 0;
    EXPECT_EQ(RegQueryValueEx(key, row.name, nullptr, nullptr, nullptr, &sizeOnly), ERROR_SUCCESS);
    EXPECT_EQ(sizeOnly, row.reportedSize) << row.name;
  }
  // Embedded zeros in REG_BINARY data survive byte for byte.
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
  // Both the single-byte letters of the path and the value name fold case: GAMES matches Games,
  // and V matches v.
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "GAMES\\\x83\x41", "V", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, "katakana a");
  // Flipping the case bit of a trail byte names a different key, one that was never made.
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "Games\\\x83\x61", "v", &text), ERROR_FILE_NOT_FOUND);

  HKEY so = nullptr;
  // The parent opens alone, which shows that the 5C trail byte stayed inside one component instead
  // of ending it.
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Games\\\x83\x5C", 0, KEY_READ, &so), ERROR_SUCCESS);
  // A relative open from the handle still folds the case of "inner".
  EXPECT_EQ(ReadString(so, "inner", "v", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, "katakana so");
  RegCloseKey(so);
}

TEST_F(RegistryTest, VolatileKeysVanishWithTheRuntimeFolder) {
  SetString(HKEY_CURRENT_USER, "Kept", "v", "persistent");
  SetString(HKEY_CURRENT_USER, "Kept\\Session", "v", "volatile child", REG_OPTION_VOLATILE);
  SetString(HKEY_CURRENT_USER, "Gone", "v", "volatile", REG_OPTION_VOLATILE);

  HKEY key = nullptr;
  // A persistent child under a volatile parent is refused with ERROR_CHILD_MUST_BE_VOLATILE, and
  // no key is made.
  EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Gone\\Lasting", 0, "", REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_CHILD_MUST_BE_VOLATILE);

  fs::remove_all(root_ + "/volatile");  // what a restart does to the runtime folder
  std::string text;
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "Kept", "v", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, "persistent");
  // The volatile child disappears while its persistent parent and the parent's value stay.
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "Kept\\Session", "v", &text), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "Gone", "v", &text), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, MachineHiveIsReadOnlyUnlessItsFolderIsWritable) {
  const char* machineKey = "SOFTWARE\\tovik\\Title";
  HKEY key = nullptr;
  // Nothing has been written to the machine hive yet, so the key is not found.
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, machineKey, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);

  // Below ESL_REGISTRY_ROOT an installer fills it (its folder made on the way); then the folder
  // becomes read-only.
  const std::string machine = root_ + "/machine";
  // This first write creates root_/machine while it can still be written.
  SetString(HKEY_LOCAL_MACHINE, machineKey, "INSTALLDIR", "/opt/game");
  ASSERT_TRUE(fs::is_directory(machine));
  // Mode 0555 keeps read and search rights but removes write rights for everyone.
  ASSERT_EQ(chmod(machine.c_str(), 0555), 0);

  // Asking for KEY_ALL_ACCESS on an existing key fails once the folder cannot be written. A new
  // key is refused even with only KEY_READ asked, since creating it means writing.
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, machineKey, 0, KEY_ALL_ACCESS, &key),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", 0, "", 0, KEY_READ, nullptr, &key,
                           nullptr),
            ERROR_ACCESS_DENIED);
  std::string text;
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, machineKey, "INSTALLDIR", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, "/opt/game");
  ASSERT_EQ(
      RegCreateKeyEx(HKEY_LOCAL_MACHINE, machineKey, 0, "", 0, KEY_READ, nullptr, &key, nullptr),
      ERROR_SUCCESS)
      << "creating an existing key for reading only opens it";
  RegCloseKey(key);
}

// Each row plants a hive, which is first met either by a reader or by a writer. The test expects
// exactly one report naming the damaged line, the same text in the trace, the damaged file set
// aside byte for byte, key A only where keptA, and a repaired hive that reads without new reports.
TEST_F(RegistryTest, DamagedHivesKeepWhatCameBeforeTheDamage) {
  struct Row {
    const char* name;
    std::string contents;
    bool keptA;  // key A with value v = "a" came before the damage
    int line;
  };
  const Row rows[] = {
      {"garbage", std::string("\x00\xFF\x13garbage", 10), false, 1},
      {"empty file", "", false, 1},
      {"no end line", "esl-registry 1\nkey :A\nvalue :v 1 :61\n", true, 4},
      {"cut inside a line", "esl-registry 1\nkey :A\nvalue :v 1 :61\nvalue :w 1 :62", true, 4},
      {"odd hex digits", "esl-registry 1\nkey :A\nvalue :v 1 :61\nvalue :w 1 :616\nend\n", true, 4},
      {"bad escape", "esl-registry 1\nkey :A%4\nend\n", false, 2},
      {"value before any key", "esl-registry 1\nvalue :v 1 :61\nend\n", false, 2},
      {"empty path component", "esl-registry 1\nkey :A\\\\B\nend\n", false, 2},
      {"duplicate key", "esl-registry 1\nkey :A\nvalue :v 1 :61\nkey :a\nend\n", true, 4},
      {"stray line", "esl-registry 1\nkey :A\nvalue :v 1 :61\n???\nkey :C\nend\n", true, 4},
      {"lines after end", "esl-registry 1\nkey :A\nvalue :v 1 :61\nend\nkey :C\n", true, 5},
  };
  const std::string user = root_ + "/user";
  ASSERT_TRUE(fs::create_directory(user));
  // Both passes run every row: a reader must repair the hive just as a writer does. The writer's
  // key B is not checked.
  for (const bool writer : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (writer ? ", met by a writer" : ", met by a reader"));
      // Clearing the folder removes set-aside files from the earlier rows, so each row counts only
      // its own copy.
      for (const auto& entry : fs::directory_iterator(user)) fs::remove(entry.path());
      std::ofstream(user + "/registry.hive", std::ios::binary) << row.contents;
      std::string traced;
      // The lambda holds traced by reference; the sink is reset below while traced is still alive.
      SetTraceSink([&traced](const char* line) { traced += line; });
      std::string text;
      if (writer) {
        SetString(HKEY_CURRENT_USER, "B", "v", "fresh");
      } else {
        EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "A", "v", &text),
                  row.keptA ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
      }
      SetTraceSink(nullptr);
      // The report check expects exactly one entry. The check at the end of the row expects none,
      // so taking the reports empties them, and reading the repaired hive again reports nothing
      // new.
      const std::vector<std::string> reports = RegTakeDamageReports();
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_NE(reports[0].find("registry.hive is damaged at line " + std::to_string(row.line) +
                                "; the damaged file has been set aside as " + user +
                                "/registry.hive.corrupt-"),
                std::string::npos)
          << reports[0];
      EXPECT_NE(traced.find(reports[0]), std::string::npos) << traced;

      // The repaired hive holds what came before the damage, and reads whole.
      EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "A", "v", &text),
                row.keptA ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
      if (row.keptA) {
        EXPECT_EQ(text, "a");
      }
      // Every row's key C lies at or after the damage, so it must never survive.
      EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "C", "v", &text), ERROR_FILE_NOT_FOUND);
      EXPECT_TRUE(RegTakeDamageReports().empty());
      int asideCount = 0;
      for (const auto& entry : fs::directory_iterator(user)) {
        // The name only has to start with the prefix; whatever follows it is not checked.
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
}

TEST_F(RegistryTest, DamagedReadOnlyHiveIsReadUpToTheDamage) {
  const std::string machine = root_ + "/machine";
  ASSERT_TRUE(fs::create_directory(machine));
  const std::string damaged = "esl-registry 1\nkey :SOFTWARE\\T\nvalue :v 1 :61\nbroken\n";
  std::ofstream(machine + "/registry.hive", std::ios::binary) << damaged;
  ASSERT_EQ(chmod(machine.c_str(), 0555), 0);
  std::string text;
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", "v", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, "a");
  const std::vector<std::string> reports = RegTakeDamageReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("is damaged at line 4; what comes before it was read"),
            std::string::npos)
      << reports[0];
  // Only registry.hive remains in the folder, so no set-aside copy was made.
  EXPECT_EQ(std::distance(fs::directory_iterator(machine), fs::directory_iterator()), 1)
      << "nothing is written beside a read-only hive";
}

TEST_F(RegistryTest, AWriteThatWouldOutgrowTheHiveChangesNothing) {
  // Values are stored as hex: seven of 1 MiB fill 14 MiB of the 16 MiB a hive may hold.
  const std::string user = root_ + "/user";
  ASSERT_TRUE(fs::create_directory(user));
  std::string hive = "esl-registry 1\nkey :Big\n";
  for (int i = 0; i < 7; ++i) {
    // 2 << 20 is 2,097,152 hex digits, which decode to 1,048,576 bytes, the same size as big.
    hive += "value :v" + std::to_string(i) + " 3 :" + std::string(2 << 20, '7') + "\n";
  }
  hive += "end\n";
  std::ofstream(user + "/registry.hive", std::ios::binary) << hive;

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Big", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  const std::string big(1 << 20, 'x');
  auto set = [&](const char* name, std::size_t bytes) {
    return RegSetValueEx(key, name, 0, REG_BINARY,
                         reinterpret_cast<const std::uint8_t*>(big.data()),
                         static_cast<std::uint32_t>(bytes));
  };
  // The seven values take 14,680,064 hex digits plus their line text; another 2,097,152 digits
  // would pass 16,777,216 bytes. The set therefore fails, and RegGetLastProblem carries the
  // reason.
  EXPECT_EQ(set("v7", big.size()), ERROR_NO_SYSTEM_RESOURCES);
  EXPECT_NE(RegGetLastProblem().find("registry.hive: would grow past 16 MiB"), std::string::npos)
      << RegGetLastProblem();
  std::ifstream file(user + "/registry.hive", std::ios::binary);
  std::stringstream kept;
  kept << file.rdbuf();
  // operator== is compared inside EXPECT_TRUE so that a failure does not print two strings of
  // about 14 MiB.
  EXPECT_TRUE(kept.str() == hive) << "the hive changed";

  // 1000 bytes add about 2000 hex digits, which still fits under the limit.
  EXPECT_EQ(set("small", 1000), ERROR_SUCCESS) << "what still fits is written";
  std::uint32_t size = 0;
  EXPECT_EQ(RegQueryValueEx(key, "v6", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, big.size());
  // A refused write must not leave the hive looking damaged.
  EXPECT_TRUE(RegTakeDamageReports().empty()) << "the hive still reads whole";
  RegCloseKey(key);
}

// Software under HKEY_CURRENT_USER stays persistent, whether a volatile key was created below it
// first or an old volatile hive lists it.
TEST_F(RegistryTest, StandardTopKeysArePersistent) {
  // A volatile key made first (as the launcher does) leaves Software persistent.
  SetString(HKEY_CURRENT_USER, "Software\\Tovik\\Session", "v", "now", REG_OPTION_VOLATILE);
  SetString(HKEY_CURRENT_USER, "Software\\Lasting", "v", "kept");
  // So does a volatile file of an older run that made Software volatile.
  fs::remove_all(root_ + "/volatile");
  fs::create_directories(root_ + "/volatile");
  std::ofstream(root_ + "/volatile/user.hive", std::ios::binary)
      << "esl-registry 1\nkey :Software\\Old\nend\n";
  SetString(HKEY_CURRENT_USER, "Software\\Tovik\\Lasting", "v", "kept too");
  // Removing the volatile folder again proves that both "Lasting" keys went to the persistent
  // hive.
  fs::remove_all(root_ + "/volatile");
  std::string text;
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "SOFTWARE\\Lasting", "v", &text), ERROR_SUCCESS);
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "Software\\Tovik\\Lasting", "v", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, "kept too");
  HKEY key = nullptr;
  // SOFTWARE under HKEY_LOCAL_MACHINE opens although this test never created it.
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

// A header with a format number other than 1 makes the store refuse writes with
// ERROR_ACCESS_DENIED, and the file stays byte for byte as it was.
TEST_F(RegistryTest, NewerFormatIsLeftAlone) {
  const std::string user = root_ + "/user";
  ASSERT_TRUE(fs::create_directory(user));
  const std::string newer = "esl-registry 2\nsomething new\nend\n";
  std::ofstream(user + "/registry.hive", std::ios::binary) << newer;
  HKEY key = nullptr;
  EXPECT_EQ(
      RegCreateKeyEx(HKEY_CURRENT_USER, "A", 0, "", 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_ACCESS_DENIED);
  std::ifstream file(user + "/registry.hive", std::ios::binary);
  std::stringstream kept;
  kept << file.rdbuf();
  EXPECT_EQ(kept.str(), newer);
}

TEST_F(RegistryTest, TwoWriterProcessesLoseNothing) {
  constexpr int kValuesPerWriter = 40;
  // Seeding before the fork makes the hive and the key exist, so each child only has to open it.
  SetString(HKEY_CURRENT_USER, "Shared", "seed", "x");
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = fork();
    ASSERT_GE(writers[w], 0);
    // The child leaves through _exit, which skips atexit handlers and stdio flushing. Exit code 1
    // means the open failed and 2 means a set failed.
    if (writers[w] == 0) {
      HKEY key = nullptr;
      if (RegOpenKeyEx(HKEY_CURRENT_USER, "Shared", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        _exit(1);
      }
      for (int i = 0; i < kValuesPerWriter; ++i) {
        std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
        if (RegSetValueEx(key, name.c_str(), 0, REG_DWORD,
                          reinterpret_cast<const std::uint8_t*>(&i), 4) != ERROR_SUCCESS) {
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
  // Each of the 80 names must be present; one writer replacing the hive with a stale copy would
  // lose the other's values.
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
