// sound: plays and inspects a game's sound files through the library's sound stack.
//
//   sound play FILE... [--volume L,R] [--loop] [--start MS] [--output OUT.wav]
//       plays the WAVE files at once through the mixing server (44,100 Hz, 2 channels, 16 bits);
//       space pauses and resumes, q stops. Ends when every sound that does not loop has ended.
//       With --output the device writes what it plays to OUT.wav instead of a sound card, at
//       the pace a sound card would take it (silence before the first sound included).
//   sound info FILE
//       the format, the length and the list of chunks.
// SDL_AUDIODRIVER picks the sound card driver ("dummy" plays to nowhere). Exit status: 0 done,
// 1 usage, 2 a file or the output failed.
//
// Commands are rows of kCommands: a new command adds a row and its function.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "library/core/esl_result.h"
#include "library/core/library_init.h"
#include "platform/audio/acm.h"
#include "platform/audio/wave_out.h"
#include "platform/clock.h"
#include "platform/console_keys.h"
#include "platform/text_encoding.h"
#include "sound/wave_mixing_server.h"
#include "sound/wave_sound.h"
#include "tools/common/stdio_file.h"
#include "tools/common/version_option.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFailed = 2;

// The output every sound is mixed into: what the launcher opens.
constexpr std::uint32_t kOutputRate = 44100;
constexpr std::uint32_t kOutputChannels = 2;
constexpr std::uint32_t kOutputBits = 16;
constexpr std::uint32_t kPollMs = 20;

using Arguments = std::vector<std::string>;

struct Command {
  const char* name;
  const char* usage;
  int (*run)(const Arguments& arguments);
};

extern const Command kCommands[];
extern const std::size_t kCommandCount;

void PrintUsage(std::FILE* out) {
  std::fputs("usage:\n", out);
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    std::fprintf(out, "  sound %s %s\n", kCommands[i].name, kCommands[i].usage);
  }
  std::fputs("SDL_AUDIODRIVER picks the sound card driver (\"dummy\" plays to nowhere).\n", out);
}

int UsageError(const char* message) {
  std::fprintf(stderr, "sound: %s\n", message);
  PrintUsage(stderr);
  return kExitUsage;
}

std::string MessageOf(EslResult result) {
  return platform::ShiftJisToUtf8(GetResultMessage(result));
}

// Reads a WAVE file into `sound`; prints why not.
bool LoadWave(const std::string& path, EWaveSound& sound) {
  esl::tools::StdioFile file;
  if (!file.OpenForReading(path.c_str())) {
    std::fprintf(stderr, "sound: cannot open %s\n", path.c_str());
    return false;
  }
  if (const EslResult read = sound.ReadWave(&file); read.Failed()) {
    std::fprintf(stderr, "sound: %s: %s\n", path.c_str(), MessageOf(read).c_str());
    return false;
  }
  return true;
}

const char* TagName(std::uint16_t tag) {
  switch (tag) {
    case platform::WAVE_FORMAT_PCM:
      return "PCM";
    case platform::WAVE_FORMAT_ADPCM:
      return "MS ADPCM";
    case platform::WAVE_FORMAT_IMA_ADPCM:
      return "IMA ADPCM";
    case platform::WAVE_FORMAT_GSM610:
      return "GSM 6.10";
    case platform::WAVE_FORMAT_MPEGLAYER3:
      return "MPEG layer 3";
    default:
      return "unknown";
  }
}

std::string Seconds(std::uint64_t milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%03llu",
                static_cast<unsigned long long>(milliseconds / 1000),
                static_cast<unsigned long long>(milliseconds % 1000));
  return text;
}

// ---- play ----

struct PlayOptions {
  Arguments files;
  float volume[2] = {1.0f, 1.0f};
  bool loop = false;
  std::uint64_t startMs = 0;
  std::string output;
};

bool ParseVolume(const std::string& text, float volume[2]) {
  char* end = nullptr;
  volume[0] = std::strtof(text.c_str(), &end);
  if (end == text.c_str() || *end != ',') return false;
  const char* right = end + 1;
  volume[1] = std::strtof(right, &end);
  return end != right && *end == '\0' && volume[0] == volume[0] && volume[1] == volume[1];
}

int ParsePlay(const Arguments& arguments, PlayOptions* options) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool hasValue = i + 1 < arguments.size();
    if (argument == "--loop") {
      options->loop = true;
    } else if (argument == "--volume") {
      if (!hasValue || !ParseVolume(arguments[++i], options->volume)) {
        return UsageError("--volume takes L,R (for example 1,0.5)");
      }
    } else if (argument == "--start") {
      char* end = nullptr;
      if (!hasValue) return UsageError("--start takes milliseconds");
      const std::string& value = arguments[++i];
      options->startMs = std::strtoull(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || value[0] == '-') {
        return UsageError("--start takes milliseconds");
      }
    } else if (argument == "--output") {
      if (!hasValue) return UsageError("--output takes a file name");
      options->output = arguments[++i];
    } else if (argument.size() > 1 && argument[0] == '-') {
      return UsageError(("unknown option " + argument).c_str());
    } else {
      options->files.push_back(argument);
    }
  }
  if (options->files.empty()) return UsageError("play needs at least one file");
  if (options->loop && !options->output.empty()) {
    return UsageError("--loop never ends, so it cannot be written with --output");
  }
  return kExitOk;
}

struct Playing {
  EWaveSound* sound;
  std::unique_ptr<platform::Event> ended;
};

int Play(const Arguments& arguments) {
  PlayOptions options;
  if (const int parsed = ParsePlay(arguments, &options); parsed != kExitOk) return parsed;
  if (options.output.empty()) {
    platform::SetWaveOutDriver(platform::WaveOutDriver::System);
  } else {
    platform::SetWaveOutDriver(platform::WaveOutDriver::File, options.output);
  }
  // Read everything before the output starts, so that a bad file costs no silence.
  std::vector<Playing> sounds;
  int status = kExitOk;
  for (const std::string& path : options.files) {
    auto* sound = new EWaveSound;
    if (!sound || !LoadWave(path, *sound)) {
      delete sound;
      status = kExitFailed;
      break;
    }
    sounds.push_back(
        {sound, std::make_unique<platform::Event>(platform::EventReset::Manual,
                                                  platform::EventState::NotSignalled)});
  }
  auto* server = new EWaveMixingServer;
  if (status == kExitOk) {
    if (const EslResult opened = server->Open(1000, 33, kOutputRate, kOutputChannels, kOutputBits);
        opened.Failed()) {
      std::fprintf(stderr, "sound: cannot open the sound output%s%s: %s\n",
                   options.output.empty() ? "" : " ", options.output.c_str(),
                   MessageOf(opened).c_str());
      status = kExitFailed;
    }
  }
  for (std::size_t i = 0; status == kExitOk && i < sounds.size(); ++i) {
    EWaveSound& sound = *sounds[i].sound;
    sound.SetServer(server);
    (void)sound.SetSoundVolume(options.volume[0], options.volume[1]);
    const EslResult started =
        sound.PlayEx(static_cast<std::int64_t>(sound.MsecToSamples(options.startMs)), options.loop,
                     sounds[i].ended.get(), 33, 0);
    if (started.Failed()) {
      std::fprintf(stderr, "sound: %s: %s\n", options.files[i].c_str(), MessageOf(started).c_str());
      status = kExitFailed;
    }
  }
  if (status == kExitOk) {
    platform::ConsoleKeys keys;
    const bool show = platform::IsTerminal(2);
    bool paused = false;
    std::uint64_t lengthMs = 0;
    for (const Playing& playing : sounds) {
      lengthMs = std::max(lengthMs, playing.sound->SamplesToMsec(playing.sound->BytesToSamples(
                                        playing.sound->GetDataLength())));
    }
    while (true) {
      bool allEnded = !options.loop;
      for (const Playing& playing : sounds) {
        if (platform::WaitForSingleObject(playing.ended.get(), 0) != platform::WAIT_OBJECT_0) {
          allEnded = false;
        }
      }
      if (allEnded) break;
      const int key = keys.ReadKey();
      if (key == 'q' || key == 'Q') break;
      if (key == ' ') {
        paused = !paused;
        for (const Playing& playing : sounds) {
          (void)(paused ? playing.sound->PauseSound() : playing.sound->RestartSound());
        }
      }
      if (show) {
        EWaveSound& first = *sounds.front().sound;
        std::uint64_t positionMs = first.SamplesToMsec(server->GetPosition(&first));
        const std::uint64_t firstLengthMs =
            first.SamplesToMsec(first.BytesToSamples(first.GetDataLength()));
        if (options.loop && firstLengthMs > 0) positionMs %= firstLengthMs;
        std::fprintf(stderr, "\r%s / %s s%s   ", Seconds(positionMs).c_str(),
                     Seconds(lengthMs).c_str(), paused ? " (paused)" : "");
        std::fflush(stderr);
      }
      platform::Sleep(kPollMs);
    }
    if (show) std::fputs("\n", stderr);
  }
  for (Playing& playing : sounds) {
    (void)playing.sound->Stop();
    delete playing.sound;
  }
  server->Close();
  delete server;
  return status;
}

// ---- info ----

int Info(const Arguments& arguments) {
  if (arguments.size() != 1) return UsageError("info takes one file");
  const std::string& path = arguments[0];
  EWaveSound sound;
  if (!LoadWave(path, sound)) return kExitFailed;
  const platform::WAVEFORMATEX& f = *sound.GetFormat();
  std::printf("file: %s\n", path.c_str());
  std::printf("format: %s (tag 0x%04X), %u channels, %u Hz, %u bits, block %u bytes, %u bytes/s\n",
              TagName(f.wFormatTag), f.wFormatTag, f.nChannels, f.nSamplesPerSec, f.wBitsPerSample,
              f.nBlockAlign, f.nAvgBytesPerSec);
  if (f.wFormatTag != platform::WAVE_FORMAT_PCM && !platform::AcmCanDecode(&f)) {
    std::printf("length: %u data bytes (not decodable here)\n", sound.GetDataLength());
  } else {
    const std::uint64_t frames = sound.BytesToSamples(sound.GetDataLength());
    std::printf("length: %llu frames, %s s (%u data bytes)\n",
                static_cast<unsigned long long>(frames),
                Seconds(sound.SamplesToMsec(frames)).c_str(), sound.GetDataLength());
  }
  // The chunk list, read again from the file's own bytes.
  esl::tools::StdioFile file;
  if (!file.OpenForReading(path.c_str())) return kExitFailed;
  std::printf("chunks:\n");
  std::uint32_t offset = 12;
  const std::uint32_t length = file.GetLength();
  file.Seek(12, SeekOrigin::Begin);
  std::uint8_t header[8];
  while (file.Read(header, 8) == 8) {
    const std::uint32_t size = header[4] | (header[5] << 8) | (header[6] << 16) |
                               (static_cast<std::uint32_t>(header[7]) << 24);
    char id[5] = {};
    for (int i = 0; i < 4; ++i) {
      id[i] = header[i] >= 0x20 && header[i] < 0x7F ? static_cast<char>(header[i]) : '?';
    }
    std::printf("  at %u: \"%s\" %u bytes\n", offset, id, size);
    if (size > length - offset - 8) break;
    offset += 8 + size;
    file.Seek(static_cast<std::int32_t>(offset), SeekOrigin::Begin);
  }
  return kExitOk;
}

}  // namespace

namespace {

const Command kCommands[] = {
    {"play", "FILE... [--volume L,R] [--loop] [--start MS] [--output OUT.wav]", Play},
    {"info", "FILE", Info},
};
const std::size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

}  // namespace

int main(int argc, char** argv) {
  if (const int status = AnswerVersionOption(argc, argv); status >= 0) return status;
  if (argc < 2) return UsageError("a command is needed");
  const std::string name = argv[1];
  if (name == "--help" || name == "-h") {
    PrintUsage(stdout);
    return kExitOk;
  }
  glsInitializeLibrary();
  const Arguments arguments(argv + 2, argv + argc);
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    if (name == kCommands[i].name) return kCommands[i].run(arguments);
  }
  return UsageError(("unknown command " + name).c_str());
}
