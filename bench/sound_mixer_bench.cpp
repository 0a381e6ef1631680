// The mixing server's cost and latency, on the null output:
//   BM_Mix/pcm and BM_Mix/ms_adpcm: processor time to mix one second of 44.1 kHz 16-bit stereo
//     output from 8 looping sources (PCM of the same format, or MS ADPCM made by sox); the
//     "cpu_percent" counter is that time as a share of one core.
//   BM_Latency/33 and /66: from PlayEx (lead 33 ms) or WriteBuffer (66 ms) to the first sample
//     that is not silence, with the output played in real time in 5 ms steps.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "library/core/library_init.h"
#include "library/files/memory_file.h"
#include "platform/audio/wave_out.h"
#include "platform/clock.h"
#include "sound/wave_mixing_server.h"
#include "sound/wave_sound.h"

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr int kSources = 8;

struct ManualClock {
  std::uint64_t frames = 0;
  static std::uint32_t Now(void* self) {
    return static_cast<std::uint32_t>(static_cast<ManualClock*>(self)->frames * 1000 / kRate);
  }
};

platform::WAVEFORMATEX Stereo16() {
  platform::WAVEFORMATEX f{};
  f.wFormatTag = 1;
  f.nChannels = 2;
  f.nSamplesPerSec = kRate;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 4;
  f.nAvgBytesPerSec = kRate * 4;
  return f;
}

// Ten seconds of noise-like stereo, as PCM or as an MS ADPCM WAVE file made by sox.
bool LoadSource(EWaveSound& sound, bool adpcm) {
  std::vector<std::int16_t> samples(kRate * 10 * 2);
  std::uint32_t state = 1;
  for (auto& sample : samples) {
    state = state * 1664525 + 1013904223;
    sample = static_cast<std::int16_t>(state >> 18);
  }
  if (!adpcm) {
    const platform::WAVEFORMATEX format = Stereo16();
    return sound
        .SetWaveData(&format, samples.data(), static_cast<std::uint32_t>(samples.size() * 2))
        .Succeeded();
  }
  const std::string raw = "/tmp/sound_mixer_bench.raw";
  const std::string coded = "/tmp/sound_mixer_bench.wav";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()),
             static_cast<std::streamsize>(samples.size() * 2));
  if (std::system(("sox -t raw -r 44100 -c 2 -b 16 -e signed-integer " + raw + " -e ms-adpcm " +
                   coded + " 2>/dev/null")
                      .c_str()) != 0) {
    return false;
  }
  std::ifstream file(coded, std::ios::binary);
  static std::vector<std::uint8_t> bytes;
  bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  EMemoryFile memory;
  return memory.OpenView(bytes.data(), static_cast<std::uint32_t>(bytes.size())).Succeeded() &&
         sound.ReadWave(&memory).Succeeded();
}

void BM_Mix(benchmark::State& state) {
  const bool adpcm = state.range(0) == 1;
  glsInitializeLibrary();  // processor detection: the four-at-a-time mixing path, as in use
  platform::SetWaveOutDriver(platform::WaveOutDriver::Null);
  ManualClock clock;
  auto* server = new EWaveMixingServer;
  server->SetTickSource(&ManualClock::Now, &clock);
  if (server->Open(1000, 33, kRate, 2, 16).Failed()) {
    state.SkipWithError("server did not open");
    return;
  }
  platform::HWAVEOUT channel = platform::NullWaveOutChannel();
  std::vector<EWaveSound*> sounds;
  for (int i = 0; i < kSources; ++i) {
    auto* sound = new EWaveSound(server);
    if (!LoadSource(*sound, adpcm)) {
      state.SkipWithError("no source (sox is needed for ADPCM)");
      return;
    }
    (void)sound->SetSoundVolume(0.5f, 0.25f);
    (void)sound->PlayFrom(i * 1000, true, nullptr);
    sounds.push_back(sound);
  }
  std::vector<std::uint8_t> out(352 * 4);
  double seconds = 0;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // One second of output in 8 ms steps, as the output would take it.
    for (int step = 0; step < 125; ++step) {
      clock.frames += 352;
      platform::NullWaveOutRender(channel, out.data(), 352);
      while (platform::NullWaveOutQueuedCount(channel) < 2) std::this_thread::yield();
      server->OnTimer();
    }
    seconds += 125 * 352.0 / kRate;
  }
  const double spent =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  state.counters["cpu_percent"] = seconds > 0 ? 100.0 * spent / seconds : 0;
  for (EWaveSound* sound : sounds) delete sound;
  delete server;
}
BENCHMARK(BM_Mix)->Arg(0)->Arg(1)->ArgNames({"ms_adpcm"})->Unit(benchmark::kMillisecond);

void BM_Latency(benchmark::State& state) {
  const auto leadMs = static_cast<std::uint32_t>(state.range(0));
  platform::SetWaveOutDriver(platform::WaveOutDriver::Null);
  auto* server = new EWaveMixingServer;
  if (server->Open(1000, 33, kRate, 2, 16).Failed()) {
    state.SkipWithError("server did not open");
    return;
  }
  platform::HWAVEOUT channel = platform::NullWaveOutChannel();
  EWaveSound sound(server);
  const platform::WAVEFORMATEX format = Stereo16();
  const std::vector<std::int16_t> loud(kRate / 10 * 2, 10000);
  (void)sound.SetWaveData(&format, loud.data(), static_cast<std::uint32_t>(loud.size() * 2));
  // Play the output in real time from its open, in 5 ms steps.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point opened = Clock::now();
  std::uint64_t framesPlayed = 0;
  std::vector<std::int16_t> out(kRate / 200 * 2);
  const auto playUntil = [&](Clock::time_point until, bool stopAtSound) -> std::int64_t {
    while (Clock::now() < until) {
      const auto due =
          opened + std::chrono::microseconds((framesPlayed + kRate / 200) * 1000000 / kRate);
      std::this_thread::sleep_until(due);
      platform::NullWaveOutRender(channel, out.data(), kRate / 200);
      for (std::size_t i = 0; stopAtSound && i < out.size(); i += 2) {
        if (out[i] != 0) return static_cast<std::int64_t>(framesPlayed + i / 2);
      }
      framesPlayed += kRate / 200;
    }
    return -1;
  };
  double totalMs = 0;
  int count = 0;
  for (auto _ : state) {
    playUntil(Clock::now() + std::chrono::milliseconds(137), false);  // any phase of the block
    const double startedMs =
        std::chrono::duration<double, std::milli>(Clock::now() - opened).count();
    if (leadMs == 33) {
      (void)sound.Play(false, nullptr);
    } else {
      (void)sound.Stop();
      (void)server->WriteBuffer(
          &sound, server->PrepareBuffer(&sound, const_cast<std::int16_t*>(loud.data()),
                                        static_cast<std::uint32_t>(loud.size() * 2)));
    }
    const std::int64_t frame = playUntil(Clock::now() + std::chrono::milliseconds(500), true);
    if (frame < 0) {
      state.SkipWithError("no sound within 500 ms");
      break;
    }
    totalMs += frame * 1000.0 / kRate - startedMs;
    ++count;
    (void)sound.Stop();
    (void)server->Reset(&sound);
    playUntil(Clock::now() + std::chrono::milliseconds(200), false);
  }
  if (count) state.counters["latency_ms"] = totalMs / count;
  delete server;
}
BENCHMARK(BM_Latency)->Arg(33)->Arg(66)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
