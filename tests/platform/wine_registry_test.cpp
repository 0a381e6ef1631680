// Reading a Wine prefix's registry: the text format's value forms and escapes, the 32-bit view of
// a 64-bit prefix, drive paths, and the settings store's fallback to the prefix (read-only).
#include "platform/wine_registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/registry.h"
#include "platform/text_encoding.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;

// Keys, names and expected values are compared as Shift-JIS bytes, so UTF-8 literals are converted
// first.
std::string Sjis(const char* utf8) { return Utf8ToShiftJis(utf8); }

// A 64-bit prefix as Wine leaves it after a 32-bit installer and a few hand-made values: the game
// key under Wow6432Node (escaped Japanese, and the same key in the 64-bit view with another
// value), and one key with every value form.
constexpr char kSystemReg[] =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\Machine\n"
    "\n"
    "#arch=win64\n"
    "\n"
    "[Software\\\\Wow6432Node\\\\tovik\\\\\\x305d\\x3089\\x306d\\x305d\\x3089\\x306d] 1797130839\n"
    "#time=1dd8aae21fd9e0c\n"
    "\"INSTALLDIR\"=\"C:\\\\Program Files "
    "(x86)\\\\Tovik\\\\\\x305d\\x3089\\x306d\\x305d\\x3089\\x306d\"\n"
    "\n"
    "[Software\\\\tovik\\\\\\x305d\\x3089\\x306d\\x305d\\x3089\\x306d] 1797130839\n"
    "\"INSTALLDIR\"=\"C:\\\\the 64-bit view\"\n"
    "\"Only64\"=\"native\"\n"
    "\n"
    "[Software\\\\Forms] 1797130839\n"
    "#time=1dd8aae21fd9e0c\n"
    "@=\"default\"\n"
    "\"Quoted \\\"name\\\"\"=\"tab\\there \\\"q\\\" caf\\xe9\"\n"
    "\"Expand\"=str(2):\"%SystemRoot%\\\\x\"\n"
    "\"Number\"=dword:0000002a\n"
    "\"Bytes\"=hex:01,ab,ff\n"
    "\"Multi\"=hex(7):61,00,00,00,62,00,63,00,00,00,00,00\n"
    "\"Wrapped\"=hex(2):78,00,3a,00,5c,00,\\\n"
    "  41,00,00,00\n"
    "\"Path\"=\"z:\\\\tmp\"\n"
    "\n";

// SetUp builds a temporary root holding a prefix, a game folder and the two registry files. In the
// prefix, dosdevices links c: to ../drive_c and z: to /. SetUp then points WINEPREFIX,
// ESL_REGISTRY_ROOT and ESL_RUNTIME_DIR into that root, and TearDown deletes the root and unsets
// them.
class WineRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/wine_registry_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    prefix_ = root_ + "/prefix";
    fs::create_directories(prefix_ + "/dosdevices");
    fs::create_directories(root_ + "/store/machine");
    // This gives INSTALLDIR a real folder to resolve to.
    game_ = prefix_ + "/drive_c/Program Files (x86)/tovik/そらねそらね";
    fs::create_directories(game_);
    // A relative link target is resolved from dosdevices, so c: lands on prefix/drive_c.
    fs::create_directory_symlink("../drive_c", prefix_ + "/dosdevices/c:");
    fs::create_directory_symlink("/", prefix_ + "/dosdevices/z:");
    Write("system.reg", kSystemReg);
    // user.reg holds one key, whose D: path names a drive that has no link.
    Write(
        "user.reg",
        "WINE REGISTRY Version 2\n\n[Software\\\\Tovik\\\\Launcher] 1\n\"StartPath\"=\"D:\\\\\"\n");
    setenv("WINEPREFIX", prefix_.c_str(), 1);
    setenv("ESL_REGISTRY_ROOT", (root_ + "/store").c_str(), 1);
    setenv("ESL_RUNTIME_DIR", (root_ + "/runtime").c_str(), 1);
  }
  void TearDown() override {
    fs::remove_all(root_);
    unsetenv("WINEPREFIX");
    unsetenv("ESL_REGISTRY_ROOT");
    unsetenv("ESL_RUNTIME_DIR");
  }
  void Write(const std::string& name, const std::string& text) {
    // Overwrites the prefix file with text, byte for byte.
    std::ofstream(prefix_ + "/" + name, std::ios::binary) << text;
  }
  static std::string Query(WineHive hive, const std::string& key, const std::string& name,
                           std::uint32_t* type = nullptr) {
    std::uint32_t valueType = 0;
    std::string data;
    if (WineQueryValue(hive, key, name, &valueType, &data) != WineLookup::Found) return "<none>";
    if (type) *type = valueType;
    return data;
  }
  // Error statuses go into the returned text, so a mismatch shows whether opening or querying
  // failed. The copy stops at the first NUL, which drops the terminator.
  static std::string ReadStore(HKEY root, const std::string& key, const char* name) {
    HKEY handle = nullptr;
    if (RegStatus status = RegOpenKeyEx(root, key.c_str(), 0, KEY_READ, &handle);
        status != ERROR_SUCCESS) {
      return "<open " + std::to_string(status) + ">";
    }
    char value[256] = {};
    std::uint32_t size = sizeof value;
    RegStatus status = RegQueryValueEx(handle, name, nullptr, nullptr,
                                       reinterpret_cast<std::uint8_t*>(value), &size);
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS) return "<query " + std::to_string(status) + ">";
    return std::string(value);
  }

  std::string root_, prefix_, game_;
};

TEST_F(WineRegistryTest, ValueFormsAndEscapesDecode) {
  struct Case {
    const char* name;
    std::uint32_t type;
    std::string data;
  };
  // String data keeps its terminating NUL, as in "default": 7 letters plus NUL. Names and the key
  // are asked in a different case than written, and "" is the @ value.
  const Case cases[] = {
      {"", REG_SZ, std::string("default", 8)},
      {"quoted \"NAME\"", REG_SZ, Sjis("tab\there \"q\" café") + '\0'},
      {"Expand", REG_EXPAND_SZ, std::string("%SystemRoot%\\x", 15)},
      {"number", REG_DWORD, std::string("\x2a\0\0\0", 4)},
      {"Bytes", REG_BINARY, "\x01\xab\xff"},
      {"Multi", REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
      {"Wrapped", REG_EXPAND_SZ, std::string("x:\\A\0", 5)},  // drive x: is not mapped
      {"Path", REG_SZ, std::string("/tmp", 5)},
  };
  // The dword 0x2a comes back as 4 little-endian bytes, Multi's 12 UTF-16 bytes as 6, and the
  // continued Wrapped line as one value. z:\tmp becomes /tmp through the z: link, while the x:
  // path is left as written.
  for (const Case& c : cases) {
    std::uint32_t type = 0;
    EXPECT_EQ(Query(WineHive::Machine, "SOFTWARE\\FORMS", c.name, &type), c.data) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
  EXPECT_EQ(Query(WineHive::Machine, "Software\\Forms", "Absent"), "<none>");
  std::uint32_t type = 0;
  std::string data;
  // Called directly, the two misses differ: a known key without the value gives NoValue, and an
  // unknown key gives NoKey.
  EXPECT_EQ(WineQueryValue(WineHive::Machine, "Software\\Forms", "Absent", &type, &data),
            WineLookup::NoValue);
  EXPECT_EQ(WineQueryValue(WineHive::Machine, "Software\\None", "x", &type, &data),
            WineLookup::NoKey);
}

TEST_F(WineRegistryTest, A32BitProgramSeesWow6432NodeFirstThenTheNativeView) {
  // The key is asked without Wow6432Node, as a 32-bit program would ask it.
  std::string key = Sjis("SOFTWARE\\tovik\\そらねそらね");
  // The drive path takes the folder's spelling on disk ("tovik", not "Tovik").
  EXPECT_EQ(Query(WineHive::Machine, key, "INSTALLDIR"), Sjis(fs::canonical(game_).c_str()) + '\0');
  // Only64 exists only in the native view, so it is found by falling back there.
  EXPECT_EQ(Query(WineHive::Machine, key, "Only64"), std::string("native", 7));
  // Asking for Wow6432Node by name does not fall back to the native view.
  EXPECT_EQ(Query(WineHive::Machine, Sjis("Software\\Wow6432Node\\tovik\\そらねそらね"), "Only64"),
            "<none>");
  EXPECT_EQ(Query(WineHive::User, key, "INSTALLDIR"), "<none>") << "HKCU reads user.reg";
  // Key names match whatever their case.
  EXPECT_TRUE(WineKeyExists(WineHive::User, "software\\tovik\\launcher"));
}

TEST_F(WineRegistryTest, DrivePathsBecomeLinuxPaths) {
  // Creates Games/Café so that input in another case has a folder to match.
  fs::create_directories(prefix_ + "/drive_c/Games/Café");
  // Existing folders match whatever their case, and . and .. collapse. A missing last folder is
  // kept as spelled. Each case that is not a single mapped drive letter and colon gives an empty
  // string.
  const struct {
    const char* windows;
    std::string linuxPath;
  } cases[] = {
      {"C:\\games\\CAFÉ\\", prefix_ + "/drive_c/Games/Café"},
      {"c:/Games/./x/../Café", prefix_ + "/drive_c/Games/Café"},
      {"C:\\Games\\new folder", prefix_ + "/drive_c/Games/new folder"},
      {"C:", prefix_ + "/drive_c"},
      {"Z:\\", "/"},
      {"z:\\tmp", "/tmp"},
      {"D:\\Games", ""},  // not mapped
      {"\\\\server\\share", ""},
      {"Games", ""},
      {"CC:\\x", ""},
  };
  // The function returns resolved paths, so expected paths under prefix_ are rewritten with the
  // prefix's canonical form. "/", "/tmp" and "" stay as given.
  std::string canonicalPrefix = fs::canonical(prefix_).string();
  for (const auto& c : cases) {
    std::string expected = c.linuxPath;
    if (expected.rfind(prefix_, 0) == 0) expected.replace(0, prefix_.size(), canonicalPrefix);
    EXPECT_EQ(WinePathToLinux(prefix_, c.windows), expected) << c.windows;
  }
}

TEST_F(WineRegistryTest, StoreFallsBackToThePrefixWithoutEverWritingIt) {
  std::string key = Sjis("SOFTWARE\\tovik\\そらねそらね");
  // The store hands back the prefix value already turned into a Linux path.
  EXPECT_EQ(ReadStore(HKEY_LOCAL_MACHINE, key, "INSTALLDIR"), Sjis(fs::canonical(game_).c_str()));
  EXPECT_EQ(ReadStore(HKEY_CURRENT_USER, "Software\\Tovik\\Launcher", "StartPath"), "D:\\")
      << "a drive that is not mapped keeps the Windows path";
  EXPECT_EQ(ReadStore(HKEY_LOCAL_MACHINE, key, "Missing"),
            "<query " + std::to_string(ERROR_FILE_NOT_FOUND) + ">");
  EXPECT_EQ(ReadStore(HKEY_LOCAL_MACHINE, "Software\\Nowhere", "x"),
            "<open " + std::to_string(ERROR_FILE_NOT_FOUND) + ">");
  HKEY handle = nullptr;
  // Asking for write access to a key that only the prefix has reports the key as missing instead
  // of opening it.
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &handle),
            ERROR_FILE_NOT_FOUND)
      << "a prefix key never opens for writing";

  // Our own value wins, and writing it leaves the prefix's files as they were.
  auto snapshot = [&] {
    std::ostringstream text;
    for (const char* name : {"system.reg", "user.reg"}) {
      text << std::ifstream(prefix_ + "/" + name, std::ios::binary).rdbuf();
    }
    return text.str();
  };
  std::string before = snapshot();
  // Creating the key succeeds even though opening it for writing failed above.
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), 0, "", 0, KEY_ALL_ACCESS, nullptr,
                           &handle, nullptr),
            ERROR_SUCCESS);
  // The 6 bytes are "/ours" plus its NUL.
  ASSERT_EQ(RegSetValueEx(handle, "INSTALLDIR", 0, REG_SZ,
                          reinterpret_cast<const std::uint8_t*>("/ours"), 6),
            ERROR_SUCCESS);
  RegCloseKey(handle);
  EXPECT_EQ(ReadStore(HKEY_LOCAL_MACHINE, key, "INSTALLDIR"), "/ours");
  EXPECT_EQ(ReadStore(HKEY_LOCAL_MACHINE, key, "Only64"), "native")
      << "values our key lacks still come from the prefix";
  EXPECT_EQ(snapshot(), before);
}

TEST_F(WineRegistryTest, NoUsablePrefixMeansNothingFound) {
  std::string key = Sjis("SOFTWARE\\tovik\\そらねそらね");
  // This file starts with a REGEDIT4 header instead of WINE REGISTRY Version 2, so its key must
  // not be found.
  Write("system.reg", "REGEDIT4\n\n[Software\\\\tovik]\n\"INSTALLDIR\"=\"C:\\\\\"\n");
  EXPECT_FALSE(WineKeyExists(WineHive::Machine, "Software\\tovik")) << "not a Wine registry";
  Write("system.reg", std::string(kSystemReg).substr(0, 200));  // cut inside the first value
  // Neither the half-written value nor any value after the cut may be read.
  EXPECT_EQ(Query(WineHive::Machine, key, "INSTALLDIR"), "<none>");
  EXPECT_EQ(Query(WineHive::Machine, "Software\\Forms", "Number"), "<none>");

  // Without WINEPREFIX, ~/.wine is the prefix, unless the store was moved (tests, demos).
  Write("system.reg", kSystemReg);
  unsetenv("WINEPREFIX");
  // HOME is saved for restoring at the end; an unset HOME becomes an empty string.
  std::string home = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", root_.c_str(), 1);
  // Moved to .wine under the new HOME, the same files sit where the default prefix is looked for.
  fs::rename(prefix_, root_ + "/.wine");
  // While ESL_REGISTRY_ROOT is set, no default prefix is used, so nothing is found.
  EXPECT_EQ(WinePrefixFolder(), "");
  EXPECT_FALSE(WineKeyExists(WineHive::Machine, "Software\\Forms"));
  unsetenv("ESL_REGISTRY_ROOT");
  // Once ESL_REGISTRY_ROOT is unset, .wine under HOME becomes the prefix.
  EXPECT_EQ(WinePrefixFolder(), root_ + "/.wine");
  EXPECT_TRUE(WineKeyExists(WineHive::Machine, "Software\\Forms"));
  setenv("HOME", home.c_str(), 1);
}

}  // namespace
