// The committed seeds of the OTO frame fuzz target, made by our encoders (ESL_UPDATE_CORPUS=1
// rewrites them).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "sound/oto_frame_writer.h"
#include "sound/oto_lossy_encoder.h"
#include "tests/sound/oto_test_support.h"

namespace esl_test {
namespace {

void CheckSeed(const std::string& name, const Bytes& bytes) {
  const std::string path = std::string(ESL_SOURCE_DIR) + "/fuzz/corpus/oto_frame/" + name;
  // In update mode the bytes are written first and then read back like any other run, so a failed
  // write still shows up as a mismatch. Without update mode, a missing file reads as empty and
  // fails.
  if (std::getenv("ESL_UPDATE_CORPUS") != nullptr) {
    // Creates the corpus directory so the first update works even where the directory does not
    // exist yet.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this a variable definition rather than a function declaration.
  const Bytes stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(stored, bytes) << path << " (ESL_UPDATE_CORPUS=1 rewrites it)";
}

// The fuzz input: format byte, 13-bit sample count, key-frame bits, then length-prefixed frames.
Bytes Seed(std::uint8_t format, std::uint32_t samples, const std::vector<Bytes>& frames) {
  // The count is stored minus one, low byte first: 300 becomes 299 = 0x012B, stored as 0x2B then
  // 0x01. The fourth byte is left 0.
  Bytes seed = {format, static_cast<std::uint8_t>(samples - 1),
                static_cast<std::uint8_t>((samples - 1) >> 8), 0};
  for (const Bytes& frame : frames) {
    // Each frame's length goes into two bytes, low byte first.
    seed.push_back(static_cast<std::uint8_t>(frame.size()));
    seed.push_back(static_cast<std::uint8_t>(frame.size() >> 8));
    seed.insert(seed.end(), frame.begin(), frame.end());
  }
  return seed;
}

Samples Wave(std::uint32_t count) {
  Samples pcm(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    pcm[i] = static_cast<std::int16_t>(4000 * std::sin(i * 0.05) + 900 * std::sin(i * 0.7));
  }
  return pcm;
}

TEST(OtoSeedCorpusTest, CommittedSeeds) {
  // Lossless 16-bit stereo (format 0b111), two frames of 300 samples.
  {
    const OTOSoundInfo info = LosslessInfo(2, 16);
    OTOLosslessEncoder encoder(info);
    const Samples pcm = Wave(600);
    std::vector<Bytes> frames;
    for (bool key : {true, false}) {
      EBitStreamWriter writer;
      // Both frames encode the same first 300 stereo samples of `pcm`; only the key flag differs.
      ASSERT_EQ(encoder.EncodeFrame(pcm.data(), 300, key, writer), EslSuccess);
      frames.push_back(StreamBytes(writer));
    }
    CheckSeed("lossless_16_stereo", Seed(0x07, 300, frames));
  }
  // Lossy stereo 0x105 (format bit 2), architecture -4 (bits 3-4 = 1), degree 8 (bits 5-7 = 0).
  {
    OTOLossyEncoderOptions options;
    options.degree = 8;
    options.quality = 40;
    // The total of 1u << 16 = 65536 samples is larger than any frame encoded here.
    const OTOSoundInfo info = OTOLossyEncoder::MakeInfo(options, 2, 44100, 1u << 16);
    OTOLossyEncoder encoder(info, options);
    const Samples pcm = Wave(2 * 700);
    EBitStreamWriter writer;
    ASSERT_EQ(encoder.EncodeFrame(pcm.data(), 700, writer), EslSuccess);
    CheckSeed("lossy_stereo_huffman", Seed(0x0D, 700, {StreamBytes(writer)}));
  }
  // Lossy mono, architecture -16 (bits 3-4 = 2), degree 9 (bits 5-7 = 1).
  {
    OTOLossyEncoderOptions options;
    options.degree = 9;
    options.architecture = -16;
    options.quality = 40;
    const OTOSoundInfo info = OTOLossyEncoder::MakeInfo(options, 1, 44100, 1u << 16);
    OTOLossyEncoder encoder(info, options);
    const Samples pcm = Wave(1000);
    EBitStreamWriter writer;
    ASSERT_EQ(encoder.EncodeFrame(pcm.data(), 1000, writer), EslSuccess);
    // 0x30 is 0b00110000: bit 2 is clear for mono, bits 3-4 hold 2 and bits 5-7 hold 1, matching
    // the comment above.
    CheckSeed("lossy_mono_words", Seed(0x30, 1000, {StreamBytes(writer)}));
  }
}

}  // namespace
}  // namespace esl_test
