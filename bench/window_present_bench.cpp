// One frame of the launcher's main screen on a real window: SpriteTable::Compose of the demo scene
// (as graphics_bench's ComposeFrame) followed by Screen::Present to a 600 x 500 window shaped by
// the background's alpha, timed as wall time (the present waits for the X server).
// - FullFrame: every pixel differs from the frame before (two scenes, one with its background
//   inverted, shown in turn).
// - ButtonOnly: the Start button flips between its normal and hovered pictures.
// - Unchanged: the same frame again.
// - PresentOnlyFull / PresentOnlyUnchanged: the present without the Compose.
// Needs an X display (DISPLAY); bench/launcher_frame_cost.sh BUILD_DIR --present starts a private
// Xvfb and runs this with it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "graphics/image_loader.h"
#include "graphics/screen.h"
#include "graphics/sprite_table.h"
#include "platform/clock.h"
#include "platform/sdl/window.h"

namespace {

using namespace platform;

constexpr int kWidth = 600;
constexpr int kHeight = 500;
const std::string kAssets = std::string(ESL_SOURCE_DIR) + "/assets/cg/";

class AssetScreen : public Screen {
 public:
  explicit AssetScreen(PresentTarget* target) : Screen(target, kWidth, kHeight) {}
  int ReadPicture(const char* name, Picture* picture) override {
    return LoadPictureFromFiles(this, (kAssets + name + ".bmp").c_str(), picture);
  }
};

// The main screen: background in slot 0, buttons in slots 1 ... 3; the Start button's hovered
// picture kept aside.
struct Scene {
  AssetScreen screen;
  SpriteTable table;
  Picture* background = nullptr;
  Picture* startNormal = nullptr;
  Picture* startOver = nullptr;
  bool ready = false;

  Scene(PresentTarget* target, bool inverted) : screen(target) {
    table.SetScreen(&screen);
    background = screen.LoadPicture("bg");
    ready = background && background->pixels && background->hasAlpha;
    if (ready && inverted) {
      const std::size_t bytes = std::size_t{kWidth} * kHeight * 3;
      for (std::size_t i = 0; i < bytes; ++i) background->pixels[i] ^= 0xFF;
    }
    Place(background, 0, 0, 0, SpriteKind::StaticPending);
    const char* buttons[] = {"uninst_n", "start_n", "end_n"};
    const int rows[] = {100, 156, 356};
    for (int i = 0; i < 3; ++i) {
      Picture* button = screen.LoadPicture(buttons[i]);
      ready = ready && button && button->pixels;
      Place(button, 48, rows[i], i + 1, SpriteKind::Dynamic);
      if (i == 1) startNormal = button;
    }
    startOver = screen.LoadPicture("start_o");
    ready = ready && startOver && startOver->pixels;
    (void)table.Compose();
  }
  void Place(Picture* picture, int x, int y, int slot, SpriteKind kind) {
    if (!picture) return;
    const Rect source{0, 0, picture->width, picture->height};
    const Point where{x, y};
    (void)table.AddSprite(&source, &where, picture, slot, slot, kind);
  }
  void Frame(bool compose) {
    if (compose) (void)table.Compose();
    screen.Present();
  }
};

std::intptr_t Procedure(HWND window, std::uint32_t message, WParam wParam, LParam lParam) {
  return DefWindowProc(window, message, wParam, lParam);
}

// The shaped window, shown and settled; null without a display.
HWND BenchWindow() {
  static HWND window = [] {
    WNDCLASSEX windowClass;
    windowClass.lpfnWndProc = Procedure;
    windowClass.lpszClassName = "present_bench";
    if (!RegisterClassEx(&windowClass)) return HWND{nullptr};
    HWND made = CreateWindowEx(0, "present_bench", "present_bench", WS_POPUP, 212, 134, kWidth,
                               kHeight, nullptr, nullptr, nullptr, nullptr);
    if (!made) return made;
    // The region of the background's alpha, one row of runs at a time.
    AssetScreen loader(nullptr);
    Picture* picture = loader.LoadPicture("bg");
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    for (int y = 0; picture && picture->alpha && y < picture->height; ++y) {
      const std::uint8_t* row = picture->alpha + static_cast<std::size_t>(y) * picture->width;
      for (int x = 0; x < picture->width;) {
        while (x < picture->width && row[x] < 0x80) ++x;
        const int start = x;
        while (x < picture->width && row[x] >= 0x80) ++x;
        if (x > start) {
          HRGN run = CreateRectRgn(start, y, x, y + 1);
          CombineRgn(region, region, run, RGN_OR);
          DeleteObject(run);
        }
      }
    }
    if (!SetWindowRgn(made, region, true)) DeleteObject(region);
    ShowWindow(made, SW_SHOWNORMAL);
    UpdateWindow(made);
    Message message;
    for (int round = 0; round < 50; ++round) {
      while (PeekMessage(&message, PeekRemove::Yes)) DispatchMessage(&message);
      Sleep(2);
    }
    return made;
  }();
  return window;
}

enum class Change { Full, Button, None };

void Run(benchmark::State& state, Change change, bool compose) {
  HWND window = BenchWindow();
  if (!window) return state.SkipWithError("no X display (set DISPLAY)");
  PresentTarget* target = GetWindowPresentTarget(window);
  Scene normal(target, false), inverted(target, true);
  if (!normal.ready || !inverted.ready) return state.SkipWithError("demo pictures missing");
  normal.Frame(true);
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    switch (change) {
      case Change::Full:
        (flip ? inverted : normal).Frame(compose);
        break;
      case Change::Button:
        normal.Place(flip ? normal.startOver : normal.startNormal, 48, 156, 2, SpriteKind::Dynamic);
        normal.Frame(compose);
        break;
      case Change::None:
        normal.Frame(compose);
        break;
    }
  }
}

void FullFrame(benchmark::State& state) { Run(state, Change::Full, true); }
void ButtonOnly(benchmark::State& state) { Run(state, Change::Button, true); }
void Unchanged(benchmark::State& state) { Run(state, Change::None, true); }
void PresentOnlyFull(benchmark::State& state) { Run(state, Change::Full, false); }
void PresentOnlyUnchanged(benchmark::State& state) { Run(state, Change::None, false); }

BENCHMARK(FullFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(ButtonOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Unchanged)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(PresentOnlyFull)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(PresentOnlyUnchanged)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
