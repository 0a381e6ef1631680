// The RIFF WAVE reader over files made by sox and over hostile bytes; compressed WAVE files
// (made by sox and ffmpeg) played through the server and compared with ffmpeg's own decoding.
#include "sound/wave_sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "library/files/memory_file.h"
#include "library/files/raw_file.h"
#include "sound/sound_texts.h"
#include "sound_test_support.h"

namespace {

using esl::testing::NullServerTest;

std::string WorkFolder() {
  // The folder lives under the build directory, and mkdir -p lets it exist already.
  const std::string folder = std::string(ESL_BINARY_DIR) + "/sound_test_files";
  std::system(("mkdir -p '" + folder + "'").c_str());
  return folder;
}

// Runs a tool that makes test files; the test fails when it does not succeed.
void Make(const std::string& command) {
  // Standard error is discarded, so only the exit status decides.
  ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // Reads the whole file as bytes; a file that cannot be opened yields an empty vector.
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

EslResult ReadFromBytes(EWaveSound& sound, const std::vector<std::uint8_t>& bytes) {
  EMemoryFile file;
  // EMemoryFile lets damaged files be built in memory; a failed OpenView is reported, but the read
  // still runs.
  EXPECT_TRUE(file.OpenView(bytes.data(), static_cast<std::uint32_t>(bytes.size())).Succeeded());
  return sound.ReadWave(&file);
}

void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  // Writes the value little-endian, the byte order of RIFF fields.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

class WaveReaderTest : public esl::testing::GlobalHeapLeakCheck {};

TEST_F(WaveReaderTest, ReadsPcmFilesMadeBySox) {
  struct Row {
    const char* name;
    const char* options;
    std::uint16_t channels;
    std::uint16_t bits;
    std::uint32_t rate;
  };
  const Row rows[] = {
      {"8-bit mono", "-r 11025 -c 1 -b 8 -e unsigned-integer", 1, 8, 11025},
      {"16-bit stereo", "-r 44100 -c 2 -b 16 -e signed-integer", 2, 16, 44100},
      {"16-bit mono", "-r 32000 -c 1 -b 16 -e signed-integer", 1, 16, 32000},
      {"8-bit stereo", "-r 22050 -c 2 -b 8 -e unsigned-integer", 2, 8, 22050},
  };
  const std::string folder = WorkFolder();
  for (const Row& row : rows) {
    const std::string path = folder + "/pcm.wav";
    // sox writes a 0.1 s 440 Hz sine at the row's rate, channels, depth and encoding, to the same
    // path for every row.
    Make(std::string("sox -n ") + row.options + " '" + path + "' synth 0.1 sine 440");
    EWaveSound sound;
    ERawFile file;
    ASSERT_TRUE(file.Open(path.c_str(), FileRead).Succeeded());
    ASSERT_TRUE(sound.ReadWave(&file).Succeeded()) << row.name;
    const platform::WAVEFORMATEX* format = sound.GetFormat();
    ASSERT_NE(format, nullptr);
    // Tag 1 is plain PCM.
    EXPECT_EQ(format->wFormatTag, 1);
    EXPECT_EQ(format->nChannels, row.channels) << row.name;
    EXPECT_EQ(format->wBitsPerSample, row.bits) << row.name;
    EXPECT_EQ(format->nSamplesPerSec, row.rate) << row.name;
    const std::uint32_t frames = (row.rate + 5) / 10;  // sox rounds 0.1 s to the nearest frame
    // At 11025 Hz that is (11025 + 5) / 10 = 1103 frames, so 8-bit mono data takes 1103 bytes.
    EXPECT_EQ(sound.GetDataLength(), frames * row.channels * row.bits / 8) << row.name;
    EXPECT_EQ(sound.BytesToSamples(sound.GetDataLength()), frames) << row.name;
    EXPECT_EQ(sound.SamplesToMsec(frames), 100u) << row.name;
    // Written back, the file reads the same.
    EMemoryFile copy;
    ASSERT_TRUE(copy.Create(1024).Succeeded());
    ASSERT_TRUE(sound.WriteWave(&copy).Succeeded());
    // The second read must start from the RIFF header at offset 0.
    copy.Seek(0, SeekOrigin::Begin);
    EWaveSound again;
    ASSERT_TRUE(again.ReadWave(&copy).Succeeded());
    ASSERT_EQ(again.GetDataLength(), sound.GetDataLength());
    EXPECT_EQ(std::memcmp(again.GetData(), sound.GetData(), sound.GetDataLength()), 0);
  }
}

TEST_F(WaveReaderTest, FindsChunksInAnyOrderAndRefusesDamage) {
  const std::string path = WorkFolder() + "/small.wav";
  Make("sox -n -r 8000 -c 1 -b 16 '" + path + "' synth 0.01 sine 300");
  const std::vector<std::uint8_t> plain = ReadBytes(path);
  ASSERT_GE(plain.size(), 44u);
  // sox writes RIFF, "fmt " (16 bytes of PCM) then "data"; find them.
  std::size_t fmt = 12;
  while (std::memcmp(&plain[fmt], "fmt ", 4) != 0) fmt += 8 + plain[fmt + 4];
  const std::size_t fmtEnd = fmt + 8 + plain[fmt + 4];
  std::size_t data = fmtEnd;
  while (std::memcmp(&plain[data], "data", 4) != 0) data += 8 + plain[data + 4];
  // The file is split into the 12-byte RIFF header, the whole fmt chunk, and everything from the
  // data chunk on, so rows can reorder or drop chunks.
  const std::vector<std::uint8_t> header(plain.begin(), plain.begin() + 12);
  const std::vector<std::uint8_t> fmtChunk(plain.begin() + fmt, plain.begin() + fmtEnd);
  const std::vector<std::uint8_t> dataChunk(plain.begin() + data, plain.end());
  // A LIST chunk with a 5-byte body, INFO plus one byte, for the reader to skip.
  const std::vector<std::uint8_t> list = {'L', 'I', 'S', 'T', 5, 0, 0, 0, 'I', 'N', 'F', 'O', 'x'};
  const auto join = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  // with rebuilds the file and overwrites one 32-bit field at a byte offset. withFmt16 overwrites
  // a 16-bit field inside the fmt body, which starts at 12 + 8. In the standard fmt layout, offset
  // 2 is the channel count, 4 the sample rate, 12 the block align and 14 the bits per sample.
  const auto with = [&](std::size_t at, std::uint32_t value) {
    std::vector<std::uint8_t> bytes = join({header, fmtChunk, dataChunk});
    Put32(bytes, at, value);
    return bytes;
  };
  const auto withFmt16 = [&](std::size_t field, std::uint16_t value) {
    std::vector<std::uint8_t> bytes = join({header, fmtChunk, dataChunk});
    bytes[12 + 8 + field] = static_cast<std::uint8_t>(value);
    bytes[12 + 8 + field + 1] = static_cast<std::uint8_t>(value >> 8);
    return bytes;
  };
  const EslResult ok = EslSuccess;
  const EslResult headerRead = EslResult::FromMessage(esl::texts::kWaveHeaderReadFailed);
  const EslResult badHeader = EslResult::FromMessage(esl::texts::kInvalidWaveHeader);
  const EslResult formatRead = EslResult::FromMessage(esl::texts::kWaveFormatReadFailed);
  const EslResult noData = EslResult::FromMessage(esl::texts::kInvalidWaveDataHeader);
  const EslResult dataRead = EslResult::FromMessage(esl::texts::kWaveDataReadFailed);
  std::vector<std::uint8_t> truncated = join({header, fmtChunk, dataChunk});
  truncated.resize(truncated.size() - 3);
  std::vector<std::uint8_t> notWave = join({header, fmtChunk, dataChunk});
  // Offset 8 holds the RIFF form type, so the file no longer says WAVE.
  notWave[8] = 'A';
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
    EslResult expected;
  };
  // Size-field offsets: fmt's lies at 12 + 4, and data's lies after the header, the whole fmt
  // chunk and the data id.
  const std::size_t fmtSize = 12 + 4;
  const std::size_t dataSize = 12 + fmtChunk.size() + 4;
  // Each failure has its own text, chosen by where reading stops. A RIFF header that is too short,
  // a missing or malformed fmt, no data chunk, and data shorter than its size are all distinct.
  // Data placed before fmt counts as no data chunk, and sizes that run past the file fail as read
  // errors.
  const Row rows[] = {
      {"as sox wrote it", plain, ok},
      {"a list chunk before fmt", join({header, list, fmtChunk, dataChunk}), ok},
      {"a list chunk between fmt and data", join({header, fmtChunk, list, dataChunk}), ok},
      {"no data chunk", join({header, fmtChunk, list}), noData},
      {"data before fmt", join({header, dataChunk, fmtChunk}), noData},
      {"no fmt chunk", join({header, list, dataChunk}), badHeader},
      {"shorter than a RIFF header", std::vector<std::uint8_t>(header.begin(), header.begin() + 11),
       headerRead},
      {"not WAVE", notWave, badHeader},
      {"data cut short", truncated, dataRead},
      {"data size beyond the file", with(dataSize, 0x7FFFFFF0), dataRead},
      {"fmt size beyond the file", with(fmtSize, 0x10000), formatRead},
      {"fmt shorter than 16 bytes", with(fmtSize, 14), badHeader},
      {"a skipped chunk claiming 4 GiB", join({header, with(12 + 4, 0xFFFFFFF8)}), badHeader},
      {"three channels", withFmt16(2, 3), badHeader},
      {"12 bits", withFmt16(14, 12), badHeader},
      {"zero block align", withFmt16(12, 0), badHeader},
      {"zero rate", with(12 + 8 + 4, 0), badHeader},
  };
  for (const Row& row : rows) {
    EWaveSound sound;
    EXPECT_EQ(ReadFromBytes(sound, row.bytes), row.expected) << row.name;
    // Wherever the chunks sat, the data read must be the data chunk without its 8-byte header.
    if (row.expected == ok) {
      EXPECT_EQ(sound.GetDataLength(), dataChunk.size() - 8) << row.name;
    }
  }
}

// ---- Compressed files through the server ----

class CompressedWaveTest : public NullServerTest {};

// One codec case: the tool command, the rate and channels to open the server at, the largest
// allowed difference from ffmpeg's decoding, and the format tag the file must carry.
struct CodecRow {
  const char* name;
  std::string make;  // command; {src} and {out} are replaced
  std::uint32_t rate;
  std::uint16_t channels;
  int tolerance;  // largest sample difference allowed
  std::uint16_t tag;
};

// Replaces every occurrence of {src} and {out}, searching from the start again after each
// replacement.
std::string Fill(std::string command, const std::string& source, const std::string& out) {
  for (const auto& [key, value] :
       {std::pair<std::string, std::string>{"{src}", source}, {"{out}", out}}) {
    for (std::size_t at; (at = command.find(key)) != std::string::npos;)
      command.replace(at, key.size(), value);
  }
  return command;
}

TEST_F(CompressedWaveTest, DecodesAsFfmpegDoes) {
  const std::string folder = WorkFolder();
  // The ADPCM and GSM rows must match ffmpeg exactly; the MP3 row may differ by 2 per sample.
  const CodecRow rows[] = {
      {"MS ADPCM by sox", "sox '{src}' -e ms-adpcm '{out}'", 44100, 2, 0, 0x0002},
      {"IMA ADPCM by ffmpeg", "ffmpeg -v error -y -i '{src}' -c:a adpcm_ima_wav '{out}'", 44100, 2,
       0, 0x0011},
      {"GSM 6.10 by sox", "sox '{src}' -r 8000 -c 1 -e gsm-full-rate '{out}'", 8000, 1, 0, 0x0031},
      {"MPEG layer 3 by ffmpeg",
       "ffmpeg -v error -y -i '{src}' -c:a libmp3lame -b:a 128k -f wav '{out}'", 44100, 2, 2,
       0x0055},
  };
  const std::string source = folder + "/source.wav";
  Make("sox -n -r 44100 -c 2 -b 16 '" + source + "' synth 0.7 sine 440 sine 650 gain -4");
  for (const CodecRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string coded = folder + "/coded.wav";
    const std::string reference = folder + "/reference.raw";
    Make(Fill(row.make, source, coded));
    // ffmpeg decodes the coded file to raw 16-bit little-endian samples, which serve as the
    // reference.
    Make("ffmpeg -v error -y -i '" + coded + "' -f s16le -acodec pcm_s16le '" + reference + "'");
    const std::vector<std::uint8_t> referenceBytes = ReadBytes(reference);
    std::vector<std::int16_t> expected(referenceBytes.size() / 2);
    std::memcpy(expected.data(), referenceBytes.data(), expected.size() * 2);
    ASSERT_GT(expected.size(), 1000u);

    // Recorded output and play count are reset, and the server opens at the codec's rate and
    // channel count, so no resampling sits between decoder and output.
    output_.clear();
    played_ = 0;
    OpenServer(row.rate, row.channels, 16);
    {
      EWaveSound sound(server_);
      ERawFile file;
      ASSERT_TRUE(file.Open(coded.c_str(), FileRead).Succeeded());
      ASSERT_TRUE(sound.ReadWave(&file).Succeeded());
      ASSERT_EQ(sound.GetFormat()->wFormatTag, row.tag);
      const std::uint32_t lead = server_->LeadPosition(33);
      ASSERT_TRUE(sound.Play(false, nullptr).Succeeded());
      Play(std::uint64_t{server_->GetBlockLength()} * 3, row.rate == 44100 ? 352 : 256);
      const std::vector<std::int16_t> samples = Samples16();
      // Whole blocks decode alike; a partial block at the end is dropped by our decoder.
      const std::size_t compared = expected.size() - std::min<std::size_t>(expected.size(), 2400);
      std::size_t best = 0;
      int bestError = 1 << 30;
      // With a tolerance, shifts of up to 4000 samples past the lead position are tried in
      // whole-frame steps, keeping the shift with the smallest worst difference. Exact rows try
      // the lead position only.
      for (std::size_t shift = 0; shift <= (row.tolerance ? 4000u : 0u); shift += row.channels) {
        int worst = 0;
        const std::size_t at = std::size_t{lead} * row.channels + shift;
        // Scanning a shift stops once its worst difference passes the best so far, since it can no
        // longer win.
        for (std::size_t i = 0; i < compared && worst <= bestError; ++i) {
          worst = std::max(worst, std::abs(samples[at + i] - expected[i]));
        }
        if (worst < bestError) {
          bestError = worst;
          best = shift;
        }
      }
      EXPECT_LE(bestError, row.tolerance) << "at a shift of " << best;
    }
    // The server is deleted and cleared after each row, so the next OpenServer builds one at that
    // row's format.
    delete server_;
    server_ = nullptr;
  }
}

TEST_F(CompressedWaveTest, SizesOfCompressedDataComeInWholeBlocks) {
  const std::string path = WorkFolder() + "/adpcm.wav";
  Make("sox -n -r 22050 -c 1 -b 16 -e ms-adpcm '" + path + "' synth 0.2 sine 440");
  EWaveSound sound;
  ERawFile file;
  ASSERT_TRUE(file.Open(path.c_str(), FileRead).Succeeded());
  ASSERT_TRUE(sound.ReadWave(&file).Succeeded());
  const platform::WAVEFORMATEX* format = sound.GetFormat();
  const std::uint32_t align = format->nBlockAlign;
  // For mono MS ADPCM, each block's 7-byte header holds two samples, and every remaining byte
  // holds two more. A 256-byte block, for example, would give (256 − 7) × 2 + 2 = 500 frames.
  const std::uint32_t perBlock = (align - 7) * 2 + 2;
  EXPECT_EQ(sound.BytesToSamples(align * 3), perBlock * 3);
  // One byte short of a block counts as no frames, and one frame past whole blocks rounds up to a
  // further block.
  EXPECT_EQ(sound.BytesToSamples(align - 1), 0u);
  EXPECT_EQ(sound.SamplesToBytes(perBlock * 2), align * 2);
  EXPECT_EQ(sound.SamplesToBytes(perBlock * 2 + 1), align * 3);  // never short
  // An unknown tag plays nowhere: the server refuses it with its text.
  OpenServer();
  // A real format copied with an unknown tag and no extra bytes. SetWaveData accepts it, but Play
  // must refuse with kAcmOpenFailed, leave the sound idle and prepare nothing.
  platform::WAVEFORMATEX odd = *format;
  odd.wFormatTag = 0x0161;
  odd.cbSize = 0;
  EWaveSound unknown(server_);
  const std::uint8_t bytes[64] = {};
  ASSERT_TRUE(unknown.SetWaveData(&odd, bytes, sizeof bytes).Succeeded());
  EXPECT_EQ(unknown.Play(false, nullptr), EslResult::FromMessage(esl::texts::kAcmOpenFailed));
  EXPECT_FALSE(unknown.IsPlaying());
  EXPECT_EQ(server_->GetPreparedCount(), 0u);
}

TEST(E3DSoundEffectVolume, FollowsDistanceDirectionAndMotion) {
  struct Row {
    const char* name;
    E3DSoundEffect::Vector position;
    E3DSoundEffect::Vector velocity;
    double reference;
    float left;
    float right;
  };
  const Row rows[] = {
      {"at the listener: centred, full", {0, 0, 0}, {0, 0, 0}, 1.0, 1.0f, 1.0f},
      {"right, beyond the reference: halved by distance", {2, 0, 0}, {0, 0, 0}, 1.0, 0.0f, 1.0f},
      {"left, within the reference", {-0.5f, 0, 0}, {0, 0, 0}, 1.0, 2.0f, 0.0f},
      {"ahead, moving away", {0, 0.5f, 0}, {0, 0.5f, 0}, 1.0, 0.5f, 0.5f},
      {"far ahead, coming closer slowly", {0, 4, 0}, {0, -1, 0}, 1.0, 1.0f / 3, 1.0f / 3},
      {"far ahead, closing in fast: the distance gain is dropped",
       {0, 4, 0},
       {0, -3.5f, 0},
       1.0,
       1.0f,
       1.0f},
  };
  for (const Row& row : rows) {
    // Every row uses a fresh effect and compares both volumes after UpdateSound within a few units
    // in the last place.
    E3DSoundEffect effect;
    effect.SetReferenceDistance(row.reference);
    effect.SetPosition(row.position, 0);
    effect.SetVelocity(row.velocity);
    ASSERT_TRUE(effect.UpdateSound().Succeeded()) << row.name;
    float left = 0;
    float right = 0;
    effect.GetSoundVolume(&left, &right);
    EXPECT_FLOAT_EQ(left, row.left) << row.name;
    EXPECT_FLOAT_EQ(right, row.right) << row.name;
  }
  E3DSoundEffect moving;
  moving.SetPosition({1, 2, 3}, 0);
  moving.SetPosition({2, 4, 3}, 1);  // the low byte asks for the move as the velocity
  // The move from (1, 2, 3) to (2, 4, 3) is (1, 2, 0), so x is 1 and y is 2.
  EXPECT_FLOAT_EQ(moving.GetVelocity().x, 1.0f);
  EXPECT_FLOAT_EQ(moving.GetVelocity().y, 2.0f);
  moving.SetPosition({0, 0, 0}, 0x100);  // other bytes do not
  EXPECT_FLOAT_EQ(moving.GetVelocity().x, 1.0f);
  esl::testing::ExpectNoLiveGlobalBlocks();
}

}  // namespace
