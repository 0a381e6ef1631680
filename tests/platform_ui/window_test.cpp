/*
 * Tests the SDL window layer against the private Xvfb screen, which is 1024 x 768 with a black
 * root. The areas covered are window lifetime and claimed names, regions that shape both the
 * pixels and the clicks, exact BGR presents with clipping, presents of changed parts, repaints
 * after contents are lost, the cursor position, mouse and key messages, activation, and icons. The
 * fixture creates hidden windows of the recording class. ShowAndSettle shows one and pumps until
 * it is active and painted. The checks then compare the messages RecordingProc recorded, or
 * screenshots taken with ImageMagick's import, with what is expected. All tests share the global
 * record and clear it before each phase.
 */
#include "platform/sdl/window.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/platform_ui/ui_test_support.h"

namespace {

using namespace platform;
using ui_test::received;
using ui_test::ReceivedOf;
using ui_test::Shell;

// x goes in the low 16 bits and y in the high 16 bits, both signed. For example, (-1,5) packs to
// 0x0005FFFF, and (7,-2) packs to 0xFFFE0007, which as a signed 32-bit value is -0x1FFF9.
TEST(LParam, PacksAndReadsSignedCoordinates) {
  struct Row {
    int x, y;
    LParam packed;
  };
  const Row rows[] = {
      {0, 0, 0}, {300, 200, 300 | (200 << 16)}, {-1, 5, 0x0005FFFF}, {7, -2, -0x1FFF9}};
  for (const Row& row : rows) {
    EXPECT_EQ(MakeLParam(row.x, row.y), row.packed) << row.x << "," << row.y;
    EXPECT_EQ(GetXLParam(row.packed), row.x);
    EXPECT_EQ(GetYLParam(row.packed), row.y);
  }
}

// A screenshot of the whole screen as raw RGB bytes.
std::vector<std::uint8_t> Screenshot() {
  // mkstemp only reserves a unique name; the descriptor is closed because import writes by path.
  // The "rgb:" output at depth 8 is raw R, G, B bytes in row order with no header, so callers
  // check that the size is 1024 * 768 * 3.
  char path[] = "/tmp/window_test_shot.XXXXXX";
  int fd = mkstemp(path);
  close(fd);
  Shell(std::string("import -window root -depth 8 rgb:") + path);
  std::ifstream file(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
  std::remove(path);
  return bytes;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ESL_REQUIRE_X_SERVER();
    ASSERT_NE(ui_test::RecordingClass(), nullptr);
    received.clear();
  }

  // The class name differs in case from the registered "ui_test", so this also relies on class
  // lookup ignoring case. Windows start hidden.
  HWND Create(const char* title, int x, int y, int width, int height) {
    HWND window = CreateWindowEx(WS_EX_APPWINDOW, "UI_TEST", title, WS_POPUP, x, y, width, height,
                                 nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(window, nullptr) << title;
    return window;
  }

  // Shows the window and waits until it is active and painted.
  void ShowAndSettle(HWND window) {
    // UpdateWindow asks for the first paint. The 50 ms pump afterwards lets that paint reach the
    // screen before a screenshot is taken.
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    EXPECT_TRUE(ui_test::PumpUntil([&] {
      for (const auto& entry : ReceivedOf(window, {WM_ACTIVATE})) {
        if (entry.wParam == WA_ACTIVE) return true;
      }
      return false;
    })) << "no activation after showing";
    ui_test::PumpFor(50);
  }

  static std::string VisibleWindowsNamed(const char* title) {
    // The anchored pattern matches the exact title only. The result is empty when no visible
    // window has that name.
    return Shell(std::string("xdotool search --onlyvisible --name '^") + title + "$' 2>/dev/null");
  }
};

TEST_F(WindowTest, CreatedHiddenThenShownAndDestroyed) {
  HWND window = Create("lifetime", 100, 80, 200, 150);
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ(VisibleWindowsNamed("lifetime"), "");
  EXPECT_TRUE(FindWindow("ui_test", "lifetime"));
  // A second window with the same class (in another case) and the same title must be refused.
  EXPECT_EQ(CreateWindowEx(0, "Ui_Test", "lifetime", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                           nullptr, nullptr),
            nullptr)
      << "class and title are claimed";
  received.clear();

  ShowAndSettle(window);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_NE(VisibleWindowsNamed("lifetime"), "");
  EXPECT_FALSE(ReceivedOf(window, {WM_PAINT}).empty());
  EXPECT_FALSE(ReceivedOf(window, {WM_NCACTIVATE}).empty());
  RECT client;
  ASSERT_TRUE(GetClientRect(window, &client));
  // WS_POPUP has no frame, so the client area is the full 200 x 150.
  EXPECT_EQ(client.right, 200);
  EXPECT_EQ(client.bottom, 150);
  POINT origin{0, 0};
  ASSERT_TRUE(ClientToScreen(window, &origin));
  EXPECT_EQ(origin.x, 100);
  EXPECT_EQ(origin.y, 80);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);

  received.clear();
  // The posted message is still queued when DestroyWindow runs, which shows whether it gets
  // dropped.
  EXPECT_TRUE(PostMessage(window, WM_USER, 1, 2));  // still queued when the window goes
  ASSERT_TRUE(DestroyWindow(window));
  // Only WM_DESTROY arrives synchronously. Nothing else may reach the procedure during
  // DestroyWindow.
  ASSERT_EQ(received.size(), 1u) << "WM_DESTROY is sent before DestroyWindow returns";
  EXPECT_EQ(received[0].message, WM_DESTROY);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(FindWindow("ui_test", "lifetime"));
  // Pumping afterwards must not deliver the queued WM_USER to the dead window.
  ui_test::PumpFor(30);
  EXPECT_EQ(received.size(), 1u) << "messages for a destroyed window are dropped";
  EXPECT_EQ(VisibleWindowsNamed("lifetime"), "");
}

TEST_F(WindowTest, RegionCutsTheOutlineAndItsClicks) {
  HWND window = Create("shaped", 100, 100, 200, 200);
  ASSERT_NE(window, nullptr);
  // An L: the top half, and the left half of the bottom half.
  HRGN region = CreateRectRgn(0, 0, 200, 100);
  HRGN foot = CreateRectRgn(0, 100, 100, 200);
  // The union is done in place, with the destination as a source.
  CombineRgn(region, region, foot, RGN_OR);
  DeleteObject(foot);
  ASSERT_NE(SetWindowRgn(window, region, true), 0);
  // After SetWindowRgn the window owns the region, so the caller cannot delete it.
  EXPECT_FALSE(DeleteObject(region)) << "the window owns its region";
  ShowAndSettle(window);

  std::vector<std::uint8_t> shot = Screenshot();
  ASSERT_EQ(shot.size(), 1024u * 768u * 3u);
  auto pixel = [&](int x, int y) {
    const std::uint8_t* p = &shot[(static_cast<std::size_t>(y) * 1024 + x) * 3];
    return std::vector<int>{p[0], p[1], p[2]};  // red, green, blue
  };
  // RecordingProc stores blue 0x20, green 0x40, red 0xC0, so the screenshot's R, G, B order shows
  // it as C0, 40, 20.
  const std::vector<int> painted{0xC0, 0x40, 0x20};
  const std::vector<int> desktop{0, 0, 0};
  struct Probe {
    const char* name;
    int x, y;
    std::vector<int> colour;
  };
  // The window covers (100,100) to (299,299). The top band fills rows 100 to 199 across its full
  // width; the foot covers columns 100 to 199 of rows 200 to 299. So (199,299) is inside, while
  // (200,299) and (150,300) are just outside.
  const Probe probes[] = {
      {"top-left corner", 100, 100, painted},    {"top-right corner", 299, 100, painted},
      {"inside the foot", 150, 250, painted},    {"last pixel of the foot", 199, 299, painted},
      {"cut-away part", 250, 250, desktop},      {"right of the foot", 200, 299, desktop},
      {"outside the window", 99, 100, desktop},  {"below the window", 150, 300, desktop},
  };
  for (const Probe& probe : probes) {
    EXPECT_EQ(pixel(probe.x, probe.y), probe.colour) << probe.name;
  }

  received.clear();
  // The first click lands in the cut-away part and must reach nothing. The second lands in the
  // foot, at client (150-100, 250-100) = (50,150).
  Shell("xdotool mousemove 250 250 click 1");
  Shell("xdotool mousemove 150 250 click 1");
  ASSERT_TRUE(ui_test::PumpUntil([&] { return !ReceivedOf(window, {WM_LBUTTONUP}).empty(); }));
  std::vector<ui_test::Received> presses = ReceivedOf(window, {WM_LBUTTONDOWN});
  ASSERT_EQ(presses.size(), 1u) << "the click in the cut-away part must not arrive";
  EXPECT_EQ(GetXLParam(presses[0].lParam), 50);
  EXPECT_EQ(GetYLParam(presses[0].lParam), 150);
  DestroyWindow(window);
}

TEST_F(WindowTest, PresentsBgrPixelsExactlyAndClipsToTheWindow) {
  // An odd width, so that the last pixels of each row take the slow path of the widening.
  constexpr int kWidth = 103;
  constexpr int kHeight = 5;
  HWND window = Create("pixels", 10, 20, kWidth, kHeight);
  ASSERT_NE(window, nullptr);
  ShowAndSettle(window);  // painted plain first
  // The image is 110 columns wide, 7 more than the window. Placed at x = -5, its columns 0 to 4
  // and 108 to 109 fall outside the window.
  std::vector<std::uint8_t> image((kWidth + 7) * kHeight * 3);
  // Each channel gets its own value, so swapped channels or shifted columns show up as wrong
  // pixels.
  auto colour = [](int x, int y, int channel) { return (x * 7 + y * 50 + channel * 85) & 0xFF; };
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth + 7; ++x) {
      for (int channel = 0; channel < 3; ++channel) {
        image[(y * (kWidth + 7) + x) * 3 + channel] = static_cast<std::uint8_t>(colour(x, y, channel));
      }
    }
  }
  // Placed 5 pixels left of the window and 2 past its right edge: both ends are cut.
  GetWindowPresentTarget(window)->PresentBgr24(-5, 0, kWidth + 7, kHeight, image.data(),
                                               (kWidth + 7) * 3);
  std::vector<std::uint8_t> shot = Screenshot();
  ASSERT_EQ(shot.size(), 1024u * 768u * 3u);
  int wrong = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const std::uint8_t* rgb = &shot[(static_cast<std::size_t>(20 + y) * 1024 + 10 + x) * 3];
      for (int channel = 0; channel < 3; ++channel) {
        // Window column x shows image column x + 5. Image channel 0 is blue, while the screenshot
        // keeps blue at index 2. For example, screen pixel (10,20) must hold colour(5,0,0) = 35 in
        // rgb[2].
        wrong += rgb[2 - channel] != colour(x + 5, y, channel);  // screenshot is R, G, B
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  DestroyWindow(window);
}

TEST_F(WindowTest, ProgramMovesSendWmMoveAndTheCursorIsExact) {
  HWND window = Create("moving", 100, 100, 120, 90);
  ASSERT_NE(window, nullptr);
  ShowAndSettle(window);
  received.clear();
  // MoveWindow sends WM_MOVE before it returns. The lParam is the client origin in screen
  // coordinates.
  ASSERT_TRUE(MoveWindow(window, 300, 200, 120, 90, true));
  std::vector<ui_test::Received> moves = ReceivedOf(window, {WM_MOVE});
  ASSERT_EQ(moves.size(), 1u) << "WM_MOVE is sent before MoveWindow returns";
  EXPECT_EQ(moves[0].lParam, MakeLParam(300, 200));
  // A move to the same position must not produce a second WM_MOVE.
  ASSERT_TRUE(MoveWindow(window, 300, 200, 120, 90, true));
  EXPECT_EQ(ReceivedOf(window, {WM_MOVE}).size(), 1u) << "no move, no WM_MOVE";
  // Pumping afterwards shows that no queued copy of the move arrives later.
  ui_test::PumpFor(100);
  EXPECT_EQ(ReceivedOf(window, {WM_MOVE}).size(), 1u) << "the move is announced once";

  const std::string id = Shell("xdotool search --name '^moving$'");
  EXPECT_NE(Shell("xdotool getwindowgeometry " + id).find("Position: 300,200"), std::string::npos);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  EXPECT_EQ(origin.x, 300);
  EXPECT_EQ(origin.y, 200);

  // A warp moves the pointer without motion through the window; the position must follow.
  for (POINT target : {POINT{123, 234}, POINT{700, 500}, POINT{310, 210}}) {
    Shell("xdotool mousemove " + std::to_string(target.x) + " " + std::to_string(target.y));
    POINT cursor;
    // The position is read at once, without pumping, so it cannot depend on a motion event.
    ASSERT_TRUE(GetCursorPos(&cursor));
    EXPECT_EQ(cursor.x, target.x);
    EXPECT_EQ(cursor.y, target.y);
  }
  DestroyWindow(window);
}

// Presents send only what changed since the last one; whatever the mix of changes, the screen
// must end up showing exactly the image.
TEST_F(WindowTest, PresentsOfChangedPartsShowTheWholeImageExactly) {
  constexpr int kWidth = 61;  // odd: the widening's slow path at row ends
  constexpr int kHeight = 23;
  constexpr int kLeft = 30, kTop = 40;
  HWND window = Create("changes", kLeft, kTop, kWidth, kHeight);
  ASSERT_NE(window, nullptr);
  ShowAndSettle(window);
  PresentTarget* target = GetWindowPresentTarget(window);
  std::vector<std::uint8_t> image(kWidth * kHeight * 3);
  // Multiplying the index by 13 makes neighbouring bytes differ, so an off-by-one copy is visible.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13);
  // XOR with a nonzero value always changes all three channels, and a second XOR with the same
  // value restores them.
  auto poke = [&](int x, int y, std::uint8_t value) {
    for (int channel = 0; channel < 3; ++channel) image[(y * kWidth + x) * 3 + channel] ^= value;
  };
  auto presentAll = [&] { target->PresentBgr24(0, 0, kWidth, kHeight, image.data(), kWidth * 3); };
  // A part of the image presented on its own: (x, y, width, height) of the window.
  auto presentPart = [&](int x, int y, int width, int height) {
    // The source starts at (x,y) of the full image but keeps the full image's stride.
    target->PresentBgr24(x, y, width, height, &image[(y * kWidth + x) * 3], kWidth * 3);
  };
  struct Case {
    const char* name;
    std::function<void()> step;
  };
  // The cases run in order on one window, and each starts from the screen the previous one left.
  // Every check compares the whole window with the current image, including the parts not sent
  // this time.
  const Case cases[] = {
      {"whole image", presentAll},
      {"nothing changed", presentAll},
      {"first pixel", [&] { poke(0, 0, 0x80); presentAll(); }},
      {"last pixel", [&] { poke(kWidth - 1, kHeight - 1, 0x01); presentAll(); }},
      {"one byte of the last column", [&] { image[(5 * kWidth + kWidth - 1) * 3 + 2] ^= 4; presentAll(); }},
      {"bands far apart and at different columns",
       [&] {
         poke(3, 1, 0x10);
         poke(50, 2, 0x10);
         poke(20, 19, 0x22);
         poke(21, 20, 0x22);
         presentAll();
       }},
      {"a run in every other row",
       [&] {
         for (int y = 0; y < kHeight; y += 2) poke(7 + y, y, 0x40);
         presentAll();
       }},
      {"a part presented alone",
       [&] {
         for (int y = 6; y < 12; ++y) {
           for (int x = 10; x < 30; ++x) poke(x, y, 0x33);
         }
         presentPart(10, 6, 20, 6);
       }},
      {"a part past the edges, cut",
       [&] {
         poke(0, kHeight - 1, 0x08);
         poke(1, kHeight - 2, 0x08);
         // Rows kHeight - 3 ... kHeight - 1 of the image with two more pixels on each side and
         // one more row below, all of which must be cut.
         constexpr int kWide = kWidth + 4;
         // The filler 0x5A lies only outside the copied rows and columns, so it shows on screen if
         // the cutting fails.
         std::vector<std::uint8_t> wide(kWide * 4 * 3, 0x5A);
         for (int y = 0; y < 3; ++y) {
           std::copy_n(&image[(kHeight - 3 + y) * kWidth * 3], kWidth * 3, &wide[(y * kWide + 2) * 3]);
         }
         // Placed at x = -2, the two extra columns on each side and the fourth row, below the
         // window, all fall outside the window.
         target->PresentBgr24(-2, kHeight - 3, kWide, 4, wide.data(), kWide * 3);
       }},
  };
  for (const Case& test : cases) {
    test.step();
    std::vector<std::uint8_t> shot = Screenshot();
    ASSERT_EQ(shot.size(), 1024u * 768u * 3u);
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const std::uint8_t* rgb = &shot[((kTop + y) * 1024 + kLeft + x) * 3];
        const std::uint8_t* bgr = &image[(y * kWidth + x) * 3];
        // The screenshot is R, G, B and the image is B, G, R, so bytes 0 and 2 are compared
        // crosswise.
        wrong += rgb[0] != bgr[2] || rgb[1] != bgr[1] || rgb[2] != bgr[0];
      }
    }
    EXPECT_EQ(wrong, 0) << test.name;
  }
  DestroyWindow(window);
}

// A repaint after the window's contents were lost must put everything back, even where the image
// is what was presented before.
TEST_F(WindowTest, RepaintsAfterLostContentsShowEverything) {
  HWND window = Create("lost", 60, 300, 40, 20);
  ASSERT_NE(window, nullptr);
  ShowAndSettle(window);  // painted in paintColour
  // Counts the pixels in the rectangle whose screenshot R, G, B differ from paintColour read in
  // reverse.
  auto wrongPixels = [](int left, int top, int width, int height) {
    std::vector<std::uint8_t> shot = Screenshot();
    int wrong = 0;
    for (int y = top; y < top + height; ++y) {
      for (int x = left; x < left + width; ++x) {
        const std::uint8_t* rgb = &shot[(static_cast<std::size_t>(y) * 1024 + x) * 3];
        wrong += rgb[0] != ui_test::paintColour[2] || rgb[1] != ui_test::paintColour[1] ||
                 rgb[2] != ui_test::paintColour[0];
      }
    }
    return wrong;
  };
  EXPECT_EQ(wrongPixels(60, 300, 40, 20), 0) << "first paint";
  // A new size gives a new, empty surface (and must keep the window where it is); the repaint
  // presents the same colour as before.
  ASSERT_TRUE(MoveWindow(window, 60, 300, 70, 30, true));
  // The resize makes the window repaint; pumping lets that paint arrive before the screenshot.
  ui_test::PumpFor(100);
  EXPECT_EQ(wrongPixels(60, 300, 70, 30), 0) << "after growing";
  // Hidden and shown again, and covered by another window and uncovered.
  ShowWindow(window, SW_HIDE);
  ui_test::PumpFor(50);
  ShowAndSettle(window);
  EXPECT_EQ(wrongPixels(60, 300, 70, 30), 0) << "after showing again";
  // The cover spans (50,290) to (150,350), which hides the whole grown window from (60,300) to
  // (130,330).
  HWND cover = Create("cover", 50, 290, 100, 60);
  ASSERT_NE(cover, nullptr);
  // Flipping the blue byte gives the cover a different colour. Flipping it back before the cover
  // goes means the uncovered window must repaint in its own colour.
  ui_test::paintColour[0] ^= 0xFF;  // the cover paints in another colour
  ShowAndSettle(cover);
  ui_test::paintColour[0] ^= 0xFF;
  DestroyWindow(cover);
  ui_test::PumpFor(100);
  EXPECT_EQ(wrongPixels(60, 300, 70, 30), 0) << "after being uncovered";
  DestroyWindow(window);
}

// The cursor position stays exact whether or not messages were pumped since the pointer moved,
// inside and outside the window, while a button is held, and after the window moved or hid.
TEST_F(WindowTest, CursorPositionIsExactInsideOutsideAndWhileDragging) {
  HWND window = Create("pointer", 200, 200, 100, 80);
  ASSERT_NE(window, nullptr);
  ShowAndSettle(window);
  struct Step {
    const char* name;
    std::function<void()> act;
    POINT expected;
  };
  // Returns a step that only warps the pointer; xdotool does not move it through the window.
  auto warp = [](int x, int y) {
    return [=] { Shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y)); };
  };
  // Moving or hiding the window never moves the pointer, so those steps expect the previous
  // position.
  const Step steps[] = {
      {"into the window", warp(210, 220), {210, 220}},
      {"within the window", warp(290, 270), {290, 270}},
      {"window moved from under the pointer", [&] { MoveWindow(window, 500, 400, 100, 80, true); },
       {290, 270}},
      {"outside", warp(30, 40), {30, 40}},
      {"outside again", warp(31, 700), {31, 700}},
      {"into the moved window", warp(550, 450), {550, 450}},
      {"window moved under the pointer",
       [&] { MoveWindow(window, 540, 440, 100, 80, true); }, {550, 450}},
      {"pressed, then dragged out", [] { Shell("xdotool mousedown 1 mousemove 100 100"); },
       {100, 100}},
      {"dragged further while held", warp(120, 90), {120, 90}},
      {"released outside", [] { Shell("xdotool mouseup 1"); }, {120, 90}},
      {"moved outside after the release", warp(10, 10), {10, 10}},
      {"back in", warp(560, 460), {560, 460}},
      {"window hidden under the pointer", [&] { ShowWindow(window, SW_HIDE); }, {560, 460}},
      {"moved where the window was", warp(570, 470), {570, 470}},
  };
  for (const Step& step : steps) {
    // Each position is read both before any pumping and after 30 ms of pumping, and must be the
    // same both times.
    step.act();
    POINT cursor{-1, -1};
    ASSERT_TRUE(GetCursorPos(&cursor));
    EXPECT_EQ(cursor.x, step.expected.x) << step.name << ", at once";
    EXPECT_EQ(cursor.y, step.expected.y) << step.name << ", at once";
    ui_test::PumpFor(30);
    ASSERT_TRUE(GetCursorPos(&cursor));
    EXPECT_EQ(cursor.x, step.expected.x) << step.name << ", after pumping";
    EXPECT_EQ(cursor.y, step.expected.y) << step.name << ", after pumping";
  }
  DestroyWindow(window);
}

// Over another program's window that takes pointer motion, no motion event reaches us: a device's
// motion is still seen at once (raw events), and a warp within the recheck period of 50 ms.
TEST_F(WindowTest, CursorPositionOverAnotherProgramsWindow) {
  HWND window = Create("pointer", 100, 100, 80, 60);
  ASSERT_NE(window, nullptr);
  ShowAndSettle(window);
  struct Program {  // xev (x11-utils) selects pointer motion on its window
    // xev runs in the background, and its pid is echoed back for the destructor to kill. Its
    // window spans (600,400) to (900,600).
    std::string pid = Shell("xev -geometry 300x200+600+400 >/dev/null 2>&1 & echo $!");
    ~Program() { Shell("kill " + pid); }
  } other;
  // --sync waits until xev's window exists; timeout caps that wait at 5 seconds.
  ASSERT_FALSE(Shell("timeout 5 xdotool search --sync --name '^Event Tester$'").empty());
  Shell("xdotool mousemove 700 500");
  ui_test::PumpFor(80);
  POINT cursor{-1, -1};
  ASSERT_TRUE(GetCursorPos(&cursor));
  EXPECT_EQ(cursor.x, 700);
  EXPECT_EQ(cursor.y, 500);
  // Relative device motion from (700,500) by (9,-7) gives (709,493).
  Shell("xdotool mousemove_relative -- 9 -7");
  ASSERT_TRUE(GetCursorPos(&cursor));
  EXPECT_EQ(cursor.x, 709) << "device motion, at once";
  EXPECT_EQ(cursor.y, 493) << "device motion, at once";
  Shell("xdotool mousemove 650 450");
  // 60 ms of pumping is longer than the 50 ms recheck period.
  ui_test::PumpFor(60);
  ASSERT_TRUE(GetCursorPos(&cursor));
  EXPECT_EQ(cursor.x, 650) << "a warp, after the recheck period";
  EXPECT_EQ(cursor.y, 450) << "a warp, after the recheck period";
  DestroyWindow(window);
}

TEST_F(WindowTest, MouseAndKeyboardMessages) {
  HWND window = Create("input", 200, 150, 300, 200);
  ASSERT_NE(window, nullptr);
  ShowAndSettle(window);
  received.clear();
  // WM_CLOSE is included so that the disabled-window check also sees that Alt+F4 or clicks produce
  // nothing.
  const std::vector<std::uint32_t> inputKinds = {
      WM_MOUSEMOVE,     WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN,
      WM_RBUTTONUP,     WM_KEYDOWN,     WM_KEYUP,     WM_SYSKEYDOWN,    WM_SYSKEYUP,
      WM_CLOSE};

  Shell("xdotool mousemove 220 180");
  ASSERT_TRUE(ui_test::PumpUntil([&] { return !ReceivedOf(window, {WM_MOUSEMOVE}).empty(); }));
  // The window is at (200,150), so screen (220,180) is client (20,30).
  EXPECT_EQ(ReceivedOf(window, {WM_MOUSEMOVE}).back().lParam, MakeLParam(20, 30));

  received.clear();
  // Two left clicks 60 ms apart, then a right click, with no motion between them. The class has
  // CS_DBLCLKS, so the second press becomes WM_LBUTTONDBLCLK.
  Shell("xdotool click --repeat 2 --delay 60 1 click 3");
  ASSERT_TRUE(ui_test::PumpUntil([&] { return !ReceivedOf(window, {WM_RBUTTONUP}).empty(); }));
  std::vector<std::uint32_t> clicks;
  for (const auto& entry : ReceivedOf(window, inputKinds)) {
    if (entry.message != WM_MOUSEMOVE) clicks.push_back(entry.message);
    EXPECT_EQ(entry.lParam, MakeLParam(20, 30));
  }
  EXPECT_EQ(clicks, (std::vector<std::uint32_t>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK,
                                                 WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP}));

  received.clear();
  Shell("xdotool key Return space Escape");
  // The test waits for all three key releases before reading the order.
  ASSERT_TRUE(ui_test::PumpUntil([&] { return ReceivedOf(window, {WM_KEYUP}).size() >= 3; }));
  std::vector<std::pair<std::uint32_t, WParam>> keys;
  for (const auto& entry : ReceivedOf(window, {WM_KEYDOWN, WM_KEYUP})) {
    keys.emplace_back(entry.message, entry.wParam);
  }
  EXPECT_EQ(keys, (std::vector<std::pair<std::uint32_t, WParam>>{
                      {WM_KEYDOWN, VK_RETURN}, {WM_KEYUP, VK_RETURN}, {WM_KEYDOWN, VK_SPACE},
                      {WM_KEYUP, VK_SPACE}, {WM_KEYDOWN, VK_ESCAPE}, {WM_KEYUP, VK_ESCAPE}}));
  // Return, space and Escape each produce one WM_CHAR.
  EXPECT_EQ(ReceivedOf(window, {WM_CHAR}).size(), 3u) << "TranslateMessage adds the characters";

  // Holding a key repeats WM_KEYDOWN, marked as repeats in bit 30.
  received.clear();
  // Holding the key for a second is long enough for the auto repeat to start.
  Shell("xdotool keydown Return sleep 1 keyup Return");
  ASSERT_TRUE(ui_test::PumpUntil([&] { return !ReceivedOf(window, {WM_KEYUP}).empty(); }));
  std::vector<ui_test::Received> downs = ReceivedOf(window, {WM_KEYDOWN});
  ASSERT_GE(downs.size(), 2u);
  // Bit 30 is clear on the first press and set on the repeats.
  EXPECT_EQ(downs[0].lParam & (1 << 30), 0);
  EXPECT_NE(downs[1].lParam & (1 << 30), 0);

  // Alt+F4 comes as system keys; the default procedure turns it into WM_CLOSE.
  received.clear();
  // RecordingProc keeps WM_CLOSE to itself, so the window survives the check.
  Shell("xdotool key alt+F4");
  ASSERT_TRUE(ui_test::PumpUntil([&] { return !ReceivedOf(window, {WM_CLOSE}).empty(); }));
  EXPECT_FALSE(ReceivedOf(window, {WM_SYSKEYDOWN}).empty());

  // A disabled window hears nothing.
  EnableWindow(window, false);
  received.clear();
  Shell("xdotool mousemove 230 190 click 1 key Return");
  ui_test::PumpFor(200);
  EXPECT_TRUE(ReceivedOf(window, inputKinds).empty());
  EnableWindow(window, true);
  DestroyWindow(window);
}

TEST_F(WindowTest, FocusChangesActivateAndDeactivate) {
  HWND first = Create("first", 50, 50, 100, 100);
  HWND second = Create("second", 400, 50, 100, 100);
  ASSERT_TRUE(first && second);
  ShowAndSettle(first);
  // Clearing here leaves only what showing the second window caused. The first window must get
  // exactly one deactivation.
  received.clear();
  ShowAndSettle(second);
  auto activations = [](HWND window, std::uint32_t kind) {
    std::vector<WParam> states;
    for (const auto& entry : ReceivedOf(window, {kind})) states.push_back(entry.wParam);
    return states;
  };
  EXPECT_EQ(activations(first, WM_ACTIVATE), std::vector<WParam>{WA_INACTIVE});
  EXPECT_EQ(activations(first, WM_NCACTIVATE), std::vector<WParam>{0});
  EXPECT_EQ(activations(second, WM_ACTIVATE), std::vector<WParam>{WA_ACTIVE});
  DestroyWindow(first);
  DestroyWindow(second);
}

// The icon reaches the window system as _NET_WM_ICON (width, height, ARGB words); one past the
// limit is refused rather than sent, since the server's refusal would end the program.
TEST_F(WindowTest, IconsUpToTheLimitAreSet) {
  HWND window = Create("iconic", 40, 40, 60, 40);
  ASSERT_NE(window, nullptr);
  // Two pixels, 2 x 1 in BGR order. The first is fully opaque and the second fully clear.
  const std::uint8_t bgr[2 * 1 * 3] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
  const std::uint8_t alpha[2] = {0xFF, 0x00};
  ASSERT_TRUE(SetWindowIcon(window, 2, 1, bgr, alpha));
  ui_test::PumpFor(50);
  const std::string id = Shell("xdotool search --name '^iconic$'");
  const std::string icon = Shell("xprop -id " + id + " -f _NET_WM_ICON 32x _NET_WM_ICON");
  // Each word holds alpha, red, green, blue. The first pixel becomes 0xff302010; the second has
  // alpha 0, so xprop prints it as 0x605040.
  EXPECT_NE(icon.find("= 0x2, 0x1, 0xff302010, 0x605040"), std::string::npos) << id << ": " << icon;
  // 257 is one past the 256 limit on each side, and no alpha is given.
  std::vector<std::uint8_t> large(257 * 257 * 3, 0x80);
  EXPECT_FALSE(SetWindowIcon(window, 257, 257, large.data(), nullptr));
  EXPECT_NE(std::string(GetLastUiError()).find("256 x 256"), std::string::npos);
  DestroyWindow(window);
}

}  // namespace
