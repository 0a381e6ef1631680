// e2e_frame: the frame the launcher must show, composed from its pictures with the library's own
// Screen and SpriteTable (background static in layer 0, buttons dynamic in layers 1-3 at x 48),
// and a pixel-exact comparison of a screenshot against it.
//
//   e2e_frame compose CG_FOLDER STATES OUT.ppm
//   e2e_frame compare CG_FOLDER STATES SHOT.ppm WINDOW_X WINDOW_Y
// STATES holds the picture state of buttons 0-2 (uninst, start, end): 0 normal, 1 over, 2 down,
// e.g. "010" for the cursor over start. compare checks every pixel of the 600 x 500 window area
// of the screenshot: inside the background's shape (alpha 128 or more) it must equal the composed
// frame, outside it must equal the desktop behind (black). Exit 0 when all match, 1 otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/image_loader.h"
#include "graphics/screen.h"
#include "graphics/sprite_table.h"

namespace {

// The window size; every composed frame and comparison covers this area.
constexpr int kWidth = 600;
constexpr int kHeight = 500;
// Button names in the order of the STATES digits, with the y of each button's top edge.
const char* const kButtons[3] = {"uninst", "start", "end"};
const int kButtonY[3] = {100, 156, 356};

// Resolves each picture name to CG_FOLDER/name.bmp and loads it through LoadPictureFromFiles.
class FolderScreen : public Screen {
 public:
  FolderScreen(platform::PresentTarget* target, std::string folder)
      : Screen(target, kWidth, kHeight), folder_(std::move(folder)) {}
  int ReadPicture(const char* name, Picture* picture) override {
    std::string path = folder_ + "/" + name + ".bmp";
    return LoadPictureFromFiles(this, path.c_str(), picture);
  }

 private:
  std::string folder_;
};

// Composes through a NullPresentTarget, so nothing is shown. It fills rgb with kWidth x kHeight
// RGB triples and inside with one flag per pixel, and returns false if any picture fails to load.
bool Compose(const std::string& folder, const std::string& states, std::vector<std::uint8_t>* rgb,
             std::vector<std::uint8_t>* inside) {
  platform::NullPresentTarget target;
  FolderScreen screen(&target, folder);
  SpriteTable sprites;
  sprites.SetScreen(&screen);
  Picture* background = screen.LoadPicture("bg");
  if (!background || !background->pixels || !background->alpha) {
    std::fprintf(stderr, "e2e_frame: cannot load bg with its alpha from %s\n", folder.c_str());
    return false;
  }
  Rect whole{0, 0, background->width, background->height};
  Point origin{0, 0};
  sprites.AddSprite(&whole, &origin, background, 0, 0, SpriteKind::StaticPending);
  // Maps state digits 0, 1 and 2 to the suffixes n, o and d. For example, STATES "010" loads
  // uninst_n, start_o and end_n.
  const char kSuffix[3] = {'n', 'o', 'd'};
  for (int button = 0; button < 3; ++button) {
    // main has already checked that each digit is 0-2, so state always indexes kSuffix.
    int state = states[button] - '0';
    std::string name = std::string(kButtons[button]) + "_" + kSuffix[state];
    Picture* picture = screen.LoadPicture(name.c_str());
    if (!picture || !picture->pixels) {
      std::fprintf(stderr, "e2e_frame: cannot load %s\n", name.c_str());
      return false;
    }
    Rect source{0, 0, picture->width, picture->height};
    Point where{48, kButtonY[button]};
    // Button i goes to layer i+1 at x 48, above the background in layer 0.
    sprites.AddSprite(&source, &where, picture, button + 1, button + 1, SpriteKind::Dynamic);
  }
  sprites.Compose();
  rgb->resize(kWidth * kHeight * 3);
  inside->assign(kWidth * kHeight, 0);
  // Each pixel's three bytes in screen.front are copied in reverse order into the PPM's order.
  for (int i = 0; i < kWidth * kHeight; ++i) {
    (*rgb)[i * 3 + 0] = screen.front[i * 3 + 2];
    (*rgb)[i * 3 + 1] = screen.front[i * 3 + 1];
    (*rgb)[i * 3 + 2] = screen.front[i * 3 + 0];
  }
  // The mask is clipped to both the window and the background. Pixels past the background keep 0,
  // so they must be black in the screenshot.
  for (int y = 0; y < kHeight && y < background->height; ++y) {
    for (int x = 0; x < kWidth && x < background->width; ++x) {
      (*inside)[y * kWidth + x] = background->alpha[y * background->width + x] >= 128;
    }
  }
  return true;
}

// Accepts only a binary P6 header with maxval 255 and sides from 1 to 16384, then reads exactly
// width x height x 3 bytes.
bool ReadPpm(const char* path, int* width, int* height, std::vector<std::uint8_t>* rgb) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  int maxValue = 0;
  bool ok = std::fscanf(file, "P6 %d %d %d", width, height, &maxValue) == 3 && maxValue == 255 &&
            *width > 0 && *height > 0 && *width <= 16384 && *height <= 16384;
  if (ok) {
    // Consumes the single whitespace byte between maxval and the pixel data.
    std::fgetc(file);
    rgb->resize(static_cast<std::size_t>(*width) * *height * 3);
    ok = std::fread(rgb->data(), 1, rgb->size(), file) == rgb->size();
  }
  std::fclose(file);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // argc is checked first, so argv[3] exists. STATES must be exactly three characters from 0, 1
  // and 2.
  if (argc < 5 || std::strlen(argv[3]) != 3 ||
      std::strspn(argv[3], "012") != 3) {
    std::fprintf(stderr,
                 "usage: e2e_frame compose CG_FOLDER STATES OUT.ppm\n"
                 "       e2e_frame compare CG_FOLDER STATES SHOT.ppm WINDOW_X WINDOW_Y\n");
    return 2;
  }
  std::string command = argv[1];
  std::vector<std::uint8_t> expected, inside;
  // Both commands compose, because compare needs the expected pixels and the inside mask.
  if (!Compose(argv[2], argv[3], &expected, &inside)) return 2;
  if (command == "compose") {
    std::FILE* out = std::fopen(argv[4], "wb");
    if (!out) return 2;
    std::fprintf(out, "P6\n%d %d\n255\n", kWidth, kHeight);
    std::fwrite(expected.data(), 1, expected.size(), out);
    return std::fclose(out) == 0 ? 0 : 2;
  }
  // compare needs exactly the two window coordinates in addition to the other arguments.
  if (command != "compare" || argc != 7) return 2;
  int shotWidth = 0, shotHeight = 0;
  std::vector<std::uint8_t> shot;
  if (!ReadPpm(argv[4], &shotWidth, &shotHeight, &shot)) {
    std::fprintf(stderr, "e2e_frame: cannot read %s as a binary PPM\n", argv[4]);
    return 2;
  }
  int windowX = std::atoi(argv[5]);
  int windowY = std::atoi(argv[6]);
  long insideWrong = 0, outsideWrong = 0, offScreen = 0;
  int firstX = -1, firstY = -1;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Window pixel (x, y) is read at (windowX + x, windowY + y) in the screenshot. Pixels that
      // fall outside it are counted, and the count alone fails the run.
      int sx = windowX + x, sy = windowY + y;
      if (sx < 0 || sy < 0 || sx >= shotWidth || sy >= shotHeight) {
        ++offScreen;
        continue;
      }
      const std::uint8_t* got = &shot[(static_cast<std::size_t>(sy) * shotWidth + sx) * 3];
      const std::uint8_t* want = &expected[(static_cast<std::size_t>(y) * kWidth + x) * 3];
      bool wrong;
      // Inside the shape the RGB must match exactly; outside it every channel must be 0.
      if (inside[y * kWidth + x]) {
        wrong = std::memcmp(got, want, 3) != 0;
        insideWrong += wrong;
      } else {
        wrong = got[0] || got[1] || got[2];
        outsideWrong += wrong;
      }
      // Records the first mismatch in row-major order, in window coordinates.
      if (wrong && firstX < 0) {
        firstX = x;
        firstY = y;
      }
    }
  }
  std::printf("inside-wrong %ld outside-wrong %ld off-screen %ld", insideWrong, outsideWrong,
              offScreen);
  if (firstX >= 0) std::printf(" first-wrong %d,%d", firstX, firstY);
  std::printf("\n");
  // Exit 1 also when any window pixel lies off the screenshot; usage and input errors exit 2.
  return insideWrong == 0 && outsideWrong == 0 && offScreen == 0 ? 0 : 1;
}
