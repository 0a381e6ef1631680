// The launcher's drawing and picture loading against plain copies and gzip:
// - ComposeFrame: one SpriteTable::Compose of the launcher's scene (the 600 x 500 demo background
//   with its alpha-shaped edges as a static sprite, three 200 x 44 24-bit buttons with alpha as
//   dynamic sprites) when nothing changed since the last one, as in a frame with the cursor
//   resting on a button (the sprites and picture bytes are compared, nothing is drawn);
//   ComposeButtonChanged when one button changed its picture (a hover starting or ending);
//   ComposeWithRebuild also redraws the background surface first.
// - AlphaDraw*: one alpha draw of a 600 x 500 picture: the demo background (mostly opaque, with
//   shaped edges), and a picture whose alpha changes at every pixel (no run can be skipped or
//   copied).
// - SurfaceCopy: memcpy of the 900,000-byte surface, the yardstick for both.
// - NcfDecode against GzipDecode: the demo background bitmap as NCF (our encoder) and as gzip
//   (`gzip -d` run as a program on 16 copies, so that its start-up hardly counts; its processor
//   time is counted, as for the others).
// Ends with the ratios and rates.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "graphics/image_loader.h"
#include "graphics/lzss_encoder.h"
#include "graphics/screen.h"
#include "graphics/sprite_table.h"

namespace {

constexpr int kWidth = 600;
constexpr int kHeight = 500;
constexpr std::size_t kSurfaceBytes = std::size_t{kWidth} * kHeight * 3;
const std::string kAssets = std::string(ESL_SOURCE_DIR) + "/assets/cg/";

class AssetScreen : public Screen {
 public:
  AssetScreen() : Screen(nullptr, kWidth, kHeight) {}
  int ReadPicture(const char* name, Picture* picture) override {
    return LoadPictureFromFiles(this, (kAssets + name + ".bmp").c_str(), picture);
  }
};

// The launcher's main screen: background in slot 0, buttons in slots 1 ... 3.
struct Scene {
  AssetScreen screen;
  SpriteTable table;
  Picture* background = nullptr;
  bool ready = false;

  Scene() {
    table.SetScreen(&screen);
    background = screen.LoadPicture("bg");
    Place(background, 0, 0, 0, SpriteKind::StaticPending);
    const char* buttons[] = {"uninst_n", "start_n", "end_n"};
    const int rows[] = {100, 156, 356};
    ready = background && background->pixels && background->hasAlpha;
    for (int i = 0; i < 3; ++i) {
      Picture* button = screen.LoadPicture(buttons[i]);
      ready = ready && button && button->pixels && button->hasAlpha;
      Place(button, 48, rows[i], i + 1, SpriteKind::Dynamic);
    }
    (void)table.Compose();
  }
  void Place(Picture* picture, int x, int y, int slot, SpriteKind kind) {
    if (!picture) return;
    const Rect source{0, 0, picture->width, picture->height};
    const Point where{x, y};
    (void)table.AddSprite(&source, &where, picture, slot, slot, kind);
  }
};

void SurfaceCopy(benchmark::State& state) {
  std::vector<std::uint8_t> from(kSurfaceBytes, 1), to(kSurfaceBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kSurfaceBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSurfaceBytes));
}

void ComposeFrame(benchmark::State& state) {
  Scene scene;
  if (!scene.ready) return state.SkipWithError("demo pictures missing under assets/cg");
  for (auto _ : state) {
    (void)scene.table.Compose();
    benchmark::ClobberMemory();
  }
}

void ComposeButtonChanged(benchmark::State& state) {
  Scene scene;
  if (!scene.ready) return state.SkipWithError("demo pictures missing under assets/cg");
  Picture* pictures[2] = {scene.screen.LoadPicture("start_o"), scene.screen.LoadPicture("start_n")};
  int next = 0;
  for (auto _ : state) {
    scene.Place(pictures[next], 48, 156, 2, SpriteKind::Dynamic);
    next ^= 1;
    (void)scene.table.Compose();
    benchmark::ClobberMemory();
  }
}

void ComposeWithRebuild(benchmark::State& state) {
  Scene scene;
  if (!scene.ready) return state.SkipWithError("demo pictures missing under assets/cg");
  for (auto _ : state) {
    scene.table.backgroundStale = 1;
    (void)scene.table.Compose();
    benchmark::ClobberMemory();
  }
}

void AlphaDrawBackground(benchmark::State& state) {
  Scene scene;
  if (!scene.ready) return state.SkipWithError("demo pictures missing under assets/cg");
  for (auto _ : state) {
    (void)scene.screen.DrawPicture(0, 0, nullptr, scene.background);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSurfaceBytes));
}

void AlphaDrawGradient(benchmark::State& state) {
  Screen screen(nullptr, kWidth, kHeight);
  Picture* picture = screen.CreatePicture(kWidth, kHeight);
  for (std::size_t i = 0; i < kSurfaceBytes; ++i)
    picture->pixels[i] = static_cast<std::uint8_t>(i * 7);
  for (std::size_t i = 0; i < std::size_t{kWidth} * kHeight; ++i) {
    picture->drawAlpha[i] = static_cast<std::uint8_t>(1 + i % 254);  // never 0 or 255
  }
  picture->hasAlpha = 1;
  screen.FillSurface(0x40, SurfaceId::Front);
  for (auto _ : state) {
    (void)screen.DrawPicture(0, 0, nullptr, picture);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSurfaceBytes));
}

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}

void NcfDecode(benchmark::State& state) {
  const std::vector<std::uint8_t> bitmap = ReadAll(kAssets + "bg.bmp");
  if (bitmap.empty()) return state.SkipWithError("assets/cg/bg.bmp missing");
  std::uint32_t ncfSize = 0;
  std::uint8_t* ncf =
      EncodeNcfBytes(bitmap.data(), static_cast<std::uint32_t>(bitmap.size()), &ncfSize);
  for (auto _ : state) {
    std::uint32_t size = 0;
    std::uint8_t* decoded = DecodeNcfBytes(ncf, ncfSize, &size);
    benchmark::DoNotOptimize(decoded);
    FreeFileBytes(decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bitmap.size()));
  state.counters["ncf_bytes"] = ncfSize;
  FreeFileBytes(ncf);
}

constexpr int kGzipCopies = 16;

void GzipDecode(benchmark::State& state) {
  const std::vector<std::uint8_t> bitmap = ReadAll(kAssets + "bg.bmp");
  if (bitmap.empty()) return state.SkipWithError("assets/cg/bg.bmp missing");
  const std::string scratch =
      (std::filesystem::temp_directory_path() / "esl-graphics-bench").string();
  std::filesystem::create_directories(scratch);
  {
    std::ofstream copies(scratch + "/bg16.bmp", std::ios::binary);
    for (int i = 0; i < kGzipCopies; ++i) {
      copies.write(reinterpret_cast<const char*>(bitmap.data()),
                   static_cast<std::streamsize>(bitmap.size()));
    }
  }
  const std::string compress = "gzip -c '" + scratch + "/bg16.bmp' > '" + scratch + "/bg16.bmp.gz'";
  if (std::system(compress.c_str()) != 0) return state.SkipWithError("gzip failed");
  // gzip's own processor time (user + system), as bash's `time` reports it, so that a busy
  // machine does not count against it.
  const std::string timeFile = scratch + "/time.txt";
  const std::string decompress = "bash -c \"TIMEFORMAT='%3U %3S'; { time gzip -dc '" + scratch +
                                 "/bg16.bmp.gz' > /dev/null; } 2> '" + timeFile + "'\"";
  for (auto _ : state) {
    if (std::system(decompress.c_str()) != 0) return state.SkipWithError("gzip -d failed");
    double userSeconds = 0;
    double systemSeconds = 0;
    std::ifstream times(timeFile);
    if (!(times >> userSeconds >> systemSeconds)) return state.SkipWithError("no time from bash");
    state.SetIterationTime(userSeconds + systemSeconds);
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * bitmap.size() * kGzipCopies));
  std::filesystem::remove_all(scratch);
}

BENCHMARK(SurfaceCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(ComposeFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(ComposeButtonChanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(ComposeWithRebuild)->Unit(benchmark::kMicrosecond);
BENCHMARK(AlphaDrawBackground)->Unit(benchmark::kMicrosecond);
BENCHMARK(AlphaDrawGradient)->Unit(benchmark::kMicrosecond);
BENCHMARK(NcfDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(GzipDecode)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// Console output as usual, plus every run's time per iteration (seconds) and bytes per second,
// by benchmark name without its arguments.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      // Processor time, as the machine may be shared; gzip runs as another process, so its
      // manual (wall-clock) time arrives as the real time.
      const std::string fullName = run.benchmark_name();
      const std::string name = fullName.substr(0, fullName.find('/'));
      const bool manual = fullName.find("manual_time") != std::string::npos;
      seconds[name] = (manual ? run.real_accumulated_time : run.cpu_accumulated_time) /
                      static_cast<double>(run.iterations);
      const auto bytes = run.counters.find("bytes_per_second");
      if (bytes != run.counters.end()) rates[name] = bytes->second.value;
    }
  }
  std::map<std::string, double> seconds;
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto ratio = [&](const char* name) {
    const auto run = reporter.seconds.find(name);
    const auto copy = reporter.seconds.find("SurfaceCopy");
    if (run == reporter.seconds.end() || copy == reporter.seconds.end()) return;
    std::printf("%-20s %6.2f x the time of copying the surface\n", name,
                run->second / copy->second);
  };
  for (const char* name :
       {"ComposeFrame", "ComposeButtonChanged", "ComposeWithRebuild", "AlphaDrawBackground",
        "AlphaDrawGradient"}) {
    ratio(name);
  }
  for (const char* name : {"AlphaDrawBackground", "AlphaDrawGradient", "NcfDecode", "GzipDecode"}) {
    const auto rate = reporter.rates.find(name);
    if (rate != reporter.rates.end()) std::printf("%-20s %8.1f MB/s\n", name, rate->second / 1e6);
  }
  return 0;
}
