// The launcher's process-wide state and start-up: where its pictures are, the objects the main
// screen creates, the quit flag, the picture resolver and the entry point. UI thread only.
#pragma once

#include <cstdint>

#include "graphics/screen.h"
#include "graphics/sound_board.h"
#include "graphics/sprite_table.h"
#include "platform/process_environment.h"

struct LauncherState {
  // Folder of loose picture files, with trailing separator; empty when the folder found is too
  // long to use (the launcher then does not start).
  char cgFolder[platform::kMaxPathBytes];
  char cgArchivePath[platform::kMaxPathBytes];  // cgFolder + "mcg.cgp"
  Screen* currentScreen;                        // the screen that presents to the window
  Screen* screen;                               // the launcher's screen, owned
  SpriteTable* sprites;                         // composed onto screen, owned
  SoundBoard* soundBoard;                       // mixing server and idle channels, owned
};

extern LauncherState launcherState;
// 1 when the launcher is to end. 1 at process start, so nothing is drawn while the window is
// being created; the main screen clears it just before it first draws.
extern std::int32_t quitRequested;
// The folder list of the second probe for "mcg.cgp": empty, so it finds nothing.
extern const char baseFolder[];

// The Screen the launcher draws on: its pictures come from ReadPicture below.
class LauncherScreen final : public Screen {
 public:
  using Screen::Screen;
  int ReadPicture(const char* name, Picture* picture) override;
};

// Builds LauncherState before the entry point: starts the library, resolves the picture paths
// and registers the teardown for process exit.
void ConstructLauncherState();
// Fills cgFolder and cgArchivePath: the start folder when "mcg.cgp" is there, else a search of
// baseFolder + "cg/", else "cg/". Both are left empty when the folder found is too long.
void ResolveResourcePaths();
// Fills `picture` from the loose file cgFolder + name (".bmp" added when the name lacks it), else
// from the entry name (+ ".bmp") of the CG archive. A picture neither yields ends the launcher
// (quitRequested 1, WM_DESTROY posted) after telling on standard error where it was looked for.
// Nonzero on success.
int ReadPicture(const char* name, Picture* picture);
// Reads the picture `name` like ReadPicture, but a picture found nowhere is no failure and an
// archive that cannot be opened is not told: for the window icon, which may be missing.
int ReadOptionalPicture(const char* name, Picture* picture);
// The entry point: makes the program's folder the working folder, creates the window, runs the
// main screen and returns the exit code: the last message's wParam, or 1 when the launcher could
// not start.
int LauncherMain();
