/*
 * Checks the sample arithmetic of wave mixing against hand-worked numbers. GainFromVolume turns a
 * float volume into a 16.16 fixed-point gain, with 0x10000 as unity. MixFrames adds a gained
 * source into an output buffer with saturation for 8- and 16-bit PCM. ReweighFrames changes the
 * weight of a source already mixed in, and ConvertFrames widens, resamples, remixes and narrows
 * between PCM formats. Table rows are traced by hand, while the vector path of MixFrames is
 * compared with its scalar path over every quantised gain.
 */
#include "sound/wave_mixing_arithmetic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "tests/sound/sound_test_support.h"

namespace {

using esl::sound::ConvertFrames;
using esl::sound::GainFromVolume;
using esl::sound::MixFrames;
using esl::testing::PcmFormat;
using platform::WAVEFORMATEX;

// The rows agree with rounding a volume to the nearest value with three fraction bits of
// significand. For example, 0.3 is 1.2 × 2^-2, whose nearest step 1.25 × 2^-2 = 0.3125 = 0x5000 /
// 0x10000. Likewise 0.97 is 1.94 × 2^-1, which rounds up to 2 × 2^-1, unity. Magnitudes above one
// are capped at unity with the sign kept, while NaN, both zeros and values whose shift would reach
// 32 or more give zero.
TEST(WaveGain, QuantisesVolumesToGains) {
  struct Row {
    const char* name;
    float volume;
    std::int32_t gain;
  };
  const Row rows[] = {
      {"unity", 1.0f, 0x10000},
      {"half", 0.5f, 0x8000},
      {"quarter", 0.25f, 0x4000},
      {"above one does not amplify", 2.0f, 0x10000},
      {"far above one", 1e30f, 0x10000},
      {"negative half inverts", -0.5f, -0x8000},
      {"negative unity", -1.0f, -0x10000},
      {"0.3 rounds to 0.3125", 0.3f, 0x5000},
      {"0.95 rounds to 0.9375", 0.95f, 0xF000},
      {"0.97 rounds up to unity", 0.97f, 0x10000},
      {"plus zero", 0.0f, 0},
      {"minus zero", -0.0f, 0},
      {"tiny: shift of 32 or more", 1e-12f, 0},
      {"denormal", std::numeric_limits<float>::denorm_min(), 0},
      {"NaN", std::numeric_limits<float>::quiet_NaN(), 0},
      {"infinity", std::numeric_limits<float>::infinity(), 0x10000},
  };
  for (const Row& row : rows) EXPECT_EQ(GainFromVolume(row.volume), row.gain) << row.name;
}

// The rows fit out + (in × gain) >> 16 with an arithmetic shift, saturated to int16. Half gain on
// 3 is 98304 >> 16 = 1, and on −3 it is −1.5 floored to −2. Inverted unity of −32768 gives +32768,
// and −1 + 32768 = 32767 only because the sum is formed before saturating, since saturating the
// product first would give 32766.
TEST(WaveMix, SixteenBitFormulaSaturatesAndScales) {
  struct Row {
    const char* name;
    std::int16_t out;
    std::int16_t in;
    float volume;
    std::int16_t expected;
  };
  const Row rows[] = {
      {"unity adds exactly", 1000, 2000, 1.0f, 3000},
      {"two full-scale positives clip", 32767, 32767, 1.0f, 32767},
      {"two full-scale negatives clip", -32768, -32768, 1.0f, -32768},
      {"half gain floors", 0, 3, 0.5f, 1},
      {"half gain floors negatives", 0, -3, 0.5f, -2},
      {"inverted half", 100, 1000, -0.5f, -400},
      {"inverted unity of the minimum", -1, -32768, -1.0f, 32767},
  };
  // One mono frame is one sample, so each row mixes just row.in into out, and the pair gives both
  // channels the same gain.
  const WAVEFORMATEX mono = PcmFormat(44100, 1, 16);
  for (const Row& row : rows) {
    std::int16_t out = row.out;
    const std::int32_t gain = GainFromVolume(row.volume);
    MixFrames(mono, reinterpret_cast<std::uint8_t*>(&out),
              reinterpret_cast<const std::uint8_t*>(&row.in), 1, {gain, gain}, false);
    EXPECT_EQ(out, row.expected) << row.name;
  }
}

// 8-bit PCM is unsigned around 128, and the rows fit out + (in − 128) × gain clamped to 0..255. So
// 250 + 122 = 372 clips to 255, 10 − 118 clips to 0, 128 − 128 × 0.5 = 64, and 128 + 128 = 256
// clips to 255.
TEST(WaveMix, EightBitFormulaClampsToByteRange) {
  struct Row {
    std::uint8_t out;
    std::uint8_t in;
    float volume;
    std::uint8_t expected;
  };
  const Row rows[] = {
      {128, 200, 1.0f, 200}, {250, 250, 1.0f, 255}, {10, 0, 1.0f, 0},
      {128, 0, 0.5f, 64},    {128, 255, -1.0f, 1},  {128, 0, -1.0f, 255},
  };
  const WAVEFORMATEX mono = PcmFormat(22050, 1, 8);
  for (const Row& row : rows) {
    std::uint8_t out = row.out;
    const std::int32_t gain = GainFromVolume(row.volume);
    MixFrames(mono, &out, &row.in, 1, {gain, gain}, false);
    EXPECT_EQ(out, row.expected) << int{row.out} << " + " << int{row.in} << " at " << row.volume;
  }
}

TEST(WaveMix, StereoUsesEachChannelsGainAndZeroGainsMixNothing) {
  const WAVEFORMATEX stereo = PcmFormat(44100, 2, 16);
  std::int16_t out[2] = {0, 0};
  const std::int16_t in[2] = {1000, 1000};
  MixFrames(stereo, reinterpret_cast<std::uint8_t*>(out), reinterpret_cast<const std::uint8_t*>(in),
            1, {0x10000, 0x4000}, false);
  EXPECT_EQ(out[0], 1000);
  EXPECT_EQ(out[1], 250);
  // 8-bit silence is 0x80: a zero pair must not touch it even where (in − 128) × 0 would.
  const WAVEFORMATEX stereo8 = PcmFormat(44100, 2, 8);
  std::uint8_t out8[2] = {7, 9};
  const std::uint8_t in8[2] = {0, 255};
  MixFrames(stereo8, out8, in8, 1, {0, 0}, false);
  EXPECT_EQ(out8[0], 7);
  EXPECT_EQ(out8[1], 9);
}

// The vector path must equal the scalar formula for every input: all gains a volume can give
// (every exponent and significand step, both signs) against extreme and random samples, with
// lengths that end in the middle of a vector.
TEST(WaveMix, VectorPathEqualsScalarFormula) {
  std::vector<std::int32_t> gains;
  // Exponent fields 100 to 135 span volumes from 2^-27, whose gain shifts to nothing, up to 2^8,
  // which is capped at unity. Each step sets the top three significand bits, giving eight steps
  // per octave, and both signs are taken.
  for (int exponent = 100; exponent <= 135; ++exponent) {
    for (std::uint32_t step = 0; step < 8; ++step) {
      const std::uint32_t bits = (static_cast<std::uint32_t>(exponent) << 23) | (step << 20);
      float volume;
      std::memcpy(&volume, &bits, 4);
      gains.push_back(GainFromVolume(volume));
      gains.push_back(GainFromVolume(-volume));
    }
  }
  gains.push_back(0);
  // A fixed seed gives the same random samples on every run, so any failure repeats.
  std::mt19937 random(7);
  // 1003 is not a multiple of 2, 4, 8 or 16, so a tail after the last full vector is always mixed.
  std::vector<std::int16_t> input(1003);
  std::vector<std::int16_t> base(1003);
  const std::int16_t extremes[] = {-32768, -32767, -1, 0, 1, 32766, 32767};
  for (std::size_t i = 0; i < input.size(); ++i) {
    // For the first 49 samples, input walks the extremes by i % 7 and base by (i / 7) % 7, so all
    // 7 × 7 pairs of extreme source and extreme existing output are mixed.
    input[i] = i < 49 ? extremes[i % 7] : static_cast<std::int16_t>(random());
    base[i] = i < 49 ? extremes[(i / 7) % 7] : static_cast<std::int16_t>(random());
  }
  for (const std::uint16_t channels : {1, 2}) {
    const WAVEFORMATEX format = PcmFormat(44100, channels, 16);
    for (std::size_t g = 0; g < gains.size(); ++g) {
      // The right gain comes from another index, (g × 7 + 3) mod the count, so the channels get
      // different gains and a swap of left and right would show.
      const esl::sound::GainPair pair{gains[g], gains[(g * 7 + 3) % gains.size()]};
      std::vector<std::int16_t> scalar = base;
      std::vector<std::int16_t> vector = base;
      // In stereo the integer division gives 501 frames and leaves the odd last sample out.
      const auto frames = static_cast<std::uint32_t>(input.size() / channels);
      MixFrames(format, reinterpret_cast<std::uint8_t*>(scalar.data()),
                reinterpret_cast<const std::uint8_t*>(input.data()), frames, pair, false);
      MixFrames(format, reinterpret_cast<std::uint8_t*>(vector.data()),
                reinterpret_cast<const std::uint8_t*>(input.data()), frames, pair, true);
      // ASSERT stops at the first differing pair instead of reporting every later gain.
      ASSERT_EQ(scalar, vector) << "gains " << pair.left << ", " << pair.right;
    }
  }
}

// Each row mixes four samples into silence at the from volume, then reweighs them from the from
// volume to the to volume. The result must lie within 2 of mixing at the to volume alone, so the
// old weight must be gone whether or not the gain difference sits on the quantisation grid.
TEST(WaveReweigh, RemovesOrChangesAContributionAlreadyMixed) {
  const WAVEFORMATEX mono = PcmFormat(44100, 1, 16);
  const std::int16_t in[4] = {1000, -1000, 3, 32767};
  struct Row {
    const char* name;
    float from;
    float to;
  };
  const Row rows[] = {
      {"pause: unity to zero", 1.0f, 0.0f},
      {"half to unity, difference on the grid", 0.5f, 1.0f},
      {"0.3 to 0.7, difference off the grid", 0.3f, 0.7f},
      {"unity to inverted half: on the grid but beyond unity", 1.0f, -0.5f},
  };
  for (const Row& row : rows) {
    std::int16_t mixed[4] = {0, 0, 0, 0};
    const std::int32_t g = GainFromVolume(row.from);
    MixFrames(mono, reinterpret_cast<std::uint8_t*>(mixed),
              reinterpret_cast<const std::uint8_t*>(in), 4, {g, g}, false);
    const float from[2] = {row.from, row.from};
    const float to[2] = {row.to, row.to};
    esl::sound::ReweighFrames(mono, reinterpret_cast<std::uint8_t*>(mixed),
                              reinterpret_cast<const std::uint8_t*>(in), 4, from, to, false);
    for (int i = 0; i < 4; ++i) {
      // The reference is in × quantised gain / 65536 in double; by the rounding seen in the gain
      // table, 0.7 becomes 0xB000 (0.6875).
      const double expected = in[i] * static_cast<double>(GainFromVolume(row.to)) / 65536;
      EXPECT_NEAR(mixed[i], expected, 2.0) << row.name << " sample " << i;
    }
  }
  // Equal after quantisation: nothing is touched.
  std::int16_t untouched[1] = {55};
  const float a[2] = {0.5f, 0.5f};
  // 0.5 and 0.501 both quantise to 0x8000, so the value 55, which no mix of in[0] would give, must
  // stay.
  const float b[2] = {0.501f, 0.501f};
  esl::sound::ReweighFrames(mono, reinterpret_cast<std::uint8_t*>(untouched),
                            reinterpret_cast<const std::uint8_t*>(in), 1, a, b, false);
  EXPECT_EQ(untouched[0], 55);
}

// Each InputFramesFor row matches rounding the needed input up. For example, 10 frames at 44100
// need 10 × 32000 / 44100 ≈ 7.26 inputs, so 8, and zero asks for zero. OutputFramesFor gives 6 for
// 3 frames doubled, 9 for 7 × 44100 / 32000 ≈ 9.65, and still 1 for one frame converted to a lower
// rate.
TEST(WaveConvert, SampleCountsRoundAsTheStagerNeeds) {
  EXPECT_EQ(esl::sound::InputFramesFor(5, 22050, 44100), 3u);
  EXPECT_EQ(esl::sound::InputFramesFor(1, 8000, 44100), 1u);
  EXPECT_EQ(esl::sound::InputFramesFor(0, 8000, 44100), 0u);
  EXPECT_EQ(esl::sound::InputFramesFor(10, 32000, 44100), 8u);
  EXPECT_EQ(esl::sound::OutputFramesFor(3, 22050, 44100), 6u);
  EXPECT_EQ(esl::sound::OutputFramesFor(1, 44100, 8000), 1u);
  EXPECT_EQ(esl::sound::OutputFramesFor(7, 32000, 44100), 9u);
}

// One ConvertFrames case: source format, bytes and frame count, then target format, frame count
// and the 16-bit samples expected.
struct ConversionRow {
  const char* name;
  WAVEFORMATEX in;
  std::vector<std::uint8_t> source;
  std::uint32_t inFrames;
  WAVEFORMATEX out;
  std::uint32_t outFrames;
  std::vector<std::int16_t> expected;  // 16-bit outputs
};

// Copies the samples in host byte order, the layout ConvertFrames reads as 16-bit PCM.
std::vector<std::uint8_t> Bytes16(std::initializer_list<std::int16_t> samples) {
  std::vector<std::uint8_t> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.begin(), bytes.size());
  return bytes;
}

TEST(WaveConvert, WidensResamplesAndNarrowsBitExactly) {
  // Widening maps an 8-bit x to (x − 128) << 8, so 255 becomes 127 × 256 = 32512, and mono is
  // copied to both channels. Doubling steps by (next − this) >> 1, so between 16384 and −16384 it
  // lands on 0 and the last frame is held. That shift floors, giving −2 for half of −3. Halving
  // the rate averages pairs with flooring, so (−10 − 21) / 2 = −15.5 gives −16 and (7 + 8) / 2
  // gives 7.
  const ConversionRow rows[] = {
      {"8-bit mono widened to 16-bit stereo",
       PcmFormat(44100, 1, 8),
       {0, 128, 255},
       3,
       PcmFormat(44100, 2, 16),
       3,
       {-32768, -32768, 0, 0, 32512, 32512}},
      {"22050 mono 8-bit doubled by linear steps",
       PcmFormat(22050, 1, 8),
       {128, 192, 64},
       3,
       PcmFormat(44100, 2, 16),
       6,
       {0, 0, 8192, 8192, 16384, 16384, 0, 0, -16384, -16384, -16384, -16384}},
      {"11025 to 44100: four steps, the last frame held",
       PcmFormat(11025, 1, 16),
       Bytes16({0, 400}),
       2,
       PcmFormat(44100, 1, 16),
       8,
       {0, 100, 200, 300, 400, 400, 400, 400}},
      {"step floors towards minus infinity",
       PcmFormat(22050, 1, 16),
       Bytes16({0, -3}),
       2,
       PcmFormat(44100, 1, 16),
       4,
       {0, -2, -3, -3}},
      {"88200 to 44100 averages pairs",
       PcmFormat(88200, 2, 16),
       Bytes16({10, -10, 21, -21, 5, 7, 6, 8}),
       4,
       PcmFormat(44100, 2, 16),
       2,
       {15, -16, 5, 7}},
      {"32000 to 44100 interpolates in 16.16 with a 12-bit fraction",
       PcmFormat(32000, 1, 16),
       Bytes16({0, 1000, 2000, 3000}),
       4,
       PcmFormat(44100, 1, 16),
       5,
       // positions i × (4 << 16) / 5: 0, 0.8, 1.6, 2.4, 3.2 (the last holds 3000)
       {0, 799, 1599, 2399, 3000}},
      {"stereo to mono 16-bit averages",
       PcmFormat(44100, 2, 16),
       Bytes16({100, 301, -7, 0}),
       2,
       PcmFormat(44100, 1, 16),
       2,
       {200, -4}},
  };
  // In the 32000 row the second position is 262144 / 5 = 52428 in 16.16. Its top 12 fraction bits
  // are 52428 >> 4 = 3276, and 1000 × 3276 >> 12 = 799, hence 799 and not 800. Stereo to mono
  // floors the mean, so (−7 + 0) / 2 gives −4.
  for (const ConversionRow& row : rows) {
    // The output is prefilled with 0x5555 so that a sample left unwritten cannot pass as an
    // expected zero.
    std::vector<std::int16_t> out(row.outFrames * row.out.nChannels, 0x5555);
    ASSERT_TRUE(ConvertFrames(row.in, row.source.data(), row.inFrames, row.out,
                              reinterpret_cast<std::uint8_t*>(out.data()), row.outFrames)
                    .Succeeded())
        << row.name;
    EXPECT_EQ(out, row.expected) << row.name;
  }
}

// Narrowing to 8 bits keeps the high byte and adds 128, so 1024 gives 4 + 128 = 132, −1024 gives
// 124, and the full-scale extremes give 255 and 0. The output rate 22050 × 2 equals the input's
// 44100, so only the depth and layout change.
TEST(WaveConvert, NarrowsToEightBitAndRefusesOtherFormats) {
  const std::vector<std::uint8_t> source = Bytes16({1024, -1024, 32767, -32768});
  std::uint8_t stereo8[4];
  ASSERT_TRUE(ConvertFrames(PcmFormat(44100, 2, 16), source.data(), 2, PcmFormat(22050 * 2, 2, 8),
                            stereo8, 2)
                  .Succeeded());
  EXPECT_EQ(stereo8[0], 132);
  EXPECT_EQ(stereo8[1], 124);
  EXPECT_EQ(stereo8[2], 255);
  EXPECT_EQ(stereo8[3], 0);
  std::uint8_t mono8[2];
  ASSERT_TRUE(
      ConvertFrames(PcmFormat(44100, 2, 16), source.data(), 2, PcmFormat(44100, 1, 8), mono8, 2)
          .Succeeded());
  EXPECT_EQ(mono8[0], 128);  // (1024 − 1024) / 2 → centre
  EXPECT_EQ(mono8[1], 127);  // mean −0.5 → just below the centre
  // Three channels and 12-bit samples are both refused with EslInvalidParameter.
  std::uint8_t unused[16];
  EXPECT_EQ(
      ConvertFrames(PcmFormat(44100, 3, 16), source.data(), 1, PcmFormat(44100, 2, 16), unused, 1),
      EslInvalidParameter);
  EXPECT_EQ(
      ConvertFrames(PcmFormat(44100, 2, 16), source.data(), 1, PcmFormat(44100, 2, 12), unused, 1),
      EslInvalidParameter);
}

}  // namespace
