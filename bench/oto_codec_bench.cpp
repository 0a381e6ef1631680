// OTO codec figures: for test signals made with sox (a tone, a chord, a sweep, noise bursts,
// silence with clicks; 10 s, 44.1 kHz, stereo, 16-bit), the lossy encoder at three bit rates
// against oggenc (Vorbis) at the same rates, both measured as signal-to-noise ratio of the
// decoded result against the source; lossy decode speed against oggdec on the same duration,
// rate and channels; lossless decode throughput; the memory an open stream holds.
//
// Needs sox, oggenc and oggdec on the path (scripts/install-deps.sh). Run from the Release tree:
//   build/release/bench/oto_codec_bench [seconds] [--speed-only] [--words]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "library/core/heap.h"
#include "library/core/library_init.h"
#include "library/files/bit_stream_writer.h"
#include "library/files/elara_decode_context.h"
#include "library/files/memory_file.h"
#include "platform/audio/wave_out.h"
#include "platform/virtual_memory.h"
#include "sound/oto_decoder.h"
#include "sound/oto_file_writer.h"
#include "sound/oto_frame_writer.h"
#include "sound/oto_lossy_encoder.h"
#include "sound/oto_sound_stream.h"
#include "sound/wave_mixing_server.h"

namespace {

using Clock = std::chrono::steady_clock;
// --words: code the coefficients with the word code instead of the Huffman byte code.
bool gWordCode = false;
using Samples = std::vector<std::int16_t>;

struct Signal {
  const char* name;
  std::string soxEffects;  // after "sox -n -r 44100 -c 2 -b 16 FILE synth SECONDS"
};

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// The interleaved 16-bit samples of a PCM WAVE file (channels and rate not checked: sox and
// oggdec write what they are asked for).
Samples ReadWave(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      size = static_cast<std::uint32_t>(std::min<std::size_t>(size, bytes.size() - at - 8));
      Samples samples(size / 2);
      std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
      return samples;
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

double SnrDb(const Samples& reference, const Samples& decoded) {
  double signal = 0;
  double noise = 0;
  const std::size_t count = std::min(reference.size(), decoded.size());
  for (std::size_t i = 0; i < count; ++i) {
    const double r = reference[i];
    signal += r * r;
    const double e = r - decoded[i];
    noise += e * e;
  }
  return 10 * std::log10(std::max(signal, 1.0) / std::max(noise, 1e-3));
}

struct Encoded {
  OTOSoundInfo info;
  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<std::uint32_t> frameSamples;
  std::uint64_t bytes = 0;
};

Encoded EncodeLossy(const Samples& pcm, std::uint32_t bitsPerSecond) {
  OTOLossyEncoderOptions options;
  options.bitsPerSecond = bitsPerSecond;
  if (gWordCode) options.architecture = -16;
  Encoded encoded;
  const auto total = static_cast<std::uint32_t>(pcm.size() / 2);
  encoded.info = OTOLossyEncoder::MakeInfo(options, 2, 44100, total);
  OTOLossyEncoder encoder(encoded.info, options);
  for (std::uint32_t start = 0; start < total; start += encoder.FrameSamples()) {
    const std::uint32_t samples = std::min(encoder.FrameSamples(), total - start);
    EBitStreamWriter writer;
    if (encoder.EncodeFrame(pcm.data() + std::size_t{start} * 2, samples, writer).Failed()) {
      std::fprintf(stderr, "encoding failed\n");
      std::exit(1);
    }
    encoded.frames.emplace_back(writer.GetBytes(), writer.GetBytes() + writer.GetByteCount());
    encoded.frameSamples.push_back(samples);
    encoded.bytes += writer.GetByteCount() + 8 + 16;  // frame header and record header
  }
  return encoded;
}

Encoded EncodeLossless(const Samples& pcm) {
  Encoded encoded;
  const auto total = static_cast<std::uint32_t>(pcm.size() / 2);
  encoded.info.transformation = kOtoTransformLossless;
  encoded.info.architecture = -4;
  encoded.info.channel_count = 2;
  encoded.info.samples_per_second = 44100;
  encoded.info.total_sample_count = total;
  encoded.info.bits_per_sample = 16;
  OTOLosslessEncoder encoder(encoded.info);
  const std::uint32_t frameSamples = 16384;
  for (std::uint32_t start = 0; start < total; start += frameSamples) {
    const std::uint32_t samples = std::min(frameSamples, total - start);
    EBitStreamWriter writer;
    if (encoder.EncodeFrame(pcm.data() + std::size_t{start} * 2, samples, start == 0, writer)
            .Failed()) {
      std::fprintf(stderr, "encoding failed\n");
      std::exit(1);
    }
    encoded.frames.emplace_back(writer.GetBytes(), writer.GetBytes() + writer.GetByteCount());
    encoded.frameSamples.push_back(samples);
    encoded.bytes += writer.GetByteCount() + 8 + 16;
  }
  return encoded;
}

// Decodes every frame (as the player would, in order) into `out`; the seconds it took.
double Decode(const Encoded& encoded, Samples* out) {
  OTODecoder decoder;
  ELARADecodeContext context(0x10000);
  if (decoder.Initialize(encoded.info).Failed()) std::exit(1);
  out->assign(std::size_t{encoded.info.total_sample_count} * 2, 0);
  const auto start = Clock::now();
  std::size_t at = 0;
  for (std::size_t f = 0; f < encoded.frames.size(); ++f) {
    EMemoryFile source;
    (void)source.OpenView(encoded.frames[f].data(),
                          static_cast<std::uint32_t>(encoded.frames[f].size()));
    context.AttachFile(&source);
    const bool key = encoded.info.IsLossless() ? f == 0 : true;
    if (decoder
            .DecodeSound(context, OTOFrameHeader::Make(key, encoded.frameSamples[f]),
                         out->data() + at)
            .Failed()) {
      std::fprintf(stderr, "decoding failed\n");
      std::exit(1);
    }
    at += std::size_t{encoded.frameSamples[f]} * 2;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The OTO file of an encoded stream (key frames as Decode takes them).
std::vector<std::uint8_t> WriteFile(const Encoded& encoded) {
  EMemoryFile file;
  OTOFileWriter writer(file);
  if (file.Create(0).Failed() || writer.Begin(encoded.info).Failed()) std::exit(1);
  for (std::size_t f = 0; f < encoded.frames.size(); ++f) {
    const bool key = encoded.info.IsLossless() ? f == 0 : true;
    if (writer
            .WriteFrame(OTOFrameHeader::Make(key, encoded.frameSamples[f]),
                        encoded.frames[f].data(),
                        static_cast<std::uint32_t>(encoded.frames[f].size()))
            .Failed()) {
      std::exit(1);
    }
  }
  if (writer.Finish().Failed()) std::exit(1);
  return std::vector<std::uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// Output time of the null device: frames played so far.
struct PlayedClock {
  std::uint64_t frames = 0;
  static std::uint32_t Now(void* self) {
    return static_cast<std::uint32_t>(static_cast<PlayedClock*>(self)->frames * 1000 / 44100);
  }
};

struct StreamMemory {
  std::int64_t heapObject = 0;   // library-heap payload bytes: the stream object alone
  std::int64_t heapOpen = 0;     // opened, the decode thread's queue full
  std::int64_t heapLive = 0;     // playing: also the server's entry and the lent copies
  std::int64_t heapRegions = 0;  // library-heap regions added
  std::int64_t malloced = 0;
};

// What an OTOSoundStream (mode 0, from a file already in memory, looping) adds once it has
// played two seconds on a mixing server over the null output and its decode thread has filled
// its queue: everything the stream, its player, its decode thread and its server entry hold.
StreamMemory MeasureOpenStream(const Encoded& encoded) {
  const std::vector<std::uint8_t> bytes = WriteFile(encoded);
  EMemoryFile source;
  if (source.OpenView(bytes.data(), static_cast<std::uint32_t>(bytes.size())).Failed())
    std::exit(1);
  platform::SetWaveOutDriver(platform::WaveOutDriver::Null);
  PlayedClock clock;
  auto* server = new EWaveMixingServer;
  server->SetTickSource(&PlayedClock::Now, &clock);
  if (server->Open(1000, 33, 44100, 2, 16).Failed()) {
    std::fprintf(stderr, "the mixing server did not open\n");
    std::exit(1);
  }
  platform::HWAVEOUT channel = platform::NullWaveOutChannel();
  std::vector<std::uint8_t> out(352 * 4);
  const auto play = [&](int steps) {
    for (int step = 0; step < steps; ++step) {
      clock.frames += 352;
      platform::NullWaveOutRender(channel, out.data(), 352);
      while (platform::NullWaveOutQueuedCount(channel) < 2) std::this_thread::yield();
      server->OnTimer();
    }
  };
  play(250);  // the server's own blocks and lists reach their steady size first
  const EslHeapUsage heapBefore = eslHeapUsage(nullptr);
  const std::size_t mallocBefore = platform::MallocBytesInUse();

  const auto heapAdded = [&] {
    return static_cast<std::int64_t>(eslHeapUsage(nullptr).liveBytes - heapBefore.liveBytes);
  };
  StreamMemory memory;
  auto* stream = new OTOSoundStream(server);
  memory.heapObject = heapAdded();
  if (stream->Open(&source, 0).Failed()) {
    std::fprintf(stderr, "the stream did not open\n");
    std::exit(1);
  }
  memory.heapOpen = heapAdded();  // Open returns once the queue is full
  if (stream->PlayEx(0, true, nullptr, 33, -1).Failed()) {
    std::fprintf(stderr, "the stream did not play\n");
    std::exit(1);
  }
  play(250);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the decode thread refills
  const EslHeapUsage heapAfter = eslHeapUsage(nullptr);
  memory.heapLive = static_cast<std::int64_t>(heapAfter.liveBytes - heapBefore.liveBytes);
  memory.heapRegions = static_cast<std::int64_t>(heapAfter.regionBytes) -
                       static_cast<std::int64_t>(heapBefore.regionBytes);
  memory.malloced = static_cast<std::int64_t>(platform::MallocBytesInUse()) -
                    static_cast<std::int64_t>(mallocBefore);
  (void)stream->Stop();
  delete stream;
  delete server;
  platform::SetWaveOutDriver(platform::WaveOutDriver::System);
  return memory;
}

void PrintStreamMemory(const char* name, const StreamMemory& memory) {
  std::printf(
      "open stream, %-26s | heap %7.1f KiB (object %.1f, opened %.1f; regions +%.0f) | "
      "malloc %5.1f KiB\n",
      name, memory.heapLive / 1024.0, memory.heapObject / 1024.0, memory.heapOpen / 1024.0,
      memory.heapRegions / 1024.0, memory.malloced / 1024.0);
}

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  // --speed-only: only the chord at 128 kbit/s, for the decode figures.
  bool speedOnly = false;
  for (int i = 2; i < argc; ++i) {
    speedOnly = speedOnly || std::strcmp(argv[i], "--speed-only") == 0;
    gWordCode = gWordCode || std::strcmp(argv[i], "--words") == 0;
  }
  glsInitializeLibrary();
  glsEnableProcessorType(0);
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("oto_codec_bench_" + std::to_string(Clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(folder);
  const std::string length = std::to_string(seconds);
  const Signal signals[] = {
      {"tone", "sine 440 vol 0.5"},
      {"chord", "sine 261.63 sine 392 remix 1,2 1,2 vol 0.4"},
      {"sweep", "sine 20:20000 vol 0.5"},
      {"noise bursts", "pinknoise vol 0.6 tremolo 1.5 100"},
      {"silence+clicks", "square 2 vol 0.5 highpass 5000"},
  };
  const std::uint32_t rates[] = {64000, 128000, 192000};

  std::printf("signal          kbps | OTO kbps  SNR dB | Vorbis kbps  SNR dB\n");
  Encoded chord128;
  Samples chordSource;
  for (const Signal& signal : signals) {
    if (speedOnly && std::strcmp(signal.name, "chord") != 0) continue;
    const std::filesystem::path wave = folder / "source.wav";
    if (!Run("sox -n -r 44100 -c 2 -b 16 '" + wave.string() + "' synth " + length + " " +
             signal.soxEffects + " 2>/dev/null")) {
      std::fprintf(stderr, "sox failed for %s\n", signal.name);
      return 1;
    }
    const Samples source = ReadWave(wave);
    for (const std::uint32_t rate : rates) {
      if (speedOnly && rate != 128000) continue;
      const Encoded encoded = EncodeLossy(source, rate);
      Samples decoded;
      (void)Decode(encoded, &decoded);
      const double otoKbps = encoded.bytes * 8.0 / seconds / 1000.0;
      const std::filesystem::path ogg = folder / "source.ogg";
      const std::filesystem::path back = folder / "back.wav";
      const std::string kbps = std::to_string(rate / 1000);
      if (!Run("oggenc -Q -b " + kbps + " -o '" + ogg.string() + "' '" + wave.string() + "'") ||
          !Run("oggdec -Q -o '" + back.string() + "' '" + ogg.string() + "'")) {
        std::fprintf(stderr, "oggenc/oggdec failed\n");
        return 1;
      }
      const double vorbisKbps = std::filesystem::file_size(ogg) * 8.0 / seconds / 1000.0;
      std::printf("%-15s %4u | %8.1f  %6.1f | %11.1f  %6.1f\n", signal.name, rate / 1000, otoKbps,
                  SnrDb(source, decoded), vorbisKbps, SnrDb(source, ReadWave(back)));
      if (std::strcmp(signal.name, "chord") == 0 && rate == 128000) {
        chord128 = encoded;
        chordSource = source;
        std::filesystem::copy_file(ogg, folder / "chord128.ogg",
                                   std::filesystem::copy_options::overwrite_existing);
      }
    }
  }

  // Decode speed: the chord at 128 kbit/s, best of five runs each.
  Samples decoded;
  double oto = 1e9;
  for (int run = 0; run < 5; ++run) oto = std::min(oto, Decode(chord128, &decoded));
  double vorbis = 1e9;
  for (int run = 0; run < 5; ++run) {
    const auto start = Clock::now();
    if (!Run("oggdec -Q -o /dev/null '" + (folder / "chord128.ogg").string() + "'")) return 1;
    vorbis = std::min(vorbis, Seconds(start));
  }
  std::printf(
      "\nlossy decode of %d s stereo 44.1 kHz at 128 kbit/s: OTO %.1f ms, oggdec %.1f ms "
      "(process included), ratio %.2fx\n",
      seconds, oto * 1000, vorbis * 1000, vorbis / oto);
  glsDisableProcessorType(ProcessorSSE);
  double scalar = 1e9;
  for (int run = 0; run < 5; ++run) scalar = std::min(scalar, Decode(chord128, &decoded));
  glsEnableProcessorType(0);
  std::printf("lossy decode with the scalar inverse DCT: %.1f ms\n", scalar * 1000);

  const Encoded lossless = EncodeLossless(chordSource);
  double losslessTime = 1e9;
  for (int run = 0; run < 3; ++run)
    losslessTime = std::min(losslessTime, Decode(lossless, &decoded));
  const double megabytes = chordSource.size() * 2 / 1e6;
  std::printf("lossless decode: %.1f MB of PCM in %.1f ms = %.1f MB/s (ratio %.2f)\n", megabytes,
              losslessTime * 1000, megabytes / losslessTime,
              static_cast<double>(lossless.bytes) / (chordSource.size() * 2));

  PrintStreamMemory("lossy 128 kbit/s, 44.1 kHz", MeasureOpenStream(chord128));
  PrintStreamMemory("lossless, 44.1 kHz", MeasureOpenStream(lossless));
  std::printf(
      "decode thread stack: %zu KiB reserved (address space; only touched pages use memory)\n",
      platform::ThreadStackReserveBytes() / 1024);
  std::filesystem::remove_all(folder);
  glsCloseLibrary();
  return 0;
}
