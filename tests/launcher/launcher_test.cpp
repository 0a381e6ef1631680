// The launcher's logic without a display: path splitting, the picture resolver's rules, the CG
// archive fallback, install detection and launching, the window shape, the window procedure's
// input state and hover tracking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "graphics/bmp_writer.h"
#include "graphics/image_loader.h"
#include "launcher/cg_archive_reader.h"
#include "launcher/failure_report.h"
#include "launcher/install.h"
#include "launcher/launcher_state.h"
#include "launcher/launcher_texts.h"
#include "launcher/launcher_window.h"
#include "launcher/main_screen.h"
#include "launcher/path_parts.h"
#include "library/files/elara_archive_writer.h"
#include "library/files/raw_file.h"
#include "platform/clock.h"
#include "platform/debug_trace.h"
#include "platform/process_environment.h"
#include "platform/registry.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

// A fresh folder per test, the settings store inside it, no display (message boxes fail at
// once), and clean launcher state.
class LauncherTest : public ::testing::Test {
 protected:
  // Each test gets its own folder named from a random number and the test name; the registry and
  // runtime variables send the settings store there, and the globals quitRequested and
  // installFolder are reset because tests share them.
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("launcher_test_" + std::to_string(std::rand()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "registry" / "machine");
    fs::create_directories(folder_ / "runtime");
    fs::permissions(folder_ / "runtime", fs::perms::owner_all);
    setenv("ESL_REGISTRY_ROOT", (folder_ / "registry").c_str(), 1);
    setenv("ESL_RUNTIME_DIR", (folder_ / "runtime").c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv(kCgPasswordVariable);
    // Saved so TearDown can restore it, since several tests change the working folder before
    // folder_ is removed.
    savedFolder_ = fs::current_path();
    quitRequested = 0;
    installFolder[0] = 0;
  }
  void TearDown() override {
    // Empties any messages a test left queued, so the next test does not see them.
    DrainQueue();
    fs::current_path(savedFolder_);
    fs::remove_all(folder_);
    unsetenv("ESL_REGISTRY_ROOT");
    unsetenv("ESL_RUNTIME_DIR");
  }
  static void DrainQueue() {
    Message message;
    while (PeekMessage(&message, PeekRemove::Yes)) {
    }
  }
  // Writes a 24-bit bitmap of one colour (blue, green, red) and returns its bytes.
  static std::vector<std::uint8_t> SolidBmp(int width, int height, std::uint8_t blue) {
    // Every byte takes the same value, so a decoded picture's first pixel byte equals it, as the
    // archive test checks.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3, blue);
    std::uint32_t count = 0;
    std::uint8_t* bytes = EncodeBmp24(pixels.data(), width, height, &count);
    std::vector<std::uint8_t> result(bytes, bytes + count);
    // The encoder's buffer is copied out, then freed with FreeFileBytes.
    FreeFileBytes(bytes);
    return result;
  }
  static void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void UseCgFolder(const std::string& cg) {
    // cg must end with a separator, since the archive path is made by appending "mcg.cgp"
    // directly.
    ASSERT_LT(cg.size() + 8, sizeof launcherState.cgFolder);
    std::strcpy(launcherState.cgFolder, cg.c_str());
    std::strcpy(launcherState.cgArchivePath, (cg + "mcg.cgp").c_str());
  }

  fs::path folder_;
  fs::path savedFolder_;
};

TEST(PathParts, SplitsLikeTheWindowsLibrary) {
  struct Row {
    const char* path;
    const char* drive;
    const char* folder;
    const char* name;
    const char* extension;
  };
  // The folder part runs to the last separator, either slash kind; the extension starts at the
  // last dot after it, so "a.b/c" has none and "archive.tar.gz" keeps ".tar" in the name.
  const Row rows[] = {
      {"C:\\Games\\Title/GameSys.exe", "C:", "\\Games\\Title/", "GameSys", ".exe"},
      {"/GameSys.exe", "", "/", "GameSys", ".exe"},
      {"setup", "", "", "setup", ""},
      {"a.b/c", "", "a.b/", "c", ""},
      {"dir/archive.tar.gz", "", "dir/", "archive.tar", ".gz"},
      // 0x5C as the second byte of a double-byte character is not a separator.
      {"\x83\x5C\x83\x74\x83\x67.exe", "", "", "\x83\x5C\x83\x74\x83\x67", ".exe"},
  };
  for (const Row& row : rows) {
    PathParts parts;
    SplitPath(row.path, &parts);
    EXPECT_STREQ(parts.drive, row.drive) << row.path;
    EXPECT_STREQ(parts.folder, row.folder) << row.path;
    EXPECT_STREQ(parts.name, row.name) << row.path;
    EXPECT_STREQ(parts.extension, row.extension) << row.path;
  }
}

TEST_F(LauncherTest, PictureNamesGetBmpUnlessTheyHoldIt) {
  fs::create_directories(folder_ / "cg");
  WriteFile(folder_ / "cg" / "plain.bmp", SolidBmp(2, 2, 10));
  WriteFile(folder_ / "cg" / "UPPER.BMP.bmp", SolidBmp(3, 1, 20));
  UseCgFolder((folder_ / "cg").string() + "/");
  struct Row {
    const char* name;
    int width;  // 0: not found
  };
  // "plain" gets ".bmp" added and "plain.bmp" is used as given; "UPPER.BMP" still gets ".bmp"
  // because the file is UPPER.BMP.bmp, and "UPPER" looks for UPPER.bmp, which is not there.
  const Row rows[] = {{"plain", 2}, {"plain.bmp", 2}, {"UPPER.BMP", 3}, {"UPPER", 0}};
  for (const Row& row : rows) {
    // Reset each row, since a failed lookup sets it.
    quitRequested = 0;
    Picture picture{};
    EXPECT_EQ(ReadPicture(row.name, &picture), row.width ? 1 : 0) << row.name;
    EXPECT_EQ(picture.width, row.width) << row.name;
    // A picture found nowhere ends the launcher.
    EXPECT_EQ(quitRequested, row.width ? 0 : 1) << row.name;
    // The picture lives on the stack, owned by no screen, so its planes are released here.
    ReleasePicturePlanes(&picture);
  }
  quitRequested = 0;
  Picture empty{};
  EXPECT_EQ(ReadPicture("", &empty), 0);
  EXPECT_EQ(quitRequested, 0) << "an empty name fails without ending the launcher";
  std::string longName(300, 'x');
  // 300 bytes exceed the path buffer, so the read fails.
  EXPECT_EQ(ReadPicture(longName.c_str(), &empty), 0) << "a name past the path buffer is refused";
}

// Packs bitmaps into a ".cgp" archive (2 bytes before the container), one encoding per entry.
void WriteCgArchive(const fs::path& path, const std::vector<std::string>& names,
                    const std::vector<std::vector<std::uint8_t>>& contents, const char* password) {
  // Entry i is stored with encoding i % 4, so four entries cover Raw, ElaraCode, BshfCrypt and
  // ElaraCrypt once each.
  ERawFile file;
  ASSERT_TRUE(file.Open(path.c_str(), FileNew | FileWrite | FileRead).Succeeded());
  ArchiveWriterOptions options;
  options.prefixBytes = kCgpPrefixBytes;
  options.password = password;
  ELARAArchiveWriter writer(file, options);
  const ArchiveEncoding encodings[] = {ArchiveEncoding::Raw, ArchiveEncoding::ElaraCode,
                                       ArchiveEncoding::BshfCrypt, ArchiveEncoding::ElaraCrypt};
  std::vector<ArchiveEntryInfo> infos(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // infos keep pointers into names, which outlive the writer's use of them.
    infos[i].name = names[i].c_str();
    infos[i].bytes = contents[i].size();
    infos[i].encoding = encodings[i % 4];
  }
  // Every entry's size and encoding is declared in Begin; the contents then follow in the same
  // order before Finish.
  ASSERT_TRUE(writer.Begin(infos.data(), static_cast<std::uint32_t>(infos.size())).Succeeded());
  for (const auto& content : contents) {
    ASSERT_TRUE(writer.WriteEntry(content.data(), content.size()).Succeeded());
  }
  ASSERT_TRUE(writer.Finish().Succeeded());
}

TEST_F(LauncherTest, PicturesMissingAsFilesComeFromTheArchiveInEveryEncoding) {
  std::vector<std::string> names = {"a.bmp", "b.bmp", "c.bmp", "d.bmp"};
  std::vector<std::vector<std::uint8_t>> contents = {SolidBmp(5, 3, 1), SolidBmp(6, 3, 2),
                                                     SolidBmp(7, 3, 3), SolidBmp(8, 3, 4)};
  fs::create_directories(folder_ / "cg");
  WriteCgArchive(folder_ / "cg" / "mcg.cgp", names, contents, kDefaultCgPassword);
  UseCgFolder((folder_ / "cg").string() + "/");
  // No loose files exist, so "a" ... "d" come from a.bmp ... d.bmp in the archive; width 5 + i and
  // first byte i + 1 identify each entry.
  for (int i = 0; i < 4; ++i) {
    Picture picture{};
    std::string name(1, static_cast<char>('a' + i));
    ASSERT_EQ(ReadPicture(name.c_str(), &picture), 1) << name;
    EXPECT_EQ(picture.width, 5 + i);
    EXPECT_EQ(picture.pixels[0], i + 1);
    ReleasePicturePlanes(&picture);
  }
  EXPECT_EQ(quitRequested, 0);
  // Another password is needed for shuffled entries once the setting names one.
  setenv(kCgPasswordVariable, "another password", 1);
  Picture shuffled{};
  EXPECT_EQ(ReadPicture("c", &shuffled), 0);
  EXPECT_EQ(ReadPicture("d", &shuffled), 0) << "the entry read last is kept for its password";
  Picture raw{};
  EXPECT_EQ(ReadPicture("a", &raw), 1) << "raw entries need no password";
  ReleasePicturePlanes(&raw);
}

TEST_F(LauncherTest, AnEntryReadShortFailsInsteadOfGivingPartOfIt) {
  fs::create_directories(folder_ / "cg");
  const fs::path path = folder_ / "cg" / "mcg.cgp";
  WriteCgArchive(path, {"a.bmp"}, {SolidBmp(9, 9, 1)}, kDefaultCgPassword);  // stored raw
  CgArchiveReader reader;
  ASSERT_EQ(reader.Open(path.c_str()), 1);
  // The archive stays open while its file is cut by 10 bytes, so reading the raw entry comes up
  // short.
  fs::resize_file(path, fs::file_size(path) - 10);  // the file is cut under the open archive
  // A sentinel: a failed read must leave the length as it was.
  std::uint32_t length = 12345;
  EXPECT_EQ(reader.ReadEntry("a.bmp", &length), nullptr);
  EXPECT_EQ(length, 12345u);
  (void)reader.Close();
}

// A picture found nowhere ends the launcher as a start-up failure, with one line on standard
// error that names the picture, where it was looked for and why each place failed.
TEST_F(LauncherTest, UnreadablePicturesTellWhereTheyWereLookedFor) {
  // Used as the password in the last row; the report must never contain it.
  const std::string secret = "not the archive password";
  fs::create_directories(folder_ / "cg");
  fs::create_directories(folder_ / "short");
  fs::create_directories(folder_ / "full");
  // A single byte is too short to be read as an archive.
  WriteFile(folder_ / "short" / "mcg.cgp", {0x00});
  WriteCgArchive(folder_ / "full" / "mcg.cgp", {"a.bmp", "b.bmp", "c.bmp"},
                 {SolidBmp(2, 2, 1), SolidBmp(2, 2, 2), SolidBmp(2, 2, 3)}, kDefaultCgPassword);
  // Starts like a bitmap but holds only three more bytes, so it is found yet cannot be decoded.
  WriteFile(folder_ / "full" / "damaged.bmp", {'B', 'M', 1, 2, 3});
  struct Row {
    const char* folder;
    const char* picture;
    const char* password;  // null: the default
    const char* looseReason;
    const char* archiveReason;
  };
  // Each row pairs the reason given for the loose file with the reason given for the archive.
  const Row rows[] = {
      {"cg", "bg", nullptr, "missing", "no archive file there"},
      {"short", "bg", nullptr, "missing", "not a readable archive"},
      {"full", "bg", nullptr, "missing", "no entry of that name"},
      {"full", "damaged", nullptr, "damaged or not a supported bitmap", "no entry of that name"},
      {"full", "c", secret.c_str(), "missing", "not the archive's password"},  // shuffled entry
  };
  for (const Row& row : rows) {
    // Set only for rows naming one, and unset after capture so later rows use the default.
    if (row.password) setenv(kCgPasswordVariable, row.password, 1);
    UseCgFolder((folder_ / row.folder).string() + "/");
    quitRequested = 0;
    startFailed = 0;
    Picture picture{};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ReadPicture(row.picture, &picture), 0) << row.folder << " " << row.picture;
    // Asked again, as the window's shape and its background both ask for "bg": told once.
    EXPECT_EQ(ReadPicture(row.picture, &picture), 0);
    const std::string told = ::testing::internal::GetCapturedStderr();
    unsetenv(kCgPasswordVariable);
    EXPECT_EQ(quitRequested, 1);
    EXPECT_EQ(startFailed, 1) << "the launcher ends with status 1";
    // Two failed reads but one line: a picture is reported only once.
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
    EXPECT_NE(told.find("\"" + std::string(row.picture) + "\""), std::string::npos) << told;
    // The loose file looked for is the CG folder, the picture name and ".bmp".
    EXPECT_NE(told.find((folder_ / row.folder / row.picture).string() + ".bmp"), std::string::npos)
        << told;
    EXPECT_NE(told.find(row.looseReason), std::string::npos) << told;
    EXPECT_NE(told.find((folder_ / row.folder / "mcg.cgp").string()), std::string::npos) << told;
    EXPECT_NE(told.find(row.archiveReason), std::string::npos) << told;
    EXPECT_EQ(told.find(secret), std::string::npos) << "the password is never told";
    ReleasePicturePlanes(&picture);
  }
  startFailed = 0;
}

TEST_F(LauncherTest, ResourceFolderIsTheStartFolderWhenItHoldsTheArchive) {
  fs::current_path(folder_);
  // With no archive in the start folder, the folders stay relative: "cg/" and "cg/mcg.cgp".
  ResolveResourcePaths();
  EXPECT_STREQ(launcherState.cgFolder, "cg/");
  EXPECT_STREQ(launcherState.cgArchivePath, "cg/mcg.cgp");
  WriteFile(folder_ / "mcg.cgp", {0, 0});
  ResolveResourcePaths();
  // Once mcg.cgp sits in the start folder, that folder's canonical path with a trailing slash is
  // used.
  std::string expected = fs::canonical(folder_).string() + "/";
  EXPECT_EQ(launcherState.cgFolder, expected);
  EXPECT_EQ(launcherState.cgArchivePath, expected + "mcg.cgp");
}

TEST_F(LauncherTest, StartPathRecordsTheWorkingFolder) {
  fs::current_path(folder_);
  // Writes the working folder as StartPath under the user key; it is read back through the same
  // registry calls, which SetUp pointed into folder_.
  ASSERT_EQ(RecordStartPath(), 1);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, esl::texts::kUserKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  char value[300] = {};
  // On entry the buffer size; the call may change it.
  std::uint32_t size = sizeof value;
  ASSERT_EQ(RegQueryValueEx(key, "StartPath", nullptr, nullptr,
                            reinterpret_cast<std::uint8_t*>(value), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(std::string(value), fs::canonical(folder_).string());
}

void SetInstallDir(const std::string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, esl::texts::kMachineKey, 0, "", 0, KEY_ALL_ACCESS,
                           nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The length counts the terminator, as a REG_SZ value is stored with it.
  ASSERT_EQ(RegSetValueEx(key, "INSTALLDIR", 0, REG_SZ,
                          reinterpret_cast<const std::uint8_t*>(value.c_str()),
                          static_cast<std::uint32_t>(value.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(LauncherTest, InstallFolderFollowsTheMachineValue) {
  // The launcher's own folder is its working folder from start-up on.
  fs::current_path(folder_);
  std::string own = fs::canonical(folder_).string();
  // Seeded so each refresh is seen to overwrite the folder, not keep the old value.
  std::strcpy(installFolder, "stale");
  RefreshInstallFolder();
  EXPECT_EQ(std::string(installFolder), own) << "no key: the game sits beside the launcher";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, esl::texts::kMachineKey, 0, "", 0, KEY_ALL_ACCESS,
                           nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  std::strcpy(installFolder, "stale");
  RefreshInstallFolder();
  EXPECT_EQ(std::string(installFolder), own) << "a key without the value counts as no value";
  std::string fits(127, 'a');
  SetInstallDir(fits);
  RefreshInstallFolder();
  EXPECT_EQ(std::string(installFolder), fits);
  std::string deep = "/" + std::string(1000, 'b') + "/game";  // paths this long are ordinary here
  SetInstallDir(deep);
  RefreshInstallFolder();
  EXPECT_EQ(std::string(installFolder), deep);
  // kMaxPathBytes bytes plus the terminator pass the limit, so the folder becomes empty rather
  // than cut short.
  SetInstallDir(std::string(kMaxPathBytes, 'c'));
  RefreshInstallFolder();
  EXPECT_STREQ(installFolder, "") << "a value past the path limit empties the folder";
}

// The install folder is read when the main screen shows the window, not only on an activation
// that a window manager may never send. Run in a child process: the main screen keeps its
// pictures for the process's lifetime.
TEST_F(LauncherTest, InstallFolderIsReadWhenTheWindowIsFirstShown) {
  UseCgFolder(std::string(ESL_SOURCE_DIR) + "/assets/cg/");
  SetInstallDir("/games/sorane");
  // The quit message is queued before RunMainScreen, so its first frame ends it; the child exits 0
  // only if installFolder was read, and _Exit skips the destructors.
  EXPECT_EXIT(
      {
        PostQuitMessage(0);  // the first frame ends the main screen
        RunMainScreen();
        std::_Exit(std::strcmp(installFolder, "/games/sorane") == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LauncherTest, StartPathFailuresAreTraced) {
  // The registry root points at a regular file, so the store cannot be opened and RecordStartPath
  // returns 0.
  WriteFile(folder_ / "not-a-folder", {0});
  setenv("ESL_REGISTRY_ROOT", (folder_ / "not-a-folder").c_str(), 1);
  std::string traced;
  // SetTraceSink returns the sink it replaced, restored right after.
  TraceSink previous = SetTraceSink([&traced](const char* line) { traced += line; });
  EXPECT_EQ(RecordStartPath(), 0);
  SetTraceSink(previous);
  EXPECT_NE(traced.find("StartPath"), std::string::npos) << traced;
}

TEST_F(LauncherTest, LaunchStartsTheProgramInItsFolderWithoutParameters) {
  fs::create_directories(folder_ / "game");
  fs::path marker = folder_ / "started";
  {
    std::ofstream script(folder_ / "game" / "GameSys.exe");
    // The script writes its working folder and argument count, which show where and how it was
    // started.
    script << "#!/bin/sh\necho \"$(pwd) $#\" > '" << marker.string() << "'\n";
  }
  fs::permissions(folder_ / "game" / "GameSys.exe", fs::perms::owner_all);
  std::string path = (folder_ / "game").string() + "/GameSys.exe";
  ASSERT_EQ(LaunchProgram(path.c_str(), ""), 1);
  // Polls for up to 200 * 10 ms = 2 s, as LaunchProgram returns before the program writes its
  // marker.
  for (int i = 0; i < 200 && !fs::exists(marker); ++i) Sleep(10);
  std::ifstream in(marker);
  std::string folder, count;
  in >> folder >> count;
  EXPECT_EQ(folder, fs::canonical(folder_ / "game").string());
  EXPECT_EQ(count, "0");
  EXPECT_EQ(LaunchProgram((folder_ / "game" / "setup.exe").c_str(), ""), 0)
      << "a missing program fails";
}

TEST_F(LauncherTest, LaunchFailuresSayWhichProgramAndWhy) {
  fs::create_directories(folder_ / "game");
  WriteFile(folder_ / "game" / "plain.exe", {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'});
  // Read and write only, with no execute bit, so starting it is denied.
  fs::permissions(folder_ / "game" / "plain.exe", fs::perms::owner_read | fs::perms::owner_write);
  const struct {
    fs::path path;
    const char* reason;
  } cases[] = {
      {folder_ / "game" / "GameSys.exe", "no such file"},
      {folder_ / "gone" / "GameSys.exe", "no such folder"},
      {folder_ / "game" / "plain.exe", "permission denied"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(LaunchProgram(c.path.c_str(), ""), 0);
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find(c.path.string()), std::string::npos) << told;
    EXPECT_NE(told.find(c.reason), std::string::npos) << told;
  }
}

// The launcher's screen on a null window, with the demo pictures.
class MainScreenTest : public LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    UseCgFolder(std::string(ESL_SOURCE_DIR) + "/assets/cg/");
    // Both objects are deleted in TearDown and the globals cleared, so no later test sees freed
    // pointers.
    launcherState.screen = new LauncherScreen(&target_, 600, 500);
    launcherState.currentScreen = launcherState.screen;
    launcherState.sprites = new SpriteTable;
    launcherState.sprites->SetScreen(launcherState.screen);
    // -1 marks no button hovered.
    hoveredButton = -1;
  }
  void TearDown() override {
    delete launcherState.sprites;
    delete launcherState.screen;
    launcherState.sprites = nullptr;
    launcherState.screen = launcherState.currentScreen = nullptr;
    LauncherTest::TearDown();
  }
  const char* SlotPicture(int slot) {
    const Picture* picture = launcherState.sprites->sprites[slot].picture;
    // A free slot has no picture and reads as the empty name.
    return picture ? picture->name : "";
  }

  NullPresentTarget target_;
};

TEST_F(MainScreenTest, WindowShapeFollowsTheOpaquePixels) {
  fs::create_directories(folder_ / "cg");
  // 4 x 3: row 0 opaque from x 2 to the right edge, row 1 transparent, row 2 two runs.
  const std::uint8_t alpha[12] = {0, 127, 128, 255, 0, 0, 0, 0, 200, 0, 255, 127};
  std::vector<std::uint8_t> pixels(12 * 3, 50);
  std::uint32_t count = 0;
  std::uint8_t* colour = EncodeBmp24(pixels.data(), 4, 3, &count);
  WriteFile(folder_ / "cg" / "shape.bmp", std::vector<std::uint8_t>(colour, colour + count));
  FreeFileBytes(colour);
  std::uint8_t* companion = EncodeBmpGrey8(alpha, 4, 3, &count);
  // The alpha plane is an 8-bit grey bitmap named with "@" after the picture's name.
  WriteFile(folder_ / "cg" / "shape@.bmp", std::vector<std::uint8_t>(companion, companion + count));
  FreeFileBytes(companion);
  UseCgFolder((folder_ / "cg").string() + "/");
  std::size_t before = launcherState.screen->pictures.GetSize();
  HRGN region = BuildWindowRegion("shape");
  ASSERT_NE(region, nullptr);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      // Column 4 lies past the 4-pixel width, so it is outside on every row.
      bool inside = x < 4 && alpha[y * 4 + x] >= 128;
      EXPECT_EQ(PtInRegion(region, x, y), inside) << x << "," << y;
    }
  }
  // The list size is unchanged, so BuildWindowRegion releases the picture it loaded.
  EXPECT_EQ(launcherState.screen->pictures.GetSize(), before) << "the picture is released";
  DeleteObject(region);
  // Without an alpha companion the picture is opaque: the window keeps its whole rectangle.
  std::filesystem::remove(folder_ / "cg" / "shape@.bmp");
  region = BuildWindowRegion("shape");
  ASSERT_NE(region, nullptr);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(PtInRegion(region, x, y), x < 4 && y < 3) << x << "," << y;
  }
  DeleteObject(region);
}

TEST_F(MainScreenTest, HoverSwapsPicturesAndMovesBetweenButtonsInOneComposition) {
  DrawBackground();
  for (int button = 0; button < 3; ++button) DrawButton(button, 0);
  ASSERT_EQ(quitRequested, 0) << "every demo picture loads";
  // Loading the background and all three buttons lists 25 pictures.
  EXPECT_EQ(launcherState.screen->pictures.GetSize(), 25u);
  // Pictures are found by their names' text, not by where a literal happens to live.
  const std::string over = std::string("start_") + "o";
  ASSERT_NE(FindButtonPicture(over.c_str()), nullptr);
  EXPECT_STREQ(FindButtonPicture(over.c_str())->name, "start_o");
  struct Step {
    int x, y;
    int hit;
    const char* slot1;
    const char* slot2;
    const char* slot3;
  };
  // Slots 1 to 3 hold the buttons; the "_o" picture marks the hovered one and "_n" the others, and
  // moving straight from one button to another swaps both in one step.
  const Step steps[] = {
      {400, 450, -1, "uninst_n", "start_n", "end_n"},
      {48, 156, 1, "uninst_n", "start_o", "end_n"},   // the top-left corner is on the button
      {248, 200, 1, "uninst_n", "start_o", "end_n"},  // so is the bottom-right one (inclusive)
      {60, 110, 0, "uninst_o", "start_n", "end_n"},   // straight to another button
      {249, 110, -1, "uninst_n", "start_n", "end_n"},
      {100, 370, 2, "uninst_n", "start_n", "end_o"},
  };
  for (const Step& step : steps) {
    cursorPos = POINT{step.x, step.y};
    int presentsBefore = target_.presentCount;
    EXPECT_EQ(UpdateHover(), step.hit) << step.x << "," << step.y;
    EXPECT_STREQ(SlotPicture(1), step.slot1);
    EXPECT_STREQ(SlotPicture(2), step.slot2);
    EXPECT_STREQ(SlotPicture(3), step.slot3);
    if (step.hit >= 0) {
      // Each hit step presents exactly once, whatever the number of pictures swapped.
      EXPECT_EQ(target_.presentCount, presentsBefore + 1);
    }
  }
}

TEST_F(LauncherTest, WindowProcedureKeepsTheInputState) {
  struct Step {
    std::uint32_t message;
    WParam wParam;
    int clickState;
    int dragState;
  };
  // Enter and Space share one latch released only by a key-up, Escape has its own and clicks 2, a
  // right press stops a left drag, and a non-client mouse move or double click ends it without a
  // click.
  const Step steps[] = {
      {WM_KEYDOWN, VK_RETURN, 1, 0},  {WM_KEYDOWN, VK_RETURN, 0, 0},  // repeat: one click
      {WM_KEYDOWN, VK_SPACE, 0, 0},                                    // Space shares the latch
      {WM_KEYUP, VK_RETURN, 0, 0},    {WM_KEYDOWN, VK_SPACE, 1, 0},
      {WM_KEYDOWN, VK_ESCAPE, 2, 0},  {WM_KEYDOWN, VK_ESCAPE, 0, 0},
      {WM_LBUTTONDOWN, 0, 1, 1},      {WM_RBUTTONDOWN, 0, 2, 2},     // right stops a left drag
      {WM_RBUTTONUP, 0, 0, 0},        {WM_LBUTTONDOWN, 0, 1, 1},
      {WM_NCMOUSEMOVE, 0, 0, 0},      {WM_LBUTTONDBLCLK, 0, 0, 0},   // not a click
  };
  // The latches and drag state are globals, so they start at zero; clickState is cleared before
  // each message so only that message's click shows.
  enterLatch = escapeLatch = 0;
  dragState = 0;
  for (const Step& step : steps) {
    clickState = 0;
    LauncherWindowProc(nullptr, step.message, step.wParam, 0);
    EXPECT_EQ(clickState, step.clickState) << std::hex << step.message << " " << step.wParam;
    EXPECT_EQ(dragState, step.dragState) << std::hex << step.message << " " << step.wParam;
  }
}

}  // namespace
