// The main screen: the background picture that also shapes the window, the three picture buttons
// (uninstall, start, end) with their normal, over and down pictures, hover tracking, the actions
// and the window drag. UI thread only.
#pragma once

#include "platform/sdl/geometry.h"
#include "platform/sdl/region.h"

struct Picture;

enum class ScreenState { Idle, ConfirmUninstall, LaunchGame, RequestClose };

extern int hoveredButton;            // button showing its over picture; -1 for none
extern platform::POINT dragAnchor;   // client position at which the current drag began
extern ScreenState screenState;

// Sets up the screen, shows the window and runs the main loop until the launcher ends. Returns 0.
int RunMainScreen();
// Puts button (0-2) in picture state (0 normal, 1 over, 2 down) into its sprite slot; loads every
// button picture on the first call. Other buttons do nothing. Neither composes nor presents.
void DrawButton(int button, int state);
// The loaded button picture of that name (compared by its text), or null.
Picture* FindButtonPicture(const char* name);
// Puts the background picture "bg" into slot 0 (static, layer 0).
void DrawBackground();
// The button under cursorPos or -1; keeps the pictures and hoveredButton up to date, composing
// and presenting while a button is under the cursor and in the frame the cursor leaves it.
int UpdateHover();
// A new region of the picture's pixels whose alpha is 128 or more (window coordinates); the
// picture's whole rectangle when it has no alpha.
platform::HRGN BuildWindowRegion(const char* pictureName);
// PresentIfDirty on the current screen, when there is one.
void PresentScreen();
