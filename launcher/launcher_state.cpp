#include "launcher/launcher_state.h"

#include <cstdlib>
#include <cstring>

#include "graphics/image_loader.h"
#include "launcher/cg_archive_reader.h"
#include "launcher/launcher_texts.h"
#include "launcher/launcher_window.h"
#include "launcher/main_screen.h"
#include "launcher/path_parts.h"
#include "library/core/heap.h"
#include "library/core/library_init.h"
#include "platform/process_environment.h"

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
  char found[260];
  char folder[260] = "cg/";
  std::uint32_t length = platform::SearchPath("./", "mcg.cgp", sizeof found, found);
  if (length > 0 && length < sizeof found) {
    FolderOf(found, folder, sizeof folder);
  } else {
    length = platform::SearchPath(baseFolder, "mcg.cgp", sizeof found, found);
    if (length > 0 && length < sizeof found) {
      FolderOf(found, folder, sizeof folder);
      if (!AppendText(folder, sizeof folder, "cg/")) (void)CopyText(folder, sizeof folder, "cg/");
    }
  }
  // A folder too long for the archive name falls back to the relative default.
  if (std::strlen(folder) + std::strlen("mcg.cgp") + 1 > sizeof launcherState.cgArchivePath) {
    (void)CopyText(folder, sizeof folder, "cg/");
  }
  (void)CopyText(launcherState.cgFolder, sizeof launcherState.cgFolder, folder);
  (void)CopyText(launcherState.cgArchivePath, sizeof launcherState.cgArchivePath, folder);
  (void)AppendText(launcherState.cgArchivePath, sizeof launcherState.cgArchivePath, "mcg.cgp");
}

void ConstructLauncherState() {
  launcherState.currentScreen = nullptr;
  launcherState.screen = nullptr;
  launcherState.sprites = nullptr;
  (void)glsInitializeLibrary();
  ResolveResourcePaths();
  std::atexit(TearDownLauncherState);
}

int ReadPicture(const char* name, Picture* picture) {
  if (!name || !*name) return 0;
  char path[260];
  char entry[260];
  // Names that do not fit are refused: they would overrun the path buffers.
  if (CopyText(path, sizeof path, launcherState.cgFolder) && AppendText(path, sizeof path, name) &&
      AppendBmpUnlessPresent(path, sizeof path) &&
      LoadPictureFromFiles(launcherState.screen, path, picture)) {
    return 1;
  }
  if (CopyText(entry, sizeof entry, name) && AppendBmpUnlessPresent(entry, sizeof entry) &&
      ReadPictureFromArchive(launcherState.cgArchivePath, entry, picture)) {
    return 1;
  }
  quitRequested = 1;
  (void)platform::PostMessage(mainWindow, platform::WM_DESTROY, 0, 0);
  return 0;
}

int LauncherMain() {
  // Step 1: the program's own folder becomes the working folder.
  char commandLine[260];
  std::strncpy(commandLine, platform::GetCommandLine(), sizeof commandLine - 1);
  commandLine[sizeof commandLine - 1] = 0;
  char* program = std::strtok(commandLine, "\"");
  if (program) {
    PathParts parts;
    SplitPath(program, &parts);
    char folder[260] = "";
    if (CopyText(folder, sizeof folder, parts.drive) &&
        AppendText(folder, sizeof folder, parts.folder) && folder[0]) {
      (void)platform::SetCurrentDirectory(folder);
    }
  }
  // Step 2: the window, hidden; a second launcher ends here.
  if (!CreateLauncherWindow(nullptr, "s_ran", esl::texts::kWindowTitle, LauncherWindowProc, "MAIN",
                            "IDR_MENU", 0, 0, 600, 500)) {
    return static_cast<int>(lastMessage.wParam);
  }
  RunMainScreen();
  (void)platform::DestroyWindow(mainWindow);
  mainWindow = nullptr;
  return static_cast<int>(lastMessage.wParam);
}
