/*
 * Tests the OTO decoder at several levels: which sound infos Initialize accepts, how lossless
 * frames sum up their decoded values and survive encode and decode round trips, how bad lossless
 * frames fail, whether the scalar and vector inverse DCTs match each other and a direct cosine
 * sum, and the band edges, dequantization factors and rotation of the transform tables. Lossless
 * frames are built either from Huffman-coded bytes or by OTOLosslessEncoder, then run through
 * FrameDecoder from the support header. Encoder and decoder objects are kept across frames, so a
 * later non-key frame depends on the state an earlier frame left.
 */
#include "sound/oto_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "library/files/huffman_byte_encoder.h"
#include "sound/inverse_dct.h"
#include "sound/oto_frame_writer.h"
#include "sound/oto_transform.h"
#include "tests/sound/oto_test_support.h"

namespace esl_test {
namespace {

using OtoDecoderTest = HeapCheckedTest;

TEST_F(OtoDecoderTest, InitializeAcceptsOnlyWhatItDecodes) {
  // Copies an info, applies one change to the copy and returns it, so each refused row differs
  // from an accepted base in a single field.
  const auto with = [](OTOSoundInfo info, auto change) {
    change(info);
    return info;
  };
  const OTOSoundInfo lossy = LossyInfo(2, 10);
  const OTOSoundInfo lossless = LosslessInfo(1, 8);
  // The accepted rows cover subband degrees 8 to 12, while 7, 13 and 40 are refused; lossless is
  // accepted mono at 8 bits and stereo at 16.
  struct Row {
    const char* name;
    OTOSoundInfo info;
    EslResult expected;
  } rows[] = {
      {"lossy", lossy, EslSuccess},
      {"lossy stereo -16", LossyInfo(2, 12, -16, kOtoTransformLossyStereo), EslSuccess},
      {"lossy mono -1 degree 8", LossyInfo(1, 8, -1), EslSuccess},
      {"lossless 8", lossless, EslSuccess},
      {"lossless 16 stereo", LosslessInfo(2, 16), EslSuccess},
      {"degree 7", with(lossy, [](auto& i) { i.subband_degree = 7; }), EslGeneralError},
      {"degree 13", with(lossy, [](auto& i) { i.subband_degree = 13; }), EslGeneralError},
      {"degree huge", with(lossy, [](auto& i) { i.subband_degree = 40; }), EslGeneralError},
      {"lapped 2", with(lossy, [](auto& i) { i.lapped_degree = 2; }), EslGeneralError},
      {"lossy 8-bit", with(lossy, [](auto& i) { i.bits_per_sample = 8; }), EslGeneralError},
      {"lossy arch -2", with(lossy, [](auto& i) { i.architecture = -2; }), EslGeneralError},
      {"3 channels", with(lossy, [](auto& i) { i.channel_count = 3; }), EslGeneralError},
      {"0 channels", with(lossless, [](auto& i) { i.channel_count = 0; }), EslGeneralError},
      {"rate 0", with(lossless, [](auto& i) { i.samples_per_second = 0; }), EslGeneralError},
      {"lossless arch -16", with(lossless, [](auto& i) { i.architecture = -16; }), EslGeneralError},
      {"lossless 24-bit", with(lossless, [](auto& i) { i.bits_per_sample = 24; }), EslGeneralError},
      {"unknown transformation", with(lossy, [](auto& i) { i.transformation = 6; }),
       EslGeneralError},
  };
  // One decoder is initialized row after row, so the refused rows also show that an earlier
  // successful Initialize does not let a later bad info pass.
  OTODecoder decoder;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(decoder.Initialize(row.info), row.expected);
  }
  EXPECT_STREQ(decoder.GetRuntimeClassName(), "OTODecoder");
}

// Byte-code bytes as a frame's data.
Bytes HuffmanFrame(const Bytes& bytes) {
  // The encoder is started, then given all bytes in a single Encode call, and the writer's bytes
  // become the frame's data.
  HuffmanByteEncoder encoder;
  EBitStreamWriter writer;
  EXPECT_EQ(encoder.Start(), EslSuccess);
  EXPECT_EQ(encoder.Encode(bytes.data(), static_cast<std::uint32_t>(bytes.size()), writer),
            EslSuccess);
  return StreamBytes(writer);
}

TEST_F(OtoDecoderTest, LosslessFramesIntegrate) {
  {
    FrameDecoder mono8(LosslessInfo(1, 8));
    Bytes out;
    // A mono 8-bit key frame decodes to the running sum of its bytes: 1, 1, 1 gives 1, 2, 3.
    ASSERT_EQ(mono8.Decode(HuffmanFrame({1, 1, 1}), true, 3, &out), EslSuccess);
    EXPECT_EQ(out, (Bytes{1, 2, 3}));
  }
  {
    // Two channels of 4 samples whose 16-bit values are all 1: high planes 0, low planes 1.
    FrameDecoder stereo16(LosslessInfo(2, 16));
    const Bytes planes = {0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1};
    // Each channel's values 1, 1, 1, 1 come out as 1, 3, 6, 10, the running sum of the running sum
    // 1, 2, 3, 4, interleaved left and right.
    EXPECT_EQ(stereo16.DecodeSamples(HuffmanFrame(planes), true, 4),
              (Samples{1, 1, 3, 3, 6, 6, 10, 10}));
  }
  {
    // A low byte of 0x80 or more sign-extends into the high byte: v = -1 from (0xFF, 0xFF)
    // reads as high 0x00 after the XOR.
    FrameDecoder mono16(LosslessInfo(1, 16));
    // The two values -1, -1 are summed twice in the same way: first -1, -2, then -1, -3.
    EXPECT_EQ(mono16.DecodeSamples(HuffmanFrame({0x00, 0x00, 0xFF, 0xFF}), true, 2),
              (Samples{-1, -3}));
  }
}

// Builds a random walk whose steps come from Signed(range), clamped to 16 bits. When Next() % 50
// is zero, a sample takes a raw Next() value truncated to int16 instead, giving sharp outliers.
// The walk advances on every sample, outlier or not.
Samples RandomPcm(std::size_t count, std::uint64_t seed, std::int32_t range) {
  TestRandom random(seed);
  Samples pcm(count);
  std::int32_t walk = 0;
  for (auto& sample : pcm) {
    walk = std::clamp(walk + random.Signed(range), -32768, 32767);
    sample = static_cast<std::int16_t>(random.Next() % 50 == 0 ? random.Next() : walk);
  }
  return pcm;
}

TEST_F(OtoDecoderTest, LosslessRoundTripsAcrossFrames) {
  for (const std::uint32_t bits : {8u, 16u}) {
    for (const std::uint32_t channels : {1u, 2u}) {
      // Traces as 81, 82, 161 and 162 for the bits and channel combinations.
      SCOPED_TRACE(bits * 10 + channels);
      const OTOSoundInfo info = LosslessInfo(channels, bits);
      OTOLosslessEncoder encoder(info);
      FrameDecoder decoder(info);
      // Frame sizes include 1 and 0 samples, with non-key frames right after them. Encoder and
      // decoder persist across frames, so each non-key frame must continue from the state the
      // previous frame left.
      const std::uint32_t frameSamples[] = {5000, 1, 0, 3001, 4096};
      const bool keys[] = {true, false, false, true, false};
      std::uint64_t seed = 1;
      for (std::size_t f = 0; f < std::size(frameSamples); ++f) {
        const std::uint32_t samples = frameSamples[f];
        const Samples pcm16 = RandomPcm(std::size_t{samples} * channels, seed++, 300);
        Bytes pcm(std::size_t{samples} * info.BlockAlign());
        if (bits == 16) {
          // Guarded because the 0-sample frame leaves pcm empty.
          if (!pcm.empty()) std::memcpy(pcm.data(), pcm16.data(), pcm.size());
        } else {
          // 8-bit frames take the low byte of each random sample.
          for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::uint8_t>(pcm16[i]);
        }
        EBitStreamWriter writer;
        ASSERT_EQ(encoder.EncodeFrame(pcm.data(), samples, keys[f], writer), EslSuccess);
        Bytes out;
        ASSERT_EQ(decoder.Decode(StreamBytes(writer), keys[f], samples, &out), EslSuccess);
        EXPECT_EQ(out, pcm);
      }
    }
  }
}

TEST_F(OtoDecoderTest, LosslessFailures) {
  // The info declares 5000 samples, so a frame of 5001 is refused while 4000 fits.
  const OTOSoundInfo info = LosslessInfo(2, 16, 5000);
  OTOLosslessEncoder encoder(info);
  const Samples pcm = RandomPcm(2 * 4000, 7, 2000);
  EBitStreamWriter writer;
  ASSERT_EQ(encoder.EncodeFrame(pcm.data(), 4000, true, writer), EslSuccess);
  const Bytes frame = StreamBytes(writer);

  FrameDecoder decoder(info);
  Bytes out;
  // Before any key frame.
  EXPECT_EQ(decoder.Decode(frame, false, 4000, &out), EslGeneralError);
  // Longer than the file.
  EXPECT_EQ(decoder.Decode(frame, true, 5001, &out), EslGeneralError);
  // Truncated: a whole word short.
  const Bytes cut(frame.begin(), frame.end() - 8);
  EXPECT_EQ(decoder.Decode(cut, true, 4000, &out), EslGeneralError);
  // A failed frame leaves no entropy state to continue from.
  EXPECT_EQ(decoder.Decode(frame, false, 4000, &out), EslGeneralError);
  // Every failure above comes before this key frame, which decodes again. out then holds 4000
  // stereo 16-bit samples, 16000 bytes, matching pcm.
  ASSERT_EQ(decoder.Decode(frame, true, 4000, &out), EslSuccess);
  EXPECT_EQ(std::memcmp(out.data(), pcm.data(), out.size()), 0);
}

TEST_F(OtoDecoderTest, InverseDctPathsAgreeAndMatchThePlainSum) {
  TestRandom random(5);
  std::vector<float> input(kInverseDctMaxSize);
  std::vector<float> scalar(kInverseDctMaxSize);
  std::vector<float> vector(kInverseDctMaxSize);
  // Scratch space shared by both paths, sized at twice the largest transform.
  std::vector<double> work(2 * kInverseDctMaxSize);
  for (std::uint32_t size = 2; size <= kInverseDctMaxSize; size *= 2) {
    SCOPED_TRACE(size);
    // Decaying spectra keep the outputs inside 16 bits, as real sub-blocks do.
    for (std::uint32_t k = 0; k < size; ++k) {
      // Integer k / 4 divides coefficients 0 to 3 by 1, 4 to 7 by 2, 8 to 11 by 3, and so on.
      input[k] = static_cast<float>(random.Signed(20000)) / static_cast<float>(1 + k / 4);
    }
    std::copy_n(input.begin(), size, scalar.begin());
    std::copy_n(input.begin(), size, vector.begin());
    InverseDctScalar(scalar.data(), work.data(), size);
    InverseDctVector(vector.data(), work.data(), size);
    int worst = 0;
    // The plain sum is slow: every output for small sizes, a stride through the large ones.
    const std::uint32_t stride = size <= 512 ? 1 : 7;
    for (std::uint32_t n = 0; n < size; ++n) {
      // The scalar and vector paths must agree bit for bit, not just within a tolerance.
      ASSERT_EQ(std::memcmp(&scalar[n], &vector[n], sizeof(float)), 0) << "n " << n;
      if (n % stride != 0) continue;
      double sum = input[0];
      for (std::uint32_t k = 1; k < size; ++k) {
        // Direct sum with the first coefficient at full weight: x[n] = X[0] + sum over k of X[k]
        // cos(pi (2n+1) k / 2N).
        sum += input[k] * std::cos(std::numbers::pi * (2.0 * n + 1) * k / (2.0 * size));
      }
      // Both sides are clamped to 16 bits and rounded before comparing, so values past the range
      // count as equal at the limit, and the rounded results may differ by at most 1.
      const double clamped = std::clamp(sum, -32768.0, 32767.0);
      const double fast = std::clamp(static_cast<double>(scalar[n]), -32768.0, 32767.0);
      worst = std::max(worst,
                       static_cast<int>(std::abs(std::nearbyint(clamped) - std::nearbyint(fast))));
    }
    EXPECT_LE(worst, 1);
  }
}

TEST_F(OtoDecoderTest, TransformTables) {
  OTOTransformTables tables;
  // Edges scale with the size as size/128 times 1, 3, 6, 12, 24, 48 and 96: 1024 gives 8 through
  // 768, and 64 gives 0.5 through 48.
  tables.Build(1024);
  const float edges1024[7] = {8, 24, 48, 96, 192, 384, 768};
  for (int j = 0; j < 7; ++j) EXPECT_EQ(tables.BandEdges()[j], edges1024[j]);
  tables.Build(64);
  const float edges64[7] = {0.5f, 1.5f, 3, 6, 12, 24, 48};
  for (int j = 0; j < 7; ++j) EXPECT_EQ(tables.BandEdges()[j], edges64[j]);

  // Weight word: bands 0..5 at steps 15 (1.0), 13 (2.0), 17 (0.5), 15, 15, 15; factor 2.5 on
  // every 16th; the last entry is the scale.
  const std::uint32_t weight =
      15u | 13u << 5 | 17u << 10 | 15u << 15 | 15u << 20 | 15u << 25 | 3u << 30;
  std::vector<float> factors(64);
  tables.DequantizeFactors(weight, 100, factors.data());
  // Each factor builds on sqrt(2/size) times the quantizer scale passed in, here 100.
  const float unit = static_cast<float>(std::sqrt(2.0 / 64)) * 100.0f;
  EXPECT_FLOAT_EQ(factors[0], unit / 1.0f);            // below edge 0
  EXPECT_FLOAT_EQ(factors[1], unit / 1.5f);            // halfway from 1.0 to 2.0
  EXPECT_FLOAT_EQ(factors[2], unit / 1.5f);            // from 2.0 (1.5) to 0.5 (3)
  EXPECT_FLOAT_EQ(factors[15], unit / (1.0f * 2.5f));  // every 16th
  EXPECT_FLOAT_EQ(factors[50], unit);                  // past edge 6
  EXPECT_FLOAT_EQ(factors[63], static_cast<float>(std::sqrt(2.0 / 64)));
  // A scale of 0 zeroes every factor, the last one included.
  tables.DequantizeFactors(weight, 0, factors.data());
  for (float f : factors) EXPECT_EQ(f, 0.0f);

  // The rotation network touches only odd positions and its inverse undoes it.
  for (std::uint32_t size : {32u, 256u, 4096u}) {
    tables.Build(size);
    std::vector<float> x(size);
    TestRandom random(size);
    for (auto& v : x) v = static_cast<float>(random.Signed(1000));
    std::vector<float> rotated = x;
    tables.Rotate(rotated.data());
    // Even positions must come back exactly unchanged.
    for (std::uint32_t i = 0; i < size; i += 2) EXPECT_EQ(rotated[i], x[i]);
    tables.InverseRotate(rotated.data());
    // After the inverse, values only need to be within 0.05, which allows for float rounding.
    for (std::uint32_t i = 0; i < size; ++i) EXPECT_NEAR(rotated[i], x[i], 0.05);
  }
}

}  // namespace
}  // namespace esl_test
