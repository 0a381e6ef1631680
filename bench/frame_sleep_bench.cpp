// The floor under the launcher's polling loop: a thread that does nothing but the loop's two 1 ms
// sleeps a frame, for SECONDS (default 10). launcher_frame_cost.sh measures it beside the launcher
// in the same way, so that what a frame costs beyond its sleeps shows. Prints its own processor
// time and frame rate at the end.
// Usage: frame_sleep_bench [SECONDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/clock.h"

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  if (!(seconds > 0)) {
    std::fprintf(stderr, "usage: frame_sleep_bench [SECONDS]\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  long frames = 0;
  while (std::chrono::steady_clock::now() < end) {
    platform::Sleep(1);
    platform::Sleep(1);
    ++frames;
  }
  timespec used{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double processor =
      static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
  std::printf("two 1 ms sleeps a frame: %.2f%% of a core, %.0f frames/s, %.1f us a frame\n",
              100 * processor / wall, static_cast<double>(frames) / wall,
              frames ? 1e6 * processor / static_cast<double>(frames) : 0.0);
  return 0;
}
