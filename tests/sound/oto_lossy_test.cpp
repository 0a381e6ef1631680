/*
 * Round-trips synthetic tones through the lossy OTO encoder and a FrameDecoder, then scores the
 * result as a signal-to-noise ratio. Tones builds interleaved input. RoundTrip encodes it frame by
 * frame and decodes each frame at once with a decoder made from the same info. SnrDb compares the
 * decoded samples with the input. The tests vary degree, stereo rotation, division patterns,
 * entropy architecture and bit rate; each checks that no samples are lost and that quality stays
 * above a floor.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "sound/oto_frame_writer.h"
#include "sound/oto_lossy_encoder.h"
#include "tests/sound/oto_test_support.h"

namespace esl_test {
namespace {

// Tones (frequencies in Hz) with a little noise, `channels` interleaved; the right channel is
// the left one scaled and slightly shifted, as recorded stereo often is.
Samples Tones(std::uint32_t samples, std::uint32_t channels, std::initializer_list<double> hz,
              double amplitude = 6000) {
  Samples pcm(std::size_t{samples} * channels);
  TestRandom random(9);
  for (std::uint32_t n = 0; n < samples; ++n) {
    double value = 0;
    // Each tone peaks at `amplitude`, so three default tones stay within ±18000. The right channel
    // reaches about 0.8 × 18000 + 300 = 14700 before noise, well inside the int16 range the final
    // cast needs.
    for (double f : hz) value += amplitude * std::sin(2 * std::numbers::pi * f * n / 44100.0);
    for (std::uint32_t c = 0; c < channels; ++c) {
      // The random term comes from a generator seeded with 9 on each call.
      const double v =
          (c == 0 ? value : 0.8 * value + 300 * std::sin(n * 0.01)) + random.Signed(20);
      pcm[std::size_t{n} * channels + c] = static_cast<std::int16_t>(std::lround(v));
    }
  }
  return pcm;
}

double SnrDb(const Samples& reference, const Samples& decoded) {
  double signal = 0;
  double noise = 0;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    signal += static_cast<double>(reference[i]) * reference[i];
    const double e = static_cast<double>(reference[i]) - decoded[i];
    noise += e * e;
  }
  // Noise is floored at 1e-9 so identical signals give a large finite value instead of dividing by
  // zero. A result of 45 dB means the error energy is below 1/31623 of the signal energy.
  // `decoded` must be at least as long as `reference`.
  return 10 * std::log10(signal / std::max(noise, 1e-9));
}

// Encodes and decodes `pcm` frame by frame; returns the decoded samples.
Samples RoundTrip(const Samples& pcm, std::uint32_t channels, const OTOLossyEncoderOptions& options,
                  std::uint64_t* bits = nullptr) {
  // Counts frames rather than int16 values: `pcm` is interleaved, so 40000 stereo values give
  // 20000.
  const auto total = static_cast<std::uint32_t>(pcm.size() / channels);
  const OTOSoundInfo info = OTOLossyEncoder::MakeInfo(options, channels, 44100, total);
  OTOLossyEncoder encoder(info, options);
  FrameDecoder decoder(info);
  EXPECT_EQ(decoder.Initialized(), EslSuccess);
  Samples out;
  for (std::uint32_t start = 0; start < total; start += encoder.FrameSamples()) {
    // The last frame takes whatever remains, so a total that is not a multiple of the frame size
    // ends in a shorter frame.
    const std::uint32_t samples = std::min(encoder.FrameSamples(), total - start);
    EBitStreamWriter writer;
    EXPECT_EQ(encoder.EncodeFrame(pcm.data() + std::size_t{start} * channels, samples, writer),
              EslSuccess);
    // Adds to the caller's count without resetting it, so the caller must start it at zero.
    if (bits) *bits += writer.GetBitCount();
    // Every frame is decoded as a key frame, in encoding order, with the sample count the encoder
    // was given.
    const Samples frame = decoder.DecodeSamples(StreamBytes(writer), true, samples);
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

using OtoLossyTest = HeapCheckedTest;

TEST_F(OtoLossyTest, EncoderRoundTripsAtHighQuality) {
  struct Row {
    const char* name;
    std::uint32_t channels;
    std::uint32_t degree;
    bool rotation;
    std::uint32_t samples;
  } rows[] = {
      {"mono 1024", 1, 10, false, 20000},
      {"stereo per channel 256", 2, 8, false, 9000},
      {"stereo turned 4096", 2, 12, true, 30000},
      {"stereo turned 512, short", 2, 9, true, 700},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OTOLossyEncoderOptions options;
    options.degree = row.degree;
    options.stereoRotation = row.rotation;
    options.quality = 95;
    options.blocksPerFrame = 4;
    const Samples pcm = Tones(row.samples, row.channels, {440, 1250.5, 7000});
    const Samples out = RoundTrip(pcm, row.channels, options);
    // An assertion rather than an expectation, because SnrDb indexes `out` by the length of `pcm`.
    ASSERT_EQ(out.size(), pcm.size());
    EXPECT_GT(SnrDb(pcm, out), 45.0);
  }
}

TEST_F(OtoLossyTest, BlockSwitchingKeepsSampleCountAndQuality) {
  // Divisions that change from block to block (and differ between the channels of the
  // per-channel layout) put closing and opening sub-blocks between them.
  const std::uint8_t patterns[][6] = {{0, 1, 1, 3, 2, 0}, {3, 3, 0, 2, 1, 1}, {2, 2, 2, 2, 2, 2}};
  for (const bool rotation : {false, true}) {
    for (const auto& pattern : patterns) {
      SCOPED_TRACE(testing::Message() << rotation << " " << int{pattern[0]} << int{pattern[1]});
      OTOLossyEncoderOptions options;
      options.degree = 9;
      options.stereoRotation = rotation;
      options.quality = 95;
      options.blocksPerFrame = 7;
      options.divisionPattern = pattern;
      options.divisionPatternLength = 6;
      const Samples pcm = Tones(7 * 512 + 300, 2, {330, 2100});
      const Samples out = RoundTrip(pcm, 2, options);
      ASSERT_EQ(out.size(), pcm.size());
      EXPECT_GT(SnrDb(pcm, out), 45.0);
    }
  }
}

TEST_F(OtoLossyTest, EntropyCodesDecodeToTheSameSamples) {
  const Samples pcm = Tones(12000, 2, {300, 5000});
  Samples reference;
  // The first architecture's output becomes the reference, and the others must reproduce it
  // exactly; only the entropy coding differs between the runs.
  for (const std::int32_t architecture : {-4, -1, -16}) {
    SCOPED_TRACE(architecture);
    OTOLossyEncoderOptions options;
    options.architecture = architecture;
    options.quality = 50;
    options.blocksPerFrame = 3;
    const Samples out = RoundTrip(pcm, 2, options);
    if (reference.empty()) {
      reference = out;
      EXPECT_GT(SnrDb(pcm, out), 15.0);
    } else {
      EXPECT_EQ(out, reference);
    }
  }
}

TEST_F(OtoLossyTest, RateControlKeepsTheBudget) {
  const Samples pcm = Tones(44100, 2, {220, 660, 3000, 9000});
  double previousSnr = 0;
  for (const std::uint32_t rate : {48000u, 128000u, 256000u}) {
    SCOPED_TRACE(rate);
    OTOLossyEncoderOptions options;
    options.bitsPerSecond = rate;
    std::uint64_t bits = 0;
    const Samples out = RoundTrip(pcm, 2, options, &bits);
    // 44100 samples at 44100 Hz is one second, so the clip's total bits are compared with the
    // per-second rate plus 2%. For example, 48000 allows 48960 bits.
    EXPECT_LE(bits, rate * 1.02);
    const double snr = SnrDb(pcm, out);
    // previousSnr starts at 0, so the first rate only needs a positive SNR, and each higher rate
    // must do strictly better.
    EXPECT_GT(snr, previousSnr);
    previousSnr = snr;
  }
}

}  // namespace
}  // namespace esl_test
