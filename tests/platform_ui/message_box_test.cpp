/*
 * Tests the SDL message box and the Japanese font it draws with. The font must be found, must
 * cover the launcher's texts, and must keep underscores visible. MessageBox is then answered the
 * way a user would answer it. MessageBox blocks the test thread, so an Answerer thread does the
 * answering: it polls the name of the focused window until it equals the box's caption, reads the
 * box geometry, and sends keys or a click through xdotool. The fixture needs a private X server
 * and an owner window of the recording class. The messages that window records show whether the
 * box was modal.
 */
#include "platform/sdl/message_box.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/sdl/japanese_font.h"
#include "platform/sdl/message_box_internal.h"
#include "platform/text_encoding.h"
#include "tests/platform_ui/ui_test_support.h"

namespace {

using namespace platform;
using ui_test::received;
using ui_test::ReceivedOf;
using ui_test::Shell;

TEST(JapaneseFont, ShowsTheLaunchersTexts) {
  // An empty path means no font file was found, so loading at any size below would fail too.
  ASSERT_FALSE(ui_internal::FindJapaneseFontFile().path.empty());
  TTF_Font* font = ui_internal::JapaneseFont(ui_internal::kBoxTextPixels);
  ASSERT_NE(font, nullptr);
  // Each string holds kana, kanji, full-width punctuation or button labels that the box draws.
  EXPECT_TRUE(ui_internal::FontShows(font, "そらねそらねランチャを終了しますか？"));
  EXPECT_TRUE(ui_internal::FontShows(font, "そらねそらねアンインストール"));
  EXPECT_TRUE(ui_internal::FontShows(font, "はい(Y) いいえ(N) キャンセル OK"));
}

// Counts the pixels whose alpha is at least 0x80. It reads 4 bytes per pixel, so the surface must
// be 32 bits per pixel. It takes ownership of the surface and frees it, so a render result can be
// passed straight in. A null surface counts 0.
int OpaquePixels(SDL_Surface* surface) {
  int count = 0;
  if (!surface) return count;
  for (int y = 0; y < surface->h; ++y) {
    for (int x = 0; x < surface->w; ++x) {
      Uint32 pixel = 0;
      // Rows are pitch bytes apart, and pitch may be larger than w * 4 because of row padding.
      std::memcpy(&pixel, static_cast<Uint8*>(surface->pixels) + y * surface->pitch + x * 4, 4);
      Uint8 r, g, b, a;
      SDL_GetRGBA(pixel, surface->format, &r, &g, &b, &a);
      if (a >= 0x80) ++count;
    }
  }
  SDL_FreeSurface(surface);
  return count;
}

TEST(JapaneseFont, BoxTextKeepsUnderscores) {
  TTF_Font* font = ui_internal::JapaneseFont(ui_internal::kBoxTextPixels);
  ASSERT_NE(font, nullptr);
  for (std::string text : {"___", "error_log.txt"}) {
    std::string blanks = text;
    std::replace(blanks.begin(), blanks.end(), '_', ' ');
    // Each underscore is swapped for a space, and the underscore version must have at least 3 more
    // opaque pixels than the spaced one. For "___" against "   ", all of those extra pixels come
    // from the underscores.
    EXPECT_GE(OpaquePixels(ui_internal::RenderBoxText(font, text, 0, 0, 0)),
              OpaquePixels(ui_internal::RenderBoxText(font, blanks, 0, 0, 0)) + 3)
        << text << ": every underscore shows";
  }
}

// Answers the box that will open from another thread, as a user would: waits until the box has
// the keyboard focus (its caption is the focused window's name), then acts through xdotool.
class Answerer {
 public:
  // The thread starts in the constructor, so it is already polling while MessageBox blocks the
  // caller.
  Answerer(std::string caption, std::function<void(const std::string& geometry)> act)
      : thread_([this, caption = std::move(caption), act = std::move(act)] {
          // 500 attempts 10 ms apart give the box about five seconds to take focus. stop_ lets the
          // destructor end the wait early.
          for (int attempt = 0; attempt < 500 && !stop_; ++attempt) {
            // Shell trims the trailing newline, so an exact string comparison with the caption
            // works.
            if (Shell("xdotool getwindowfocus getwindowname 2>/dev/null") == caption) {
              // focused_ is set before the action runs, so sawFocus reports the focus even if the
              // action does not close the box.
              focused_ = true;
              // With --shell, xdotool prints lines such as X=350 and WIDTH=300, which
              // GeometryValue reads.
              act(Shell("xdotool getwindowfocus getwindowgeometry --shell"));
              return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }) {}
  // Joining here means the thread never outlives the test's locals that its action captured.
  ~Answerer() {
    stop_ = true;
    thread_.join();
  }
  bool sawFocus() const { return focused_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> focused_{false};
  std::thread thread_;
};

// Returns the integer after "name=" on the first line that starts with it, or -1 if no line does.
// rfind(…, 0) == 0 is a prefix test. For "X=350\nY=250" and "Y", it returns 250. A value that is
// not a number makes stoi throw.
int GeometryValue(const std::string& geometry, const std::string& name) {
  std::istringstream lines(geometry);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(name + "=", 0) == 0) return std::stoi(line.substr(name.size() + 1));
  }
  return -1;
}

// Clicks the centre of button index of count in the box described by geometry.
std::function<void(const std::string&)> ClickButton(int index, int count) {
  return [index, count](const std::string& geometry) {
    // BoxButtonRect gives the button in box-local coordinates for a box of the measured size.
    RECT button = ui_internal::BoxButtonRect(GeometryValue(geometry, "WIDTH"),
                                             GeometryValue(geometry, "HEIGHT"), index, count);
    // The screen x is the box's left edge plus the middle of the button. For example, X=350 with a
    // button from 100 to 180 gives 490.
    int x = GeometryValue(geometry, "X") + (button.left + button.right) / 2;
    int y = GeometryValue(geometry, "Y") + (button.top + button.bottom) / 2;
    Shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  };
}

// The geometry is ignored; xdotool presses the space-separated key names in order, so "Tab Return"
// moves the focus first.
std::function<void(const std::string&)> Keys(const std::string& keys) {
  return [keys](const std::string&) { Shell("xdotool key " + keys); };
}

class MessageBoxTest : public ::testing::Test {
 protected:
  // The owner spans (200,150) to (800,550), so a centred box has its centre at (500,350).
  void SetUp() override {
    ESL_REQUIRE_X_SERVER();
    ASSERT_NE(ui_test::RecordingClass(), nullptr);
    owner_ = CreateWindowEx(0, "ui_test", "owner", WS_POPUP, 200, 150, 600, 400, nullptr, nullptr,
                            nullptr, nullptr);
    ASSERT_NE(owner_, nullptr);
    ShowWindow(owner_, SW_SHOWNORMAL);
    // Pumping lets the owner show and activate before the record is cleared, so later checks see
    // only what happened while the box was open.
    ui_test::PumpFor(100);
    received.clear();
  }
  void TearDown() override {
    if (owner_) DestroyWindow(owner_);
  }
  HWND owner_ = nullptr;
};

TEST_F(MessageBoxTest, AnswersByKeysAndClicks) {
  struct Row {
    const char* name;
    std::uint32_t style;
    std::function<void(const std::string&)> act;
    int answer;
  };
  // Each row gives a box style, how the answerer acts on it, and the button ID that MessageBox
  // must return.
  const Row rows[] = {
      {"0xF04: every default bit set, Enter gives the first button", 0xF04, Keys("Return"), IDYES},
      {"0xF04: Esc gives No", 0xF04, Keys("Escape"), IDNO},
      {"second button as default", MB_YESNO | MB_DEFBUTTON2, Keys("Return"), IDNO},
      {"Tab moves the focus", MB_YESNO, Keys("Tab Return"), IDNO},
      {"N answers No", MB_YESNO, Keys("n"), IDNO},
      {"click on No", MB_YESNO, ClickButton(1, 2), IDNO},
      {"click on Yes", MB_YESNO | MB_DEFBUTTON2, ClickButton(0, 2), IDYES},
      {"OK box, Esc", MB_OK, Keys("Escape"), IDOK},
      {"OK/Cancel, Esc", MB_OKCANCEL, Keys("Escape"), IDCANCEL},
  };
  int round = 0;
  for (const Row& row : rows) {
    // A caption per round, so that the answerer cannot mistake the previous box for this one.
    const std::string caption = "Question " + std::to_string(++round);
    // The answerer must exist before MessageBox is called, because the call returns only once the
    // box is answered. Its destructor joins at the end of each round.
    Answerer answerer(caption, row.act);
    const int answer = MessageBox(owner_, "\x8F\x49\x97\xB9\x82\xB5\x82\xDC\x82\xB7\x82\xA9\x81\x48",
                                  caption.c_str(), row.style);
    EXPECT_EQ(answer, row.answer) << row.name;
    EXPECT_TRUE(answerer.sawFocus()) << row.name << ": the box must take the keyboard focus";
  }
}

// The answerer notes the box's centre, clicks the owner at (220,170), which is inside the owner
// but outside the centred box, and waits 200 ms so that any wrongly delivered click is recorded.
// It then presses Escape, which a Yes/No box answers with No.
TEST_F(MessageBoxTest, IsModalCentredAndKeepsTheOwnerPainting) {
  int boxCentreX = 0, boxCentreY = 0;
  Answerer answerer("Modal", [&](const std::string& geometry) {
    boxCentreX = GeometryValue(geometry, "X") + GeometryValue(geometry, "WIDTH") / 2;
    boxCentreY = GeometryValue(geometry, "Y") + GeometryValue(geometry, "HEIGHT") / 2;
    ui_test::Shell("xdotool mousemove 220 170 click 1");  // on the owner, outside the box
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ui_test::Shell("xdotool key Escape");
  });
  // Invalidating the owner makes it need a WM_PAINT while the box is open.
  InvalidateRect(owner_, nullptr, false);
  EXPECT_EQ(MessageBox(owner_, "text", "Modal", MB_YESNO), IDNO);
  EXPECT_EQ(boxCentreX, 200 + 600 / 2);
  // The vertical centre may be off by 1, depending on how the box's height splits in half.
  EXPECT_NEAR(boxCentreY, 150 + 400 / 2, 1);
  EXPECT_FALSE(ReceivedOf(owner_, {WM_PAINT}).empty()) << "the owner repaints under its box";
  EXPECT_TRUE(ReceivedOf(owner_, {WM_LBUTTONDOWN, WM_LBUTTONUP}).empty())
      << "the owner gets no input while the box is open";
  EXPECT_TRUE(IsWindowEnabled(owner_));
  // Activation returns to the owner asynchronously after the box closes, so the test pumps until
  // the last WM_ACTIVATE recorded is WA_ACTIVE.
  ASSERT_TRUE(ui_test::PumpUntil([&] {
    std::vector<ui_test::Received> activations = ReceivedOf(owner_, {WM_ACTIVATE});
    return !activations.empty() && activations.back().wParam == WA_ACTIVE;
  })) << "the owner is active again once the box is gone";
}

TEST_F(MessageBoxTest, UnsupportedTypeFails) {
  // A type the box does not support makes MessageBox return 0 instead of a button ID.
  EXPECT_EQ(MessageBox(owner_, "text", "caption", 0x2), 0);
}

}  // namespace
