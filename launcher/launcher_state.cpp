#include "launcher/launcher_state.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "graphics/image_loader.h"
#include "launcher/cg_archive_reader.h"
#include "launcher/failure_report.h"
#include "launcher/launcher_texts.h"
#include "launcher/launcher_window.h"
#include "launcher/main_screen.h"
#include "launcher/path_parts.h"
#include "library/core/heap.h"
#include "library/core/library_init.h"
#include "platform/debug_trace.h"
#include "platform/process_environment.h"
#include "platform/sdl/message_box.h"
#include "platform/text_encoding.h"

LauncherState launcherState;
std::int32_t quitRequested = 1;
const char baseFolder[] = "";

int LauncherScreen::ReadPicture(const char* name, Picture* picture) {
  return ::ReadPicture(name, picture);
}

namespace {

void TearDownLauncherState() {
  if (launcherState.sprites) {
    delete launcherState.sprites;
    launcherState.sprites = nullptr;
  }
  if (launcherState.screen) {
    if (launcherState.currentScreen == launcherState.screen) launcherState.currentScreen = nullptr;
    delete launcherState.screen;
    launcherState.screen = nullptr;
  }
  if (launcherState.soundBoard) {
    launcherState.soundBoard->Shutdown();
    delete launcherState.soundBoard;
    launcherState.soundBoard = nullptr;
  }
}

// The folder part (with its trailing separator) of a full path found by the file search.
void FolderOf(const char* path, char* folder, std::size_t capacity) {
  folder[0] = 0;
  std::size_t cut = 0;
  for (std::size_t i = 0; path[i]; ++i) {
    if (IsShiftJisLeadByte(static_cast<unsigned char>(path[i]))) {
      if (path[i + 1]) ++i;
      continue;
    }
    if (path[i] == '/' || path[i] == '\\') cut = i + 1;
  }
  if (cut < capacity) {
    std::memcpy(folder, path, cut);
    folder[cut] = 0;
  }
}

// Appends ".bmp" unless the text already holds ".bmp" (byte-exact, anywhere).
bool AppendBmpUnlessPresent(char* buffer, std::size_t capacity) {
  return std::strstr(buffer, ".bmp") || AppendText(buffer, capacity, ".bmp");
}

}  // namespace

void ResolveResourcePaths() {
  launcherState.cgFolder[0] = 0;
  launcherState.cgArchivePath[0] = 0;
  char found[platform::kMaxPathBytes];
  char folder[platform::kMaxPathBytes] = "cg/";
  std::uint32_t length = platform::SearchPath("./", "mcg.cgp", sizeof found, found);
  if (length >= sizeof found) return;  // found, but too long to use
  if (length > 0) {
    FolderOf(found, folder, sizeof folder);
  } else {
    length = platform::SearchPath(baseFolder, "mcg.cgp", sizeof found, found);
    if (length >= sizeof found) return;
    if (length > 0) {
      FolderOf(found, folder, sizeof folder);
      if (!AppendText(folder, sizeof folder, "cg/")) return;
    }
  }
  if (!CopyText(launcherState.cgArchivePath, sizeof launcherState.cgArchivePath, folder) ||
      !AppendText(launcherState.cgArchivePath, sizeof launcherState.cgArchivePath, "mcg.cgp")) {
    launcherState.cgArchivePath[0] = 0;
    return;
  }
  (void)CopyText(launcherState.cgFolder, sizeof launcherState.cgFolder, folder);
}

void ConstructLauncherState() {
  launcherState.currentScreen = nullptr;
  launcherState.screen = nullptr;
  launcherState.sprites = nullptr;
  (void)glsInitializeLibrary();
  ResolveResourcePaths();
  std::atexit(TearDownLauncherState);
}

namespace {

// The loose file of a picture: cgFolder + name (+ ".bmp"). False when it does not fit.
bool LoosePicturePath(const char* name, char* path, std::size_t capacity) {
  return CopyText(path, capacity, launcherState.cgFolder) && AppendText(path, capacity, name) &&
         AppendBmpUnlessPresent(path, capacity);
}

bool EntryName(const char* name, char* entry, std::size_t capacity) {
  return CopyText(entry, capacity, name) && AppendBmpUnlessPresent(entry, capacity);
}

// A relative path with the working folder before it, so that messages name the real place.
std::string FullPath(const char* path) {
  char folder[platform::kMaxPathBytes];
  const std::uint32_t length = platform::GetCurrentDirectory(sizeof folder, folder);
  if (path[0] == '/' || length == 0 || length >= sizeof folder) return path;
  return std::string(folder) + "/" + path;
}

}  // namespace

int ReadPicture(const char* name, Picture* picture) {
  if (!name || !*name) return 0;
  char path[platform::kMaxPathBytes];
  char entry[platform::kMaxPathBytes];
  // Names that do not fit are refused: they would overrun the path buffers.
  const bool pathFits = LoosePicturePath(name, path, sizeof path);
  if (pathFits && LoadPictureFromFiles(launcherState.screen, path, picture)) return 1;
  const bool entryFits = EntryName(name, entry, sizeof entry);
  if (entryFits && ReadPictureFromArchive(launcherState.cgArchivePath, entry, picture)) return 1;
  ReportStartFailure("cannot start: the picture \"%s\" is neither the file %s (%s) nor in %s (%s)",
                     name, FullPath(pathFits ? path : name).c_str(),
                     !pathFits                    ? "path too long"
                     : platform::FileExists(path) ? "damaged or not a supported bitmap"
                                                  : "missing",
                     FullPath(launcherState.cgArchivePath).c_str(),
                     entryFits ? CgArchiveFailure() : "name too long");
  quitRequested = 1;
  (void)platform::PostMessage(mainWindow, platform::WM_DESTROY, 0, 0);
  return 0;
}

int ReadOptionalPicture(const char* name, Picture* picture) {
  if (!name || !*name) return 0;
  char path[platform::kMaxPathBytes];
  char entry[platform::kMaxPathBytes];
  if (LoosePicturePath(name, path, sizeof path) &&
      LoadPictureFromFiles(launcherState.screen, path, picture)) {
    return 1;
  }
  return EntryName(name, entry, sizeof entry) &&
                 platform::FileExists(launcherState.cgArchivePath) &&
                 ReadPictureFromArchive(launcherState.cgArchivePath, entry, picture,
                                        /*tellOpenFailure=*/false)
             ? 1
             : 0;
}

namespace {

// A folder the launcher cannot use, told in a box when one can be shown (standard error has
// the details).
void ShowFolderPathBox() {
  (void)platform::MessageBox(nullptr, esl::texts::kFolderPathUnusable, nullptr, platform::MB_OK);
}

// Makes the program's own folder the working folder. Pictures named relative to it ("cg/") are
// looked for only when that worked; found at an absolute place, they do not depend on it.
bool EnterProgramFolder() {
  const char* commandLine = platform::GetCommandLine();
  const std::size_t length = std::strlen(commandLine);
  auto* copy = static_cast<char*>(eslHeapAllocate(nullptr, length + 1, kHeapZeroFill));
  if (!copy) return false;
  std::memcpy(copy, commandLine, length + 1);
  const char* failure = nullptr;
  char* program = std::strtok(copy, "\"");
  auto* parts = new (std::nothrow) PathParts;
  char folder[platform::kMaxPathBytes] = "";
  if (!program || !*program) {
    failure = "the launcher's own path cannot be read";
  } else if (!parts || std::strlen(program) >= sizeof folder) {
    failure = "the launcher's own path is too long";
  } else {
    SplitPath(program, parts);
    if (!CopyText(folder, sizeof folder, parts->drive) ||
        !AppendText(folder, sizeof folder, parts->folder) || !folder[0]) {
      failure = "the launcher's own folder cannot be told";
    } else if (!platform::SetCurrentDirectory(folder)) {
      failure = std::strerror(errno);
    }
  }
  delete parts;
  bool usable = true;
  if (failure) {
    platform::DebugTrace(
        (std::string("working folder not changed to ") + folder + ": " + failure + "\n").c_str());
    if (launcherState.cgFolder[0] != '/') {
      ReportStartFailure(
          "cannot start: the launcher's folder %s, where its pictures are looked "
          "for, cannot be made the working folder: %s",
          folder[0] ? folder : "(unknown)", failure);
      ShowFolderPathBox();
      usable = false;
    }
  }
  (void)eslHeapFree(nullptr, copy);
  return usable;
}

}  // namespace

int LauncherMain() {
  if (!launcherState.cgFolder[0]) {
    ReportStartFailure("cannot start: the path of the folder holding mcg.cgp is too long");
    ShowFolderPathBox();
    return 1;
  }
  // Step 1: the program's own folder becomes the working folder.
  if (!EnterProgramFolder()) return 1;
  // Step 2: the window, hidden; a second launcher ends here.
  if (!CreateLauncherWindow(nullptr, "s_ran", esl::texts::kWindowTitle, LauncherWindowProc, "MAIN",
                            "IDR_MENU", 0, 0, 600, 500)) {
    if (startFailed) return 1;
    if (platform::FindWindow("s_ran", esl::texts::kWindowTitle)) {
      // Another launcher runs: end unseen, with a word for whoever started this one.
      ReportNotice("a launcher is already running here; its window is open, so this one ends");
      return static_cast<int>(lastMessage.wParam);
    }
    ReportStartFailure("cannot start: the window cannot be created: %s",
                       platform::Utf8ToShiftJis(platform::GetLastUiError()).c_str());
    return 1;
  }
  RunMainScreen();
  (void)platform::DestroyWindow(mainWindow);
  mainWindow = nullptr;
  return startFailed ? 1 : static_cast<int>(lastMessage.wParam);
}
