// sound: plays and inspects a game's sound files through the library's sound stack.
//
//   sound play FILE... [--volume L,R] [--loop] [--start MS] [--output OUT.wav]
//       plays the WAVE and OTO files at once through the mixing server (44,100 Hz, 2 channels,
//       16 bits); OTO files stream from the disk and loop at their "rewind-point";
//       space pauses and resumes, q stops. Ends when every sound that does not loop has ended.
//       With --output the device writes what it plays to OUT.wav instead of a sound card, at
//       the pace a sound card would take it (silence before the first sound included).
//   sound info FILE
//       the format, the length and the list of chunks (WAVE), or the format, frames, key frames
//       and description tags (OTO).
//   sound decode INPUT.oto OUTPUT.wav
//       an OTO sound file to PCM WAVE in the file's own format and exactly its sample count.
//   sound encode INPUT.wav OUTPUT.oto (--lossless | --quality Q | --rate KBPS)
//       a PCM WAVE file (8 or 16 bits, 1 or 2 channels) to an OTO sound file: lossless, or lossy
//       at quality Q (1..100) or about KBPS kbit/s (lossy output is 16-bit).
// decode and encode write OUTPUT.partial and rename it when done, so a failure leaves no output.
// play --output writes OUT.wav.partial and renames it when playing ends; SIGINT or SIGTERM stops
// playing, keeps what was played as a complete OUT.wav and ends the program as the signal would.
// SDL_AUDIODRIVER picks the sound card driver ("dummy" plays to nowhere). Exit status: 0 done,
// 1 usage, 2 a file or the output failed (130 or 143 when interrupted, as the shell reports it).
//
// Commands are rows of kCommands: a new command adds a row and its function.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "library/core/esl_result.h"
#include "library/core/library_init.h"
#include "library/files/bit_stream_writer.h"
#include "library/files/elara_decode_context.h"
#include "library/files/evi_description_tags.h"
#include "library/files/evi_file.h"
#include "library/files/memory_file.h"
#include "platform/audio/acm.h"
#include "platform/audio/wave_out.h"
#include "platform/clock.h"
#include "platform/console_keys.h"
#include "platform/file_system.h"
#include "platform/interrupt_request.h"
#include "platform/text_encoding.h"
#include "sound/oto_decoder.h"
#include "sound/oto_file_writer.h"
#include "sound/oto_frame_writer.h"
#include "sound/oto_lossy_encoder.h"
#include "sound/oto_sound_stream.h"
#include "sound/wave_mixing_server.h"
#include "sound/wave_sound.h"
#include "tools/common/progress_bar.h"
#include "tools/common/stdio_file.h"
#include "tools/common/version_option.h"

namespace {

// Every command returns one of these; an interrupted play instead ends through EndAsInterrupted.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFailed = 2;

// The output every sound is mixed into: what the launcher opens.
constexpr std::uint32_t kOutputRate = 44100;
// The mixing server is opened in this format: with 2 channels of 16 bits a sample frame is 4
// bytes, 176,400 bytes per second at 44,100 Hz.
constexpr std::uint32_t kOutputChannels = 2;
constexpr std::uint32_t kOutputBits = 16;
// The play loop tests for ended sounds, keys and signals every 20 ms, which is also how often the
// position line is redrawn.
constexpr std::uint32_t kPollMs = 20;

using Arguments = std::vector<std::string>;

// One row per command: name is matched against argv[1], usage is printed after "sound NAME", and
// run receives the arguments after the command name.
struct Command {
  const char* name;
  const char* usage;
  int (*run)(const Arguments& arguments);
};

// Declared here and defined at the end of the file, so PrintUsage can walk the table before the
// command functions it points to are defined.
extern const Command kCommands[];
extern const std::size_t kCommandCount;

// The usage text is built from the table, so a new row shows up here with no other change.
void PrintUsage(std::FILE* out) {
  std::fputs("usage:\n", out);
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    std::fprintf(out, "  sound %s %s\n", kCommands[i].name, kCommands[i].usage);
  }
  std::fputs("SDL_AUDIODRIVER picks the sound card driver (\"dummy\" plays to nowhere).\n", out);
}

// Prints the message and the whole usage on standard error and returns kExitUsage, so a parser can
// return the call's result directly.
int UsageError(const char* message) {
  std::fprintf(stderr, "sound: %s\n", message);
  PrintUsage(stderr);
  return kExitUsage;
}

// Library result messages are Shift JIS and are converted to UTF-8 before printing.
std::string MessageOf(EslResult result) {
  return platform::ShiftJisToUtf8(GetResultMessage(result));
}

// Reads a WAVE file into `sound`; prints why not.
bool LoadWave(const std::string& path, EWaveSound& sound) {
  // Opens and parses the whole WAVE file into sound; open and parse failures are both printed
  // here, so callers only return kExitFailed.
  esl::tools::StdioFile file;
  if (!file.OpenForReading(path.c_str())) {
    std::fprintf(stderr, "sound: cannot open %s: %s\n", path.c_str(),
                 std::strerror(file.GetLastError()));
    return false;
  }
  if (const EslResult read = sound.ReadWave(&file); read.Failed()) {
    std::fprintf(stderr, "sound: %s: %s\n", path.c_str(), MessageOf(read).c_str());
    return false;
  }
  return true;
}

// Names the format tags for info and for play's undecodable-format message; any other tag prints
// as "unknown", and the callers print the tag's hex value beside it.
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

// Milliseconds as seconds with three decimals: 61234 gives "61.234", 5 gives "0.005".
std::string Seconds(std::uint64_t milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%03llu",
                static_cast<unsigned long long>(milliseconds / 1000),
                static_cast<unsigned long long>(milliseconds % 1000));
  return text;
}

// ---- play ----

// True when the file starts with the record container's magic (an OTO sound file).
bool IsContainer(const std::string& path);

// The defaults play each file once from its start, at full volume on both sides, to the sound
// card.
struct PlayOptions {
  Arguments files;
  float volume[2] = {1.0f, 1.0f};
  bool loop = false;
  std::uint64_t startMs = 0;
  std::string output;
};

// Parses "L,R" as two floats: "1,0.5" sets left 1 and right 0.5. A missing comma, an empty right
// part, trailing text, or a NaN on either side (a NaN is not equal to itself) fails.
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
    // hasValue guards the ++i reads below; an option with nothing after it becomes a usage error
    // rather than a read past the end.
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
      // strtoull accepts "-5" and wraps it to a huge count, so a leading "-" is rejected
      // separately, along with an empty value and trailing text.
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
  // With --loop every sound repeats until q or a signal, so a file output would never be finished;
  // the pair is refused before anything is opened.
  if (options->loop && !options->output.empty()) {
    return UsageError("--loop never ends, so it cannot be written with --output");
  }
  return kExitOk;
}

// A loaded sound with the event passed to PlayEx, which the play loop polls to learn whether that
// sound has ended.
struct Playing {
  EWaveSound* sound;
  std::unique_ptr<platform::Event> ended;
};

int Play(const Arguments& arguments) {
  PlayOptions options;
  if (const int parsed = ParsePlay(arguments, &options); parsed != kExitOk) return parsed;
  // From here on, SIGINT and SIGTERM are seen through InterruptSignal, which Play checks after
  // loading, in the play loop and again at its end.
  platform::CatchInterrupts();
  // The driver is chosen before the server opens the device; with --output the device writes the
  // named WAVE file instead of a sound card.
  if (options.output.empty()) {
    platform::SetWaveOutDriver(platform::WaveOutDriver::System);
  } else {
    platform::SetWaveOutDriver(platform::WaveOutDriver::File, options.output);
  }
  // Read everything before the output starts, so that a bad file costs no silence.
  std::vector<Playing> sounds;
  int status = kExitOk;
  // OTO streams keep reading their files while playing. These own the files, and they stay open
  // until the function returns, after the streams have been deleted in the cleanup loop.
  std::vector<std::unique_ptr<esl::tools::StdioFile>> streamFiles;  // OTO streams read these
  for (const std::string& path : options.files) {
    EWaveSound* sound = nullptr;
    // The first five bytes decide: a container becomes a streaming OTOSoundStream, anything else
    // is read whole as WAVE.
    if (IsContainer(path)) {
      auto file = std::make_unique<esl::tools::StdioFile>();
      // Raw new, because a working stream is handed to sounds and deleted in the cleanup loop; on
      // any failure it is deleted right below.
      auto* stream = new OTOSoundStream;
      if (!file->OpenForReading(path.c_str())) {
        std::fprintf(stderr, "sound: cannot open %s\n", path.c_str());
      } else if (const EslResult opened = stream->Open(file.get(), 0); opened.Failed()) {
        std::fprintf(stderr, "sound: %s: %s\n", path.c_str(), MessageOf(opened).c_str());
      } else {
        sound = stream;
        streamFiles.push_back(std::move(file));
      }
      if (!sound) delete stream;
    } else {
      sound = new EWaveSound;
      if (!LoadWave(path, *sound)) {
        delete sound;
        sound = nullptr;
      } else if (const platform::WAVEFORMATEX& f = *sound->GetFormat();
                 f.wFormatTag != platform::WAVE_FORMAT_PCM && !platform::AcmCanDecode(&f)) {
        // Found now rather than when it starts, so that no output is made for it.
        std::fprintf(stderr, "sound: %s: %s sound (tag 0x%04X) cannot be decoded here\n",
                     path.c_str(), TagName(f.wFormatTag), f.wFormatTag);
        delete sound;
        sound = nullptr;
      }
    }
    // The first file that fails stops loading: later files are not read, status becomes 2 and
    // nothing is played, but the cleanup below still runs.
    if (!sound) {
      status = kExitFailed;
      break;
    }
    // Each event is manual-reset and starts unset, so once a sound's event is set it reads as set
    // on every later poll.
    sounds.push_back(
        {sound, std::make_unique<platform::Event>(platform::EventReset::Manual,
                                                  platform::EventState::NotSignalled)});
  }
  // A signal that arrived while loading skips opening the output and playing; the function then
  // ends through EndAsInterrupted below.
  if (platform::InterruptSignal() != 0) status = kExitFailed;  // ends by the signal below
  // Created even when loading failed, so the cleanup below closes and deletes it on every path.
  auto* server = new EWaveMixingServer;
  if (status == kExitOk) {
    // With a file output, a recorded write error (an unwritable folder, for example) is reported
    // first, then any other open failure; without one, the message suggests the dummy driver or
    // --output.
    if (const EslResult opened = server->Open(1000, 33, kOutputRate, kOutputChannels, kOutputBits);
        opened.Failed()) {
      if (!options.output.empty() && platform::WaveOutFileError() != 0) {
        std::fprintf(stderr, "sound: cannot write %s: %s\n", options.output.c_str(),
                     std::strerror(platform::WaveOutFileError()));
      } else if (!options.output.empty()) {
        std::fprintf(stderr, "sound: cannot open the sound output %s: %s\n", options.output.c_str(),
                     MessageOf(opened).c_str());
      } else {
        std::fprintf(stderr,
                     "sound: cannot open the sound output: %s\n"
                     "sound: no sound card? SDL_AUDIODRIVER=dummy plays to nowhere, "
                     "--output OUT.wav writes a file\n",
                     MessageOf(opened).c_str());
      }
      status = kExitFailed;
    }
  }
  // Sounds are started in file order; the first that fails to start sets status 2 and leaves the
  // rest unstarted.
  for (std::size_t i = 0; status == kExitOk && i < sounds.size(); ++i) {
    EWaveSound& sound = *sounds[i].sound;
    sound.SetServer(server);
    (void)sound.SetSoundVolume(options.volume[0], options.volume[1]);
    // Each sound starts at --start converted by its own MsecToSamples, loops when --loop is given,
    // and receives its own end event.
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
    // The position line is drawn only when standard error is a terminal, so a redirected error
    // stream does not fill with carriage-return updates.
    const bool show = platform::IsTerminal(2);
    bool paused = false;
    // lengthMs is the longest sound's length; for an OTO stream the header's total sample count is
    // used when it exceeds what GetDataLength gives.
    std::uint64_t lengthMs = 0;
    for (const Playing& playing : sounds) {
      EWaveSound& sound = *playing.sound;
      std::uint64_t frames = sound.BytesToSamples(sound.GetDataLength());
      if (sound.IsKindOf("OTOSoundStream")) {
        frames =
            std::max<std::uint64_t>(frames, static_cast<OTOSoundStream&>(sound).GetTotalSamples());
      }
      lengthMs = std::max(lengthMs, sound.SamplesToMsec(frames));
    }
    // Runs until a signal, q, or every sound has set its end event.
    while (platform::InterruptSignal() == 0) {
      // With --loop allEnded starts false and stays false, so only q or a signal ends playing.
      bool allEnded = !options.loop;
      for (const Playing& playing : sounds) {
        // A zero timeout only tests the event; any sound whose event is still unset keeps the loop
        // going.
        if (platform::WaitForSingleObject(playing.ended.get(), 0) != platform::WAIT_OBJECT_0) {
          allEnded = false;
        }
      }
      if (allEnded) break;
      const int key = keys.ReadKey();
      if (key == 'q' || key == 'Q') break;
      // Space toggles one shared paused state and applies it to every sound, so all sounds pause
      // and resume together.
      if (key == ' ') {
        paused = !paused;
        for (const Playing& playing : sounds) {
          (void)(paused ? playing.sound->PauseSound() : playing.sound->RestartSound());
        }
      }
      // Only the first sound's position is shown, against the longest length.
      if (show) {
        EWaveSound& first = *sounds.front().sound;
        std::uint64_t positionMs = first.SamplesToMsec(server->GetPosition(&first));
        const std::uint64_t firstLengthMs =
            first.SamplesToMsec(first.BytesToSamples(first.GetDataLength()));
        // With --loop the position is wrapped by the first sound's length: 7500 ms into a 3000 ms
        // sound shows 1.500.
        if (options.loop && firstLengthMs > 0) positionMs %= firstLengthMs;
        // The carriage return and trailing spaces redraw the line in place and blank out the tail
        // of a longer earlier line, such as one ending in "(paused)".
        std::fprintf(stderr, "\r%s / %s s%s   ", Seconds(positionMs).c_str(),
                     Seconds(lengthMs).c_str(), paused ? " (paused)" : "");
        std::fflush(stderr);
      }
      platform::Sleep(kPollMs);
    }
    // Ends the status line so later messages start on a new line.
    if (show) std::fputs("\n", stderr);
  }
  // Sounds are stopped and deleted before the server they were attached to with SetServer is
  // closed.
  for (Playing& playing : sounds) {
    (void)playing.sound->Stop();
    delete playing.sound;
  }
  server->Close();
  delete server;
  // Write errors of the file device can arise while playing or when closing; they are reported
  // here only when nothing failed earlier.
  if (!options.output.empty() && platform::WaveOutFileError() != 0 && status == kExitOk) {
    std::fprintf(stderr, "sound: cannot write %s: %s\n", options.output.c_str(),
                 std::strerror(platform::WaveOutFileError()));
    status = kExitFailed;
  }
  // On a signal the process ends as that signal would, which the shell reports as 130 for SIGINT
  // or 143 for SIGTERM.
  if (const int signalNumber = platform::InterruptSignal(); signalNumber != 0) {
    platform::EndAsInterrupted(signalNumber);
  }
  return status;
}

// ---- OTO files ----

// Progress bars start at this much output.
constexpr std::uint64_t kProgressMinimumBytes = 8u << 20;

// Reads the first five bytes; a file that cannot be opened or is shorter than five bytes is not a
// container and is then tried as WAVE.
bool IsContainer(const std::string& path) {
  esl::tools::StdioFile file;
  char magic[5] = {};
  return file.OpenForReading(path.c_str()) && file.Read(magic, 5) == 5 &&
         std::memcmp(magic, "Velna", 5) == 0;
}

// An OTO file opened down to its stream, with its sound information.
struct OtoInput {
  // file is declared before evi, so it is still open when the destructor's body closes evi.
  esl::tools::StdioFile file;
  EVIFile evi;
  OTOSoundInfo info;

  ~OtoInput() { evi.Close(); }
  // Prints why not and returns false when the file cannot be read as an OTO sound file.
  bool Open(const std::string& path) {
    if (!file.OpenForReading(path.c_str())) {
      std::fprintf(stderr, "sound: cannot open %s: %s\n", path.c_str(),
                   std::strerror(file.GetLastError()));
      return false;
    }
    // evi reads through file; after opening to stream depth, its found flags tell which header
    // parts the file holds.
    if (const EslResult opened = evi.Open(&file, EVIOpenDepth::Stream); opened.Failed()) {
      std::fprintf(stderr, "sound: %s: not an OTO sound file (%s)\n", path.c_str(),
                   MessageOf(opened).c_str());
      return false;
    }
    // Without sound information the file is refused, since Decode and OtoInfo need info for every
    // later step.
    if (!(evi.found & kEviFoundSoundInfo)) {
      std::fprintf(stderr, "sound: %s: the file holds no sound information\n", path.c_str());
      return false;
    }
    info = OTOSoundInfo::FromBytes(evi.sound_info);
    return true;
  }
  // End means no more frame records; Short means a record too small for a frame header or for its
  // own declared data.
  enum class Next { End, Frame, Short };
  // The next frame record: Short when the file ends inside it, End after the last one.
  Next NextFrame(OTOFrameHeader* header, std::vector<std::uint8_t>* data) {
    // A failed EnterRecord is taken as the end of the stream, whatever its reason.
    if (evi.EnterRecord("SoundStm").Failed()) return Next::End;
    const std::uint32_t length = evi.GetLength();
    // A record of length L yields a header of kOtoFrameHeaderSize bytes and L minus that many data
    // bytes; a record shorter than the header is Short, and its data is not read.
    bool whole = length >= kOtoFrameHeaderSize &&
                 evi.Read(header->bytes, kOtoFrameHeaderSize) == kOtoFrameHeaderSize;
    if (whole) {
      data->resize(length - kOtoFrameHeaderSize);
      whole = evi.Read(data->data(), static_cast<std::uint32_t>(data->size())) == data->size();
    }
    (void)evi.LeaveRecord();
    // LeaveRecord runs for whole and short frames alike, so the next call moves on to the
    // following record; OtoInfo relies on this to count several cut frames.
    return whole ? Next::Frame : Next::Short;
  }
};

// Little-endian: PutLe(out, 0x12345678, 4) appends 78 56 34 12.
void PutLe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The 44-byte PCM header: the RIFF size is 36 plus the data (4 for "WAVE", 24 for the fmt chunk, 8
// for the data chunk header). For 2 channels of 16 bits align is 4, and at 44,100 Hz the byte rate
// is 176,400.
std::vector<std::uint8_t> WaveHeader(std::uint32_t channels, std::uint32_t rate, std::uint32_t bits,
                                     std::uint32_t dataBytes) {
  std::vector<std::uint8_t> header;
  const auto put4 = [&](const char* text) { header.insert(header.end(), text, text + 4); };
  const std::uint32_t align = channels * bits / 8;
  put4("RIFF");
  PutLe(header, 36 + dataBytes, 4);
  put4("WAVE");
  put4("fmt ");
  // A 16-byte fmt chunk with format 1, which is PCM in the WAVE format.
  PutLe(header, 16, 4);
  PutLe(header, 1, 2);
  PutLe(header, channels, 2);
  PutLe(header, rate, 4);
  PutLe(header, rate * align, 4);
  PutLe(header, align, 2);
  PutLe(header, bits, 2);
  put4("data");
  PutLe(header, dataBytes, 4);
  return header;
}

// Writes OUTPUT.partial and renames it to OUTPUT on success; removes it on failure.
class PartialOutput {
 public:
  // The partial file sits beside the output: "out.wav" is written as "out.wav.partial".
  explicit PartialOutput(std::string path) : path_(std::move(path)), partial_(path_ + ".partial") {}
  // Any exit before Finish succeeds closes and removes the partial file, so the early returns in
  // Decode and Encode leave no output behind.
  ~PartialOutput() {
    if (!done_) {
      (void)file_.Close();
      std::remove(partial_.c_str());
      platform::RemoveOnInterrupt(nullptr);
    }
  }
  // The interrupt cleanup is registered only after the file exists and is cleared by Finish or by
  // the destructor.
  bool Create() {
    if (file_.CreateForWriting(partial_.c_str(), false)) {
      // Ctrl-C or a kill while writing takes the unfinished file with it.
      platform::RemoveOnInterrupt(partial_.c_str());
      return true;
    }
    std::fprintf(stderr, "sound: cannot create %s: %s\n", partial_.c_str(),
                 std::strerror(file_.GetLastError()));
    return false;
  }
  // Lets OTOFileWriter write straight to the file; those writes do not go through Write, so their
  // failures are reported by the caller.
  esl::tools::StdioFile& File() { return file_; }
  bool Write(const void* data, std::size_t bytes) {
    if (file_.Write(data, static_cast<std::uint32_t>(bytes)) == bytes) return true;
    std::fprintf(stderr, "sound: cannot write %s: %s\n", partial_.c_str(),
                 std::strerror(file_.GetLastError()));
    return false;
  }
  // Closing first makes buffered write errors show before the rename; the interrupt cleanup is
  // cleared and done set only after the rename succeeds, so any failure here still leaves the
  // partial file to the destructor.
  bool Finish() {
    if (!file_.Close()) {
      std::fprintf(stderr, "sound: cannot write %s: %s\n", partial_.c_str(),
                   std::strerror(file_.GetLastError()));
      return false;
    }
    if (std::rename(partial_.c_str(), path_.c_str()) != 0) {
      std::fprintf(stderr, "sound: cannot write %s: %s\n", path_.c_str(), std::strerror(errno));
      return false;
    }
    platform::RemoveOnInterrupt(nullptr);
    done_ = true;
    return true;
  }

 private:
  std::string path_;
  std::string partial_;
  esl::tools::StdioFile file_;
  bool done_ = false;
};

int Decode(const Arguments& arguments) {
  if (arguments.size() != 2) return UsageError("decode takes INPUT and OUTPUT.wav");
  OtoInput input;
  if (!input.Open(arguments[0])) return kExitFailed;
  const OTOSoundInfo& info = input.info;
  std::unique_ptr<OTODecoder> decoder(new OTODecoder);
  // A format this decoder refuses is reported with every field of the sound information.
  if (!decoder || decoder->Initialize(info).Failed()) {
    std::fprintf(stderr,
                 "sound: %s: this decoder cannot handle the file's sound format (transformation "
                 "0x%X, architecture %d, %u channels, %u Hz, %u bits, degree %u)\n",
                 arguments[0].c_str(), info.transformation, info.architecture, info.channel_count,
                 info.samples_per_second, info.bits_per_sample, info.subband_degree);
    return kExitFailed;
  }
  const std::uint32_t align = info.BlockAlign();
  // The output size comes from the header's sample count: 1,000,000 samples of 2 channels of 16
  // bits is 4,000,000 bytes. The limit keeps the 44 header bytes plus the data within 32 bits.
  const std::uint64_t totalBytes = std::uint64_t{info.total_sample_count} * align;
  if (totalBytes > 0xFFFFFFFFu - 44) {
    std::fprintf(stderr, "sound: %s: too long for a WAVE file\n", arguments[0].c_str());
    return kExitFailed;
  }
  PartialOutput output(arguments[1]);
  if (!output.Create()) return kExitFailed;
  const std::vector<std::uint8_t> header =
      WaveHeader(info.channel_count, info.samples_per_second, info.bits_per_sample,
                 static_cast<std::uint32_t>(totalBytes));
  // The header is written first with the final size, since totalBytes is known before any frame is
  // decoded.
  if (!output.Write(header.data(), header.size())) return kExitFailed;

  ELARADecodeContext context(0x10000);
  // The bar is shown only for outputs of 8 MiB or more.
  esl::tools::ProgressBar progress(stderr, totalBytes, kProgressMinimumBytes);
  std::uint64_t written = 0;
  std::uint32_t frameIndex = 0;
  OTOFrameHeader frame;
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> pcm;
  // Stops once totalBytes have been written, even if more frames follow; the frame that crosses
  // the total is trimmed below.
  while (written < totalBytes) {
    const OtoInput::Next next = input.NextFrame(&frame, &data);
    if (next == OtoInput::Next::End) break;
    if (next == OtoInput::Next::Short) {
      progress.Clear();
      std::fprintf(stderr, "sound: %s: frame %u is cut short (the file ends inside it)\n",
                   arguments[0].c_str(), frameIndex);
      return kExitFailed;
    }
    const std::uint64_t bytes = std::uint64_t{frame.SampleCount()} * align;
    // The decoder refuses frames longer than the file or than kOtoMaxFrameBytes.
    pcm.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kOtoMaxFrameBytes)) + 1);
    // The frame's data is viewed through a memory file that is attached to the context only for
    // this decode; detaching afterwards keeps the context from pointing at source once it goes out
    // of scope.
    EMemoryFile source;
    (void)source.OpenView(data.data(), static_cast<std::uint32_t>(data.size()));
    context.AttachFile(&source);
    const EslResult decoded = decoder->DecodeSound(context, frame, pcm.data());
    context.AttachFile(nullptr);
    if (decoded.Failed()) {
      progress.Clear();
      std::fprintf(stderr, "sound: %s: frame %u (%u samples%s) does not decode\n",
                   arguments[0].c_str(), frameIndex, frame.SampleCount(),
                   frame.IsKeyFrame() ? ", key frame" : "");
      return kExitFailed;
    }
    // Trims the last frame: with 1,000 samples of 4 bytes (4,000 bytes) and frames of 512 samples,
    // the first frame keeps 2,048 bytes and the second 1,952 of its 2,048.
    const std::uint64_t kept = std::min<std::uint64_t>(bytes, totalBytes - written);
    if (!output.Write(pcm.data(), static_cast<std::size_t>(kept))) return kExitFailed;
    written += kept;
    progress.Advance(kept, arguments[0]);
    ++frameIndex;
  }
  progress.Clear();
  // A stream with fewer samples than its header promised is an error; PartialOutput then removes
  // the partial file.
  if (written < totalBytes) {
    std::fprintf(stderr, "sound: %s: the stream ends after %llu of its %u samples\n",
                 arguments[0].c_str(), static_cast<unsigned long long>(written / align),
                 info.total_sample_count);
    return kExitFailed;
  }
  return output.Finish() ? kExitOk : kExitFailed;
}

int Encode(const Arguments& arguments) {
  std::vector<std::string> files;
  bool lossless = false;
  long quality = 0;
  long kbps = 0;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool hasValue = i + 1 < arguments.size();
    if (argument == "--lossless") {
      lossless = true;
    } else if (argument == "--quality" || argument == "--rate") {
      const bool isQuality = argument == "--quality";
      const char* usage = isQuality ? "--quality takes 1..100" : "--rate takes kbit/s (8..2000)";
      if (!hasValue) return UsageError(usage);
      const std::string& value = arguments[++i];
      char* end = nullptr;
      const long number = std::strtol(value.c_str(), &end, 10);
      // strtol stops at the first non-digit, so "50x" leaves end on "x" and is refused, as are an
      // empty value and numbers outside 1..100 for quality or 8..2000 kbit/s for the rate. A
      // repeated option keeps its last value.
      if (value.empty() || *end != '\0' || number < (isQuality ? 1 : 8) ||
          number > (isQuality ? 100 : 2000)) {
        return UsageError(usage);
      }
      (isQuality ? quality : kbps) = number;
    } else if (argument.size() > 1 && argument[0] == '-') {
      return UsageError(("unknown option " + argument).c_str());
    } else {
      files.push_back(argument);
    }
  }
  if (files.size() != 2) return UsageError("encode takes INPUT.wav and OUTPUT");
  // Exactly one mode: the three tests are added as integers, so "--quality 50 --rate 128" sums to
  // 2 and no mode at all sums to 0, and both fail.
  if (int{lossless} + int{quality > 0} + int{kbps > 0} != 1) {
    return UsageError("encode takes one of --lossless, --quality Q, --rate KBPS");
  }
  EWaveSound sound;
  if (!LoadWave(files[0], sound)) return kExitFailed;
  const platform::WAVEFORMATEX& format = *sound.GetFormat();
  // Only uncompressed PCM of 8 or 16 bits with 1 or 2 channels and a nonzero rate passes; anything
  // else is refused before the output is created.
  if (format.wFormatTag != platform::WAVE_FORMAT_PCM ||
      (format.wBitsPerSample != 8 && format.wBitsPerSample != 16) ||
      (format.nChannels != 1 && format.nChannels != 2) || format.nSamplesPerSec == 0) {
    std::fprintf(stderr, "sound: %s: only 8- or 16-bit PCM with 1 or 2 channels is encoded\n",
                 files[0].c_str());
    return kExitFailed;
  }
  const std::uint32_t channels = format.nChannels;
  const std::uint32_t align = channels * format.wBitsPerSample / 8;
  // A partial sample frame at the end of the data is dropped: 4,003 data bytes at an align of 4
  // give 1,000 samples.
  const std::uint32_t total = sound.GetDataLength() / align;
  const std::uint8_t* data = sound.GetData();

  OTOSoundInfo info;
  OTOLossyEncoderOptions options;
  std::vector<std::int16_t> wide;  // lossy input: 16-bit samples
  if (lossless) {
    info.transformation = kOtoTransformLossless;
    info.architecture = -4;
    info.channel_count = channels;
    info.samples_per_second = format.nSamplesPerSec;
    info.total_sample_count = total;
    info.bits_per_sample = format.wBitsPerSample;
  } else {
    options.quality = static_cast<std::uint32_t>(quality);
    // kbps is scaled to bits per second, so 128 becomes 128,000; whichever of quality and kbps was
    // not given stays 0.
    options.bitsPerSecond = static_cast<std::uint32_t>(kbps * 1000);
    info = OTOLossyEncoder::MakeInfo(options, channels, format.nSamplesPerSec, total);
    wide.resize(std::size_t{total} * channels);
    for (std::size_t i = 0; i < wide.size(); ++i) {
      // 8-bit WAVE samples are unsigned around 128, so 0 becomes -32768, 128 becomes 0 and 255
      // becomes 32512; 16-bit samples are put together little-endian from byte pairs.
      wide[i] = format.wBitsPerSample == 8
                    ? static_cast<std::int16_t>((data[i] - 128) * 256)
                    : static_cast<std::int16_t>(data[2 * i] | data[2 * i + 1] << 8);
    }
  }
  PartialOutput output(files[1]);
  if (!output.Create()) return kExitFailed;
  // The writer writes through the partial file, so a failure anywhere below still leaves the
  // cleanup to PartialOutput.
  OTOFileWriter writer(output.File());
  if (writer.Begin(info).Failed()) {
    std::fprintf(stderr, "sound: cannot write %s\n", files[1].c_str());
    return kExitFailed;
  }
  // Lossless frames of 16384 samples, a key frame every 8 frames (a seek decodes at most 7).
  constexpr std::uint32_t kLosslessFrame = 16384;
  constexpr std::uint32_t kKeyInterval = 8;
  OTOLosslessEncoder losslessEncoder(info);
  std::unique_ptr<OTOLossyEncoder> lossyEncoder;
  if (!lossless) lossyEncoder = std::make_unique<OTOLossyEncoder>(info, options);
  // Lossy frame length comes from the encoder built from info and options.
  const std::uint32_t frameSamples = lossless ? kLosslessFrame : lossyEncoder->FrameSamples();
  esl::tools::ProgressBar progress(stderr, std::uint64_t{total} * align, kProgressMinimumBytes);
  // Example: 100,000 lossless samples make seven frames, six of 16,384 samples and a last one of
  // 1,696, and of these only frame 0 is a key frame.
  for (std::uint32_t start = 0, index = 0; start < total; start += frameSamples, ++index) {
    const std::uint32_t samples = std::min(frameSamples, total - start);
    // Every lossy frame is marked as a key frame.
    const bool key = !lossless || index % kKeyInterval == 0;
    EBitStreamWriter bits;
    // The lossless encoder takes the original bytes at start times align; the lossy one takes the
    // 16-bit copy at start times channels.
    const EslResult coded =
        lossless
            ? losslessEncoder.EncodeFrame(data + std::size_t{start} * align, samples, key, bits)
            : lossyEncoder->EncodeFrame(wide.data() + std::size_t{start} * channels, samples, bits);
    if (coded.Failed() ||
        writer.WriteFrame(OTOFrameHeader::Make(key, samples), bits.GetBytes(), bits.GetByteCount())
            .Failed()) {
      progress.Clear();
      std::fprintf(stderr, "sound: cannot encode or write frame %u\n", index);
      return kExitFailed;
    }
    // Progress counts input bytes, matching the total the bar was created with.
    progress.Advance(std::uint64_t{samples} * align, files[0]);
  }
  progress.Clear();
  // writer.Finish completes the OTO file before the partial file is closed and renamed.
  if (writer.Finish().Failed()) {
    std::fprintf(stderr, "sound: cannot write %s\n", files[1].c_str());
    return kExitFailed;
  }
  return output.Finish() ? kExitOk : kExitFailed;
}

// UTF-16 text as UTF-8 (for printing description tags).
std::string WideToUtf8(const EWideString& text) {
  std::string out;
  for (std::size_t k = 0; k < text.Length(); ++k) {
    // A surrogate pair becomes one code point: 0xD83D then 0xDE00 gives U+1F600, written as F0 9F
    // 98 80.
    std::uint32_t c = text[k];
    // A high surrogate in the last position has no partner and is encoded on its own as a
    // three-byte sequence.
    if (c >= 0xD800 && c < 0xDC00 && k + 1 < text.Length()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++k] - 0xDC00u);
    }
    // One to four bytes by range: U+00E9 is written as C3 A9.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

int OtoInfo(const std::string& path) {
  OtoInput input;
  if (!input.Open(path)) return kExitFailed;
  const OTOSoundInfo& info = input.info;
  std::printf("file: %s\n", path.c_str());
  if (info.IsLossless()) {
    std::printf("format: OTO lossless, %u channels, %u Hz, %u bits\n", info.channel_count,
                info.samples_per_second, info.bits_per_sample);
  } else {
    std::printf(
        "format: OTO lossy (transformation 0x%X, architecture %d, degree %u), %u channels, "
        "%u Hz, %u bits\n",
        info.transformation, info.architecture, info.subband_degree, info.channel_count,
        info.samples_per_second, info.bits_per_sample);
  }
  // A zero rate gives a length of 0 rather than a division by zero; 88,200 samples at 44,100 Hz
  // give 2000 ms.
  const std::uint64_t ms = info.samples_per_second ? std::uint64_t{info.total_sample_count} * 1000 /
                                                         info.samples_per_second
                                                   : 0;
  std::printf("length: %u samples, %s s\n", info.total_sample_count, Seconds(ms).c_str());
  std::uint32_t frames = 0;
  std::uint32_t keys = 0;
  std::uint64_t samples = 0;
  OTOFrameHeader frame;
  std::vector<std::uint8_t> data;
  std::uint32_t cut = 0;
  // Cut frames are counted and skipped, and the walk goes on to the following records.
  for (OtoInput::Next next; (next = input.NextFrame(&frame, &data)) != OtoInput::Next::End;) {
    if (next == OtoInput::Next::Short) {
      ++cut;
      continue;
    }
    ++frames;
    keys += frame.IsKeyFrame() ? 1 : 0;
    samples += frame.SampleCount();
  }
  // The sample sum over frames is printed beside the header's total, so a mismatch between the two
  // shows.
  std::printf("frames: %u (%u key frames), %llu samples in frames%s\n", frames, keys,
              static_cast<unsigned long long>(samples),
              cut ? "; the file ends inside a frame" : "");
  EVIDescriptionTags tags;
  // Description tags are printed only when the file has a description and it parses; otherwise the
  // section is left out without an error.
  if ((input.evi.found & kEviFoundDescription) && tags.Parse(input.evi.description)) {
    std::printf("description:\n");
    for (std::size_t i = 0; i < tags.GetCount(); ++i) {
      std::printf("  %s: %s\n", WideToUtf8(tags.GetName(i)).c_str(),
                  WideToUtf8(tags.GetValue(i)).c_str());
    }
  }
  return kExitOk;
}

// ---- info ----

int Info(const Arguments& arguments) {
  if (arguments.size() != 1) return UsageError("info takes one file");
  const std::string& path = arguments[0];
  // Containers go to OtoInfo; everything else is read as WAVE.
  if (IsContainer(path)) return OtoInfo(path);
  EWaveSound sound;
  if (!LoadWave(path, sound)) return kExitFailed;
  const platform::WAVEFORMATEX& f = *sound.GetFormat();
  std::printf("file: %s\n", path.c_str());
  std::printf("format: %s (tag 0x%04X), %u channels, %u Hz, %u bits, block %u bytes, %u bytes/s\n",
              TagName(f.wFormatTag), f.wFormatTag, f.nChannels, f.nSamplesPerSec, f.wBitsPerSample,
              f.nBlockAlign, f.nAvgBytesPerSec);
  // For an undecodable format only the raw data size is printed, since no sample count is worked
  // out for it.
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
  // The file is opened again after LoadWave so the chunk headers can be listed from its own bytes.
  if (!file.OpenForReading(path.c_str())) return kExitFailed;
  std::printf("chunks:\n");
  // Chunks start after the 12-byte RIFF header ("RIFF", its size, "WAVE"); each chunk header is a
  // 4-byte id and a little-endian size. Example: "fmt " at 12 with 16 bytes puts the next chunk at
  // 36.
  std::uint32_t offset = 12;
  const std::uint32_t length = file.GetLength();
  file.Seek(12, SeekOrigin::Begin);
  std::uint8_t header[8];
  while (file.Read(header, 8) == 8) {
    const std::uint32_t size = header[4] | (header[5] << 8) | (header[6] << 16) |
                               (static_cast<std::uint32_t>(header[7]) << 24);
    char id[5] = {};
    for (int i = 0; i < 4; ++i) {
      // Bytes outside printable ASCII are shown as "?", so a damaged id does not disturb the
      // terminal.
      id[i] = header[i] >= 0x20 && header[i] < 0x7F ? static_cast<char>(header[i]) : '?';
    }
    std::printf("  at %u: \"%s\" %u bytes\n", offset, id, size);
    // A chunk whose size runs past the end of the file is printed and then ends the list, so a
    // damaged size is shown but not followed.
    if (size > length - offset - 8) break;
    offset += 8 + size;
    file.Seek(static_cast<std::int32_t>(offset), SeekOrigin::Begin);
  }
  return kExitOk;
}

}  // namespace

namespace {

// Each row pairs a command name and its usage text with the function that runs it; PrintUsage and
// main both walk these rows in order.
const Command kCommands[] = {
    {"play", "FILE... [--volume L,R] [--loop] [--start MS] [--output OUT.wav]", Play},
    {"info", "FILE", Info},
    {"decode", "INPUT.oto OUTPUT.wav", Decode},
    {"encode", "INPUT.wav OUTPUT.oto (--lossless | --quality Q | --rate KBPS)", Encode},
};
// The count follows the table's size, so adding a row needs no other change.
const std::size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

}  // namespace

int main(int argc, char** argv) {
  if (const int status = AnswerVersionOption(argc, argv); status >= 0) return status;
  // With no command there is nothing to look up, so the full usage is printed and the status is 1.
  if (argc < 2) return UsageError("a command is needed");
  const std::string name = argv[1];
  if (name == "--help" || name == "-h") {
    PrintUsage(stdout);
    return kExitOk;
  }
  // The library is initialized only once a command is about to run; the version and help answers
  // skip it.
  glsInitializeLibrary();
  // Commands receive only the words after their name.
  const Arguments arguments(argv + 2, argv + argc);
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    if (name == kCommands[i].name) return kCommands[i].run(arguments);
  }
  // A name not found in the table is a usage error, printed with the full usage.
  return UsageError(("unknown command " + name).c_str());
}
