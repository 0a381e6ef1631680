/*
 * Runs the launcher's main screen. RunMainScreen creates the LauncherScreen and SpriteTable in
 * launcherState, shapes the window from the alpha of the picture "bg", puts the background and the
 * three buttons into sprite slots and shows the window. It then runs one step of a small state
 * machine per FrameStep. IdleStep hit-tests the buttons through UpdateHover: a primary click
 * switches screenState so the action runs in the next frame, and a left-button drag moves the
 * window. The action steps launch a program from installFolder and post WM_DESTROY, or post
 * WM_CLOSE. Button pictures are loaded once, on the first DrawButton, and found again by name.
 */
#include "launcher/main_screen.h"

#include <cstring>
#include <new>

#include "launcher/failure_report.h"
#include "launcher/install.h"
#include "launcher/launcher_state.h"
#include "launcher/launcher_texts.h"
#include "launcher/launcher_window.h"
#include "launcher/path_parts.h"
#include "platform/sdl/message_box.h"
#include "platform/text_encoding.h"

using namespace platform;

int hoveredButton = -1;
POINT dragAnchor;
ScreenState screenState = ScreenState::Idle;

namespace {

// pictures is indexed by DrawButton's state. slot is both the sprite slot and the layer, and it is
// what UpdateHover hit-tests. Every button shares the column kButtonX.
struct Button {
  const char* pictures[3];  // normal, over, down
  int slot;                 // also its layer
  int y;
};
constexpr int kButtonX = 48;
// IdleStep maps clicks by this index order: 0 uninstall, 1 start, 2 end. Slots 1 to 3 leave slot 0
// to the background.
constexpr Button kButtons[3] = {
    {{"uninst_n", "uninst_o", "uninst_d"}, 1, 100},
    {{"start_n", "start_o", "start_d"}, 2, 156},
    {{"end_n", "end_o", "end_d"}, 3, 356},
};

// Every button picture is loaded on the first draw and kept; the ones no button shows must still
// be readable, or the launcher ends.
constexpr const char* kAllButtonPictures[] = {
    "inst_n",  "inst_o",  "inst_d",  "uninst_n",    "uninst_o",    "uninst_d",
    "start_n", "start_o", "start_d", "pro_n",       "pro_o",       "pro_d",
    "ori_n",   "ori_o",   "ori_d",   "mov_n",       "mov_o",       "mov_d",
    "end_n",   "end_o",   "end_d",   "charainfo_n", "charainfo_o", "charainfo_d",
};
constexpr int kPictureCount = sizeof kAllButtonPictures / sizeof kAllButtonPictures[0];
// Parallel to kAllButtonPictures by index; an entry stays null when its picture did not load.
Picture* buttonPictures[kPictureCount] = {};
// Set before the loading loop, so the pictures are asked for once even when some of them fail.
bool buttonPicturesLoaded = false;
Picture* backgroundPicture = nullptr;

void ComposeAndPresent() {
  if (launcherState.sprites) (void)launcherState.sprites->Compose();
  PresentScreen();
}

// Posted rather than acted on at once, so the window is torn down from the message pump in a later
// FrameStep.
void PostDestroy() { (void)PostMessage(mainWindow, WM_DESTROY, 0, 0); }

// Builds a program path of the install folder; false when it would not fit.
bool InstallPath(char* path, std::size_t capacity, const char* program) {
  path[0] = 0;
  return AppendText(path, capacity, installFolder) && AppendText(path, capacity, program);
}

void IdleStep() {
  // A primary click on a button only chooses the next state; the action itself runs in the next
  // frame's step.
  int hit = UpdateHover();
  bool drag = false;
  if (clickState == 1) {
    switch (hit) {
      case 0: screenState = ScreenState::ConfirmUninstall; return;
      case 1: screenState = ScreenState::LaunchGame; return;
      case 2: screenState = ScreenState::RequestClose; return;
      default:
        // A primary click off the buttons starts a drag, anchored at the client point that was
        // grabbed.
        dragAnchor = cursorPos;
        drag = true;
        break;
    }
  } else {
    // Without a click, an ongoing drag goes on only while no button is under the cursor.
    drag = hit == -1;
  }
  if (!drag || dragState != 1) return;
  // Example: anchor (100,20) and the cursor at screen (500,300) put the window's corner at
  // (400,280), which keeps the grabbed point under the cursor. A cursor outside the client bounds
  // ends the drag.
  if (cursorPos.x >= 0 && cursorPos.x <= windowWidth && cursorPos.y >= 0 &&
      cursorPos.y <= windowHeight) {
    POINT cursor = cursorPos;
    (void)ClientToScreen(mainWindow, &cursor);
    (void)MoveWindow(mainWindow, cursor.x - dragAnchor.x, cursor.y - dragAnchor.y, windowWidth,
                     windowHeight, true);
  } else {
    dragState = 0;
  }
}

void ConfirmUninstallStep() {
  // The box runs its own message loop, so the window procedure can run inside this call.
  const int answer =
      MessageBox(mainWindow, esl::texts::kUninstallQuestion, esl::texts::kUninstallCaption, 0xF04);
  if (answer == 0 && *GetLastUiError()) {
    ReportNotice("the uninstall question cannot be shown (%s): not uninstalling",
                 Utf8ToShiftJis(GetLastUiError()).c_str());
  }
  if (answer == IDYES) {
    char path[platform::kMaxPathBytes];
    if (InstallPath(path, sizeof path, "/setup.exe")) (void)LaunchProgram(path, "");
    quitRequested = 1;
    PostDestroy();
  }
  // Every answer returns to Idle and clears click and drag, so the click that opened the box
  // neither repeats nor drags the window.
  screenState = ScreenState::Idle;
  clickState = 0;
  dragState = 0;
}

// Shows the start button down, then ends the launcher through quitRequested and WM_DESTROY whether
// or not the launch happened.
void LaunchGameStep() {
  DrawButton(1, 2);
  char path[platform::kMaxPathBytes];
  if (InstallPath(path, sizeof path, "/GameSys.exe")) (void)LaunchProgram(path, "");
  quitRequested = 1;
  PostDestroy();
}

void RequestCloseStep() {
  DrawButton(2, 2);
  // Back to Idle first; what closing does is left to the window procedure when it receives
  // WM_CLOSE.
  screenState = ScreenState::Idle;
  (void)PostMessage(mainWindow, WM_CLOSE, 0, 0);
}

}  // namespace

Picture* FindButtonPicture(const char* name) {
  if (!name) return nullptr;
  for (int i = 0; i < kPictureCount; ++i) {
    if (std::strcmp(kAllButtonPictures[i], name) == 0) return buttonPictures[i];
  }
  return nullptr;
}

void PresentScreen() {
  if (launcherState.currentScreen) launcherState.currentScreen->PresentIfDirty();
}

void DrawButton(int button, int state) {
  if (!launcherState.screen || !launcherState.sprites) return;
  // Loading comes before the range check, so even a call with an invalid button loads every
  // picture.
  if (!buttonPicturesLoaded) {
    buttonPicturesLoaded = true;
    for (int i = 0; i < kPictureCount; ++i) {
      buttonPictures[i] = launcherState.screen->LoadPicture(kAllButtonPictures[i]);
    }
  }
  if (button < 0 || button > 2 || state < 0 || state > 2) return;
  Picture* picture = FindButtonPicture(kButtons[button].pictures[state]);
  if (!picture) return;
  // The whole picture is drawn at the button's fixed spot.
  Rect source{0, 0, picture->width, picture->height};
  Point where{kButtonX, kButtons[button].y};
  (void)launcherState.sprites->AddSprite(&source, &where, picture, kButtons[button].slot,
                                         kButtons[button].slot, SpriteKind::Dynamic);
}

void DrawBackground() {
  if (!launcherState.screen || !launcherState.sprites) return;
  // Loaded once and kept for later calls.
  if (!backgroundPicture) backgroundPicture = launcherState.screen->LoadPicture("bg");
  if (!backgroundPicture) return;
  Rect source{0, 0, backgroundPicture->width, backgroundPicture->height};
  // Slot 0, layer 0, as a static sprite, so the buttons in slots 1 to 3 lie over it.
  Point where{0, 0};
  (void)launcherState.sprites->AddSprite(&source, &where, backgroundPicture, 0, 0,
                                         SpriteKind::StaticPending);
}

int UpdateHover() {
  int hit = -1;
  if (launcherState.sprites) {
    // Slots are tested in button order and the first hit wins.
    for (int button = 0; button < 3 && hit < 0; ++button) {
      if (launcherState.sprites->HitTest(cursorPos.x, cursorPos.y, kButtons[button].slot)) {
        hit = button;
      }
    }
  }
  // While a button is hovered it is redrawn and composed every frame. Example: moving from start
  // (1) to end (2) draws end over, draws start normal and sets hoveredButton to 2.
  if (hit >= 0) {
    DrawButton(hit, 1);
    if (hoveredButton != -1 && hoveredButton != hit) DrawButton(hoveredButton, 0);
    hoveredButton = hit;
    ComposeAndPresent();
    return hit;
  }
  // Leaving every button redraws the last hovered one in its normal picture, once.
  if (hoveredButton != -1) {
    DrawButton(hoveredButton, 0);
    ComposeAndPresent();
    hoveredButton = -1;
  }
  return -1;
}

HRGN BuildWindowRegion(const char* pictureName) {
  // The region starts empty and is returned empty when there is no screen or picture; the caller
  // owns it.
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  if (!launcherState.screen || !region) return region;
  Picture* picture = launcherState.screen->LoadPicture(pictureName);
  if (!picture) return region;
  const std::uint8_t* alpha = picture->alpha;
  if (!picture->hasAlpha || !alpha) {
    // Without an alpha companion every pixel is opaque: the whole rectangle.
    HRGN whole = CreateRectRgn(0, 0, picture->width, picture->height);
    (void)CombineRgn(region, region, whole, RGN_OR);
    (void)DeleteObject(whole);
  } else {
    // Each row's alpha is width bytes with no padding, and each run of opaque pixels becomes one
    // rectangle one pixel high. Example: a row 00 FF FF 00 FF gives runs [1,3) and [4,5).
    for (int y = 0; y < picture->height; ++y) {
      const std::uint8_t* row = alpha + static_cast<std::size_t>(y) * picture->width;
      int runStart = -1;
      for (int x = 0; x < picture->width; ++x) {
        if (runStart < 0) {
          if (row[x] >= 0x80) runStart = x;
        } else if (row[x] <= 127) {
          HRGN run = CreateRectRgn(runStart, y, x, y + 1);
          (void)CombineRgn(region, region, run, RGN_OR);
          (void)DeleteObject(run);
          runStart = -1;
        }
      }
      // A run that reaches the end of the row is closed at width.
      if (runStart >= 0) {
        HRGN run = CreateRectRgn(runStart, y, picture->width, y + 1);
        (void)CombineRgn(region, region, run, RGN_OR);
        (void)DeleteObject(run);
      }
    }
  }
  (void)launcherState.screen->FreePicture(picture);
  return region;
}

// The sprite table is tied to the screen before anything is drawn. The first frame is composed and
// presented before ShowWindow, so the window is painted by the time it appears.
int RunMainScreen() {
  (void)RecordStartPath();
  launcherState.screen =
      new (std::nothrow) LauncherScreen(GetWindowPresentTarget(mainWindow), windowWidth, windowHeight);
  // A currentScreen that is already set is kept.
  if (!launcherState.currentScreen) launcherState.currentScreen = launcherState.screen;
  launcherState.sprites = new (std::nothrow) SpriteTable;
  // On failure, whichever of the two was made stays in launcherState.
  if (!launcherState.screen || !launcherState.sprites) {
    ReportStartFailure("cannot start: no memory for the screen");
    return 0;
  }
  launcherState.sprites->SetScreen(launcherState.screen);
  // The sound board opens the mixing server and keeps its channels idle: the launcher plays
  // nothing. Without a sound device it stays silent and the launcher goes on.
  launcherState.soundBoard = new (std::nothrow) SoundBoard;
  HRGN region = BuildWindowRegion("bg");
  // On success the window takes the region; otherwise it is deleted here.
  if (!SetWindowRgn(mainWindow, region, true)) (void)DeleteObject(region);
  // Cleared so the checks after each draw see only failures of this start-up.
  quitRequested = 0;
  DrawBackground();
  if (quitRequested == 1) return 0;
  for (int button = 0; button < 3; ++button) {
    DrawButton(button, 0);
    if (quitRequested == 1) return 0;
  }
  (void)launcherState.sprites->Compose();
  PresentScreen();
  // Read here too: a window manager need not activate the window when it maps.
  RefreshInstallFolder();
  (void)ShowWindow(mainWindow, SW_SHOWNORMAL);
  (void)UpdateWindow(mainWindow);
  // One frame before the loop pumps the newly shown window; WM_QUIT here ends at once.
  if (FrameStep() != 1) return 0;
  screenState = ScreenState::Idle;
  // Each pass runs one step for the current state, then one frame.
  do {
    switch (screenState) {
      case ScreenState::Idle: IdleStep(); break;
      case ScreenState::ConfirmUninstall: ConfirmUninstallStep(); break;
      case ScreenState::LaunchGame: LaunchGameStep(); break;
      case ScreenState::RequestClose: RequestCloseStep(); break;
    }
  } while (FrameStep() == 1);
  return 0;
}
