// End-to-end runs of the built `sound` program (written output, the dummy driver, no output).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/graphics/graphics_test_support.h"

namespace {

using namespace graphics_test;

// Single-quoted so the path stays one shell word.
const std::string kSound = "'" + std::string(ESL_BINARY_DIR) + "/tools/sound'";

struct Outcome {
  int status;
  std::string output;
  std::string errors;
};

// A 44,100 Hz stereo 16-bit WAVE file whose left samples count 1, 2, 3, … and whose right
// samples are their negation.
Bytes CountingWave(std::uint32_t frames) {
  // A 44-byte header plus 4 bytes per frame, so 3000 frames give 12044 bytes.
  Bytes bytes(44 + frames * 4);
  // Writes the low size bytes of value, little-endian, at offset at.
  const auto put = [&bytes](std::size_t at, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  std::memcpy(bytes.data(), "RIFF", 4);
  // The RIFF size counts everything after its first 8 bytes: 36 header bytes plus the data.
  put(4, 36 + frames * 4, 4);
  std::memcpy(bytes.data() + 8, "WAVEfmt ", 8);
  // A 16-byte fmt chunk: PCM tag 1, 2 channels, 44100 Hz, byte rate of rate times 4, block align
  // 4, 16 bits.
  put(16, 16, 4);
  put(20, 1, 2);
  put(22, 2, 2);
  put(24, 44100, 4);
  put(28, 44100 * 4, 4);
  put(32, 4, 2);
  put(34, 16, 2);
  std::memcpy(bytes.data() + 36, "data", 4);
  put(40, frames * 4, 4);
  for (std::uint32_t i = 0; i < frames; ++i) {
    // Only the low 16 bits are stored, so counts above 32767 wrap. The negation through int32
    // gives two's complement; for frame 0 the left sample is 1 and the right is 0xFFFF (-1).
    put(44 + i * 4, i + 1, 2);
    put(44 + i * 4 + 2, static_cast<std::uint32_t>(-static_cast<std::int32_t>(i + 1)), 2);
  }
  return bytes;
}

class SoundTool : public ::testing::Test {
 protected:
  // Runs the tool with the given arguments, after the given environment settings.
  Outcome Run(const std::string& arguments, const std::string& environment = "") {
    // environment is pasted before the program with a space. A trailing NAME=value becomes an
    // assignment for the tool alone, earlier statements ended by ";" run first in the same shell,
    // and a prefix such as timeout wraps the tool. Standard input is /dev/null, and echo records
    // the status so that system itself succeeds.
    const std::string command = "cd '" + folder_.Path() + "' && " + environment + " " + kSound +
                                " " + arguments +
                                " >output.txt 2>errors.txt </dev/null; echo $? >status.txt";
    EXPECT_EQ(std::system(command.c_str()), 0);
    const Bytes status = ReadFileBytes(folder_ / "status.txt");
    const Bytes output = ReadFileBytes(folder_ / "output.txt");
    const Bytes errors = ReadFileBytes(folder_ / "errors.txt");
    return {std::stoi(std::string(status.begin(), status.end())),
            std::string(output.begin(), output.end()), std::string(errors.begin(), errors.end())};
  }
  // Frames of a written 16-bit stereo WAVE file (after its 44-byte header).
  std::vector<std::int16_t> Samples(const std::string& name) {
    // memcpy keeps the file's little-endian order, so the values are right on a little-endian
    // host.
    const Bytes bytes = ReadFileBytes(folder_ / name);
    EXPECT_GE(bytes.size(), 44u);
    // Samples stay interleaved left and right. An odd trailing byte is dropped by the division.
    std::vector<std::int16_t> samples((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    return samples;
  }

  TempFolder folder_;
};

TEST_F(SoundTool, WritesTheMixAsTheDeviceWasGivenIt) {
  WriteFileBytes(folder_ / "count.wav", CountingWave(3000));
  ASSERT_EQ(Run("play count.wav --output out.wav").status, 0);
  const Bytes header = ReadFileBytes(folder_ / "out.wav");
  ASSERT_GE(header.size(), 44u);
  EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "RIFF");
  EXPECT_EQ(header[22], 2);  // channels
  EXPECT_EQ(header[24] | (header[25] << 8), 44100 & 0xFFFF);
  EXPECT_EQ(header[34], 16);  // bits
  const std::vector<std::int16_t> samples = Samples("out.wav");
  // first indexes the interleaved samples, so first / 2 is the frame count of the leading silence.
  std::size_t first = 0;
  while (first < samples.size() && samples[first] == 0) ++first;
  // Silence first: the sound starts 33 ms (1456 frames) after the device did, plus start-up.
  EXPECT_GE(first / 2, 1456u);
  // Allows up to half a second of start-up beyond the 33 ms.
  EXPECT_LT(first / 2, 1456u + 44100u / 2);
  for (std::uint32_t i = 0; i < 3000; ++i) {
    ASSERT_EQ(samples[first + 2 * i], static_cast<std::int16_t>(i + 1)) << i;
    ASSERT_EQ(samples[first + 2 * i + 1], static_cast<std::int16_t>(-(i + 1))) << i;
  }
  // After the 3000 frames (6000 samples), only silence may follow.
  for (std::size_t i = first + 6000; i < samples.size(); ++i) ASSERT_EQ(samples[i], 0) << i;

  // Two files at once, at half volume on the left and muted on the right, from 10 ms in.
  ASSERT_EQ(Run("play count.wav count.wav --volume 0.5,0 --start 10 --output twice.wav").status, 0);
  const std::vector<std::int16_t> twice = Samples("twice.wav");
  first = 0;
  while (first < twice.size() && twice[first] == 0) ++first;
  // The first frame after 10 ms is 442: halved, 221 from each sound (the second may start a
  // millisecond later, so the first frame heard may be one sound's alone).
  EXPECT_TRUE(twice[first] == 442 || twice[first] == 221) << twice[first];
  // The right channel's volume is 0, so it stays silent.
  EXPECT_EQ(twice[first + 1], 0);
}

TEST_F(SoundTool, DescribesFiles) {
  // Needs sox on the path: a 0.1 s, 440 Hz mono tone at 22050 Hz, written in the compressed MS
  // ADPCM format.
  ASSERT_TRUE(RunCommand("sox -n -r 22050 -c 1 -b 16 -e ms-adpcm '" + (folder_ / "a.wav") +
                         "' synth 0.1 sine 440 2>/dev/null"));
  const Outcome info = Run("info a.wav");
  ASSERT_EQ(info.status, 0) << info.errors;
  EXPECT_NE(info.output.find("MS ADPCM (tag 0x0002), 1 channels, 22050 Hz"), std::string::npos)
      << info.output;
  // info also lists each chunk id in quotes.
  EXPECT_NE(info.output.find("\"fmt \""), std::string::npos);
  EXPECT_NE(info.output.find("\"data\""), std::string::npos);
}

TEST_F(SoundTool, PlaysOnTheDummyDriverAndExplainsFailures) {
  WriteFileBytes(folder_ / "count.wav", CountingWave(2000));
  // The dummy driver lets play succeed without a sound card.
  const Outcome dummy = Run("play count.wav", "SDL_AUDIODRIVER=dummy");
  EXPECT_EQ(dummy.status, 0) << dummy.errors;
  // An unknown driver ends with status 2, and the message must point the user at
  // SDL_AUDIODRIVER=dummy.
  const Outcome noOutput = Run("play count.wav", "SDL_AUDIODRIVER=no-such-driver");
  EXPECT_EQ(noOutput.status, 2);
  EXPECT_NE(noOutput.errors.find("cannot open the sound output"), std::string::npos)
      << noOutput.errors;
  EXPECT_NE(noOutput.errors.find("SDL_AUDIODRIVER=dummy"), std::string::npos) << noOutput.errors;
  // Whether or not there is a card, ALSA's own lines never reach the user.
  const Outcome alsa = Run("play count.wav", "SDL_AUDIODRIVER=alsa");
  EXPECT_EQ(alsa.errors.find("ALSA lib"), std::string::npos) << alsa.errors;
  const Bytes whole = CountingWave(10);
  // Keeps the first 50 of 84 bytes. The header claims 40 data bytes but only 6 remain, so reading
  // the data fails with status 2.
  WriteFileBytes(folder_ / "cut.wav", Bytes(whole.begin(), whole.begin() + 50));
  const Outcome cut = Run("info cut.wav");
  EXPECT_EQ(cut.status, 2);
  EXPECT_NE(cut.errors.find("cut.wav: 音声データの読み込みに失敗しました。"), std::string::npos)
      << cut.errors;
  const Outcome missing = Run("play missing.wav");
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.errors.find("missing.wav: No such file or directory"), std::string::npos)
      << missing.errors;
  // Usage errors end with status 1: no file, a non-numeric volume, --loop together with --output,
  // and an unknown command.
  EXPECT_EQ(Run("play").status, 1);
  EXPECT_EQ(Run("play count.wav --volume loud").status, 1);
  EXPECT_EQ(Run("play count.wav --loop --output x.wav").status, 1);
  EXPECT_EQ(Run("dance").status, 1);
}

TEST_F(SoundTool, FailuresNameTheFileAndTheReason) {
  // 20000 frames make 80044 bytes, more than the file size limit in the fourth row allows.
  WriteFileBytes(folder_ / "count.wav", CountingWave(20000));
  // A compressed format (tag 0x1234, an 18-byte "fmt ") that nothing decodes.
  Bytes unknown = {'R',  'I',  'F', 'F', 0x26, 0x04, 0, 0, 'W',  'A',  'V', 'E',
                   'f',  'm',  't', ' ', 18,   0,    0, 0, 0x34, 0x12, 1,   0,
                   0x40, 0x1F, 0,   0,   0xA0, 0x0F, 0, 0, 0,    1,    4,   0,
                   0,    0,    'd', 'a', 't',  'a',  0, 4, 0,    0};
  // Appends the 1024 zero bytes that the data chunk's size claims. The RIFF size 0x0426 then
  // equals 1070 - 8, so only the format tag makes the file unplayable.
  unknown.resize(unknown.size() + 1024);
  WriteFileBytes(folder_ / "unknown.wav", unknown);
  // A directory used both as an input and as an output.
  std::filesystem::create_directory(std::filesystem::path(folder_ / "folder"));
  struct Row {
    const char* arguments;
    const char* environment;
    const char* message;
  } rows[] = {
      {"info folder", "", "cannot open folder: Is a directory"},
      {"play count.wav --output no/such/out.wav", "SDL_AUDIODRIVER=dummy",
       "cannot write no/such/out.wav: No such file or directory"},
      {"play count.wav --output folder", "SDL_AUDIODRIVER=dummy",
       "cannot write folder: Is a directory"},
      // A write that fails half-way (the file size limit) leaves no output at all.
      {"play count.wav --output cut.wav", "trap '' XFSZ; ulimit -f 16; SDL_AUDIODRIVER=dummy",
       "cannot write cut.wav: File too large"},
      // Refused before the output opens, so that it makes no file.
      {"play unknown.wav --output unknown_out.wav", "SDL_AUDIODRIVER=dummy",
       "unknown.wav: unknown sound (tag 0x1234) cannot be decoded here"},
  };
  // Every row ends with status 2, and its message is matched as a substring of standard error.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments);
    const Outcome outcome = Run(row.arguments, row.environment);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.errors.find(row.message), std::string::npos) << outcome.errors;
  }
  // The size-limited write left neither its output nor a .partial file, and the refused unknown
  // format made no output.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder_ / "cut.wav")));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder_ / "cut.wav.partial")));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder_ / "unknown_out.wav")));
}

// SIGINT or SIGTERM while writing: the program ends as interrupted and what was played stays as a
// complete WAVE file whose sizes match its length.
TEST_F(SoundTool, InterruptedOutputKeepsWhatWasPlayed) {
  // Ten seconds of sound, longer than the two seconds timeout waits before signalling.
  WriteFileBytes(folder_ / "long.wav", CountingWave(44100 * 10));
  const struct {
    const char* signal;
    int status;
  } rows[] = {{"INT", 130}, {"TERM", 143}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.signal);
    // timeout sends the signal after 2 s, and --preserve-status returns the tool's own exit status
    // instead of timeout's. The SDL_AUDIODRIVER assignment before timeout is inherited by the
    // tool.
    const std::string timeout =
        std::string("SDL_AUDIODRIVER=dummy timeout --preserve-status -s ") + row.signal + " 2";
    const Outcome outcome = Run("play long.wav --output out.wav", timeout);
    EXPECT_EQ(outcome.status, row.status) << outcome.errors;
    const Bytes written = ReadFileBytes(folder_ / "out.wav");
    // At least 44100 bytes of data beyond the header must have been written.
    ASSERT_GT(written.size(), 44u + 44100u);
    // Reads a little-endian uint32; the top byte is cast first so that shifting it by 24 does not
    // overflow int.
    const auto field = [&written](std::size_t at) {
      return written[at] | written[at + 1] << 8 | written[at + 2] << 16 |
             static_cast<std::uint32_t>(written[at + 3]) << 24;
    };
    // The header's sizes must match the bytes actually written: RIFF size is file size minus 8,
    // data size is file size minus 44.
    EXPECT_EQ(field(4), written.size() - 8);
    EXPECT_EQ(field(40), written.size() - 44);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder_ / "out.wav.partial")));
    // Removed so that the next row starts without an out.wav.
    std::filesystem::remove(std::filesystem::path(folder_ / "out.wav"));
  }
}

TEST_F(SoundTool, EncodesAndDecodesOtoFiles) {
  WriteFileBytes(folder_ / "count.wav", CountingWave(40000));
  // Lossless: the same samples come back, in a file of the source's own format.
  ASSERT_EQ(Run("encode count.wav count.oto --lossless").status, 0);
  const Outcome info = Run("info count.oto");
  ASSERT_EQ(info.status, 0) << info.errors;
  EXPECT_NE(info.output.find("OTO lossless, 2 channels, 44100 Hz, 16 bits"), std::string::npos)
      << info.output;
  // 40000 samples per channel, in 3 frames with one key frame.
  EXPECT_NE(info.output.find("frames: 3 (1 key frames), 40000 samples"), std::string::npos)
      << info.output;
  ASSERT_EQ(Run("decode count.oto back.wav").status, 0);
  // The decoded file must equal the source byte for byte, header included.
  EXPECT_EQ(ReadFileBytes(folder_ / "back.wav"), CountingWave(40000));

  // Lossy at a rate: as long as the source, close to it.
  ASSERT_TRUE(RunCommand("sox -n -r 32000 -c 1 -b 16 '" + (folder_ / "tone.wav") +
                         "' synth 1 sine 440 vol 0.5 2>/dev/null"));
  ASSERT_EQ(Run("encode tone.wav tone.oto --rate 96").status, 0);
  ASSERT_EQ(Run("decode tone.oto tone_back.wav").status, 0);
  const Bytes source = ReadFileBytes(folder_ / "tone.wav");
  const Bytes back = ReadFileBytes(folder_ / "tone_back.wav");
  // 32000 samples of 2 bytes plus a 44-byte header: as long as the source.
  ASSERT_EQ(back.size(), 44u + 32000 * 2);
  double signal = 0;
  double noise = 0;
  // The source's header may be longer than 44 bytes, so samples are aligned from the end of each
  // file with the offset source.size() - back.size().
  for (std::size_t i = 44; i + 1 < back.size(); i += 2) {
    const auto a = static_cast<std::int16_t>(source[source.size() - back.size() + i] |
                                             source[source.size() - back.size() + i + 1] << 8);
    const auto b = static_cast<std::int16_t>(back[i] | back[i + 1] << 8);
    // Multiplying by a double first keeps the products out of int arithmetic.
    signal += double{1.0} * a * a;
    noise += double{1.0} * (a - b) * (a - b);
  }
  // Above 40 dB means the noise energy is under one ten-thousandth of the signal's. max(noise, 1)
  // avoids dividing by zero when the two match exactly.
  EXPECT_GT(10 * std::log10(signal / std::max(noise, 1.0)), 40.0);
}

TEST_F(SoundTool, RefusedOtoFilesLeaveNoOutput) {
  WriteFileBytes(folder_ / "count.wav", CountingWave(40000));
  ASSERT_EQ(Run("encode count.wav count.oto --lossless").status, 0);
  const Bytes whole = ReadFileBytes(folder_ / "count.oto");
  WriteFileBytes(
      folder_ / "cut.oto",
      Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)));
  Bytes damaged = whole;
  // Flips bits in 64 bytes from the middle of the file, leaving its length unchanged.
  for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i) damaged[i] ^= 0x5A;
  WriteFileBytes(folder_ / "damaged.oto", damaged);
  // keep.wav exists before the cut file's decode targets it, and it must survive that refusal.
  WriteFileBytes(folder_ / "keep.wav", Bytes{1, 2, 3});
  struct Row {
    const char* arguments;
    const char* message;
  } rows[] = {
      {"decode cut.oto keep.wav", "frame 0 is cut short"},
      {"decode damaged.oto out.wav", "does not decode"},
      {"decode count.wav out.wav", "not an OTO sound file"},
      {"decode missing.oto out.wav", "cannot open missing.oto: No such file or directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments);
    const Outcome outcome = Run(row.arguments);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.errors.find(row.message), std::string::npos) << outcome.errors;
  }
  // A refused decode leaves an existing target as it was.
  EXPECT_EQ(ReadFileBytes(folder_ / "keep.wav"), (Bytes{1, 2, 3}));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder_ / "out.wav")));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder_ / "keep.wav.partial")));
  // Each of these option sets is refused as usage, status 1: no --lossless or quality given,
  // --lossless with --quality, and --quality 101.
  EXPECT_EQ(Run("encode count.wav x.oto").status, 1);
  EXPECT_EQ(Run("encode count.wav x.oto --lossless --quality 5").status, 1);
  EXPECT_EQ(Run("encode count.wav x.oto --quality 101").status, 1);
}

TEST_F(SoundTool, PlaysOtoFilesAsTheyDecode) {
  WriteFileBytes(folder_ / "count.wav", CountingWave(30000));
  ASSERT_EQ(Run("encode count.wav count.oto --lossless").status, 0);
  const Outcome played = Run("play count.oto --start 100 --output out.wav");
  ASSERT_EQ(played.status, 0) << played.errors;
  const std::vector<std::int16_t> samples = Samples("out.wav");
  std::size_t first = 0;
  while (first < samples.size() && samples[first] == 0) first += 2;
  // 100 ms in: frame 4410 on, to the end of the file.
  ASSERT_GE(samples.size(), first + 2 * (30000 - 4410));
  for (std::uint32_t i = 0; i < 30000 - 4410; ++i) {
    ASSERT_EQ(samples[first + 2 * i], static_cast<std::int16_t>(4411 + i)) << i;
    ASSERT_EQ(samples[first + 2 * i + 1], static_cast<std::int16_t>(-(4411 + static_cast<int>(i))));
  }
  EXPECT_EQ(Run("play missing.oto").status, 2);
}

TEST_F(SoundTool, InterruptedEncodesLeaveNoPartialFile) {
  // 16 Mi frames, 64 MiB of data, long enough to be caught mid-write. The counts wrap at 16 bits.
  WriteFileBytes(folder_ / "long.wav", CountingWave(16u << 20));
  // Ended while it writes (kill, or Ctrl-C in a terminal): OUTPUT.partial goes with it.
  const std::string script =
      "cd '" + folder_.Path() + "' || exit 9; " + kSound +
      " encode long.wav long.oto --lossless 2>/dev/null & writer=$!; for i in $(seq 400); "
      "do test -s long.oto.partial && break; sleep 0.05; done; kill -TERM $writer; "
      "wait $writer; test $? = 143";
  const int status = std::system(script.c_str());
  // WIFEXITED rules out the shell itself having been ended by a signal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Neither the partial file nor a final output may remain after the signal.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder_ / "long.oto.partial")));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder_ / "long.oto")));
}

}  // namespace
