// Frames built from their parts with OTOLossyStreamWriter: stereo modes, entropy continuation,
// and the frames the decoder must refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "sound/oto_frame_writer.h"
#include "tests/sound/oto_test_support.h"

namespace esl_test {
namespace {

// Six 5-bit fields, each set to 15, fill bits 0 to 29. RandomParts puts a random 0 to 3 in the two
// bits above them.
constexpr std::uint32_t kFlatWeight =
    15u | 15u << 5 | 15u << 10 | 15u << 15 | 15u << 20 | 15u << 25;

// Owns the arrays that OTOLossyFrame only points to, so it must outlive each WriteFrame call that
// uses it.
struct FrameParts {
  std::uint32_t samples = 0;
  std::vector<std::uint8_t> divisions;
  std::vector<OTOParameterPair> pairs;
  std::vector<std::uint8_t> modes;
  std::vector<std::int16_t> coefficients;
};

Bytes WriteFrame(OTOLossyStreamWriter& writer, const FrameParts& parts, bool keyFrame) {
  OTOLossyFrame frame;
  frame.samples = parts.samples;
  frame.divisions = parts.divisions.data();
  frame.pairs = parts.pairs.data();
  frame.modes = parts.modes.data();
  frame.coefficients = parts.coefficients.data();
  EBitStreamWriter out;
  // `writer` is reused across calls when frames of one stream are built, since the entropy state
  // carries over between them.
  EXPECT_EQ(writer.WriteFrame(frame, keyFrame, out), EslSuccess);
  return StreamBytes(out);
}

// A frame of `blocks` blocks of division 0 with random coefficients and pairs.
FrameParts RandomParts(const OTOSoundInfo& info, std::uint32_t samples, std::uint64_t seed) {
  TestRandom random(seed);
  // Degree 8 gives 256-sample blocks. The count rounds up, so 1000 samples need 4 blocks, 777 need
  // 4 and 1 needs 1.
  const std::uint32_t blockSize = 1u << info.subband_degree;
  const std::uint32_t blocks = (samples + blockSize - 1) / blockSize;
  const bool stereo = info.transformation == kOtoTransformLossyStereo;
  FrameParts parts;
  parts.samples = samples;
  // The stereo-rotation layout has one division code per block shared by both channels; the
  // per-channel layout has one per block and channel.
  parts.divisions.resize(std::size_t{blocks} * (stereo ? 1 : info.channel_count));
  for (auto& d : parts.divisions) d = static_cast<std::uint8_t>(random.Next() % 4);
  // The number of pairs a frame needs depends on its divisions, so the writer's own count is used.
  const std::uint32_t pairs = OTOLossyStreamWriter::PairCount(info, blocks, parts.divisions.data());
  for (std::uint32_t i = 0; i < pairs; ++i) {
    // The second member of each pair lies in 200 to 599.
    parts.pairs.push_back({kFlatWeight | (random.Next() % 4) << 30, 200 + random.Next() % 400});
    parts.modes.push_back(static_cast<std::uint8_t>(random.Next() % 16));
  }
  // Coefficients cover whole blocks for every channel, even when the last block is only partly
  // inside `samples`.
  parts.coefficients.resize(std::size_t{blocks} * blockSize * info.channel_count);
  for (auto& c : parts.coefficients) {
    // About one coefficient in five is drawn from Signed(3000); the rest come from Signed(8).
    c = static_cast<std::int16_t>(random.Next() % 5 == 0 ? random.Signed(3000) : random.Signed(8));
  }
  return parts;
}

using OtoStreamWriterTest = HeapCheckedTest;

TEST_F(OtoStreamWriterTest, NonKeyFramesContinueTheEntropyState) {
  for (const std::int32_t architecture : {-4, -16}) {
    for (const std::uint32_t transformation : {kOtoTransformLossy, kOtoTransformLossyStereo}) {
      SCOPED_TRACE(testing::Message() << architecture << " " << transformation);
      const OTOSoundInfo info = LossyInfo(2, 8, architecture, transformation);
      // Frame lengths that are not multiples of the block size, and division changes.
      const std::uint32_t lengths[] = {1000, 256, 1, 777};
      OTOLossyStreamWriter chained(info);
      FrameDecoder chainedDecoder(info);
      // The expected output of each frame comes from a fresh writer and decoder with that frame as
      // a key frame. The chained pair treats only frame 0 as a key frame, so a match shows that
      // later frames decode correctly from the carried-over state.
      for (std::uint32_t f = 0; f < 4; ++f) {
        // Seed f + 1 gives each frame its own divisions, pairs and coefficients, so division codes
        // change from frame to frame.
        const FrameParts parts = RandomParts(info, lengths[f], f + 1);
        OTOLossyStreamWriter alone(info);
        FrameDecoder aloneDecoder(info);
        const Samples expected =
            aloneDecoder.DecodeSamples(WriteFrame(alone, parts, true), true, lengths[f]);
        // Two channels of lengths[f] samples each.
        ASSERT_EQ(expected.size(), std::size_t{lengths[f]} * 2);
        const bool key = f == 0;
        EXPECT_EQ(chainedDecoder.DecodeSamples(WriteFrame(chained, parts, key), key, lengths[f]),
                  expected);
      }
    }
  }
}

TEST_F(OtoStreamWriterTest, RefusedFrames) {
  // A total of 2000 samples makes a count of 2001 fall past the end.
  const OTOSoundInfo info = LossyInfo(1, 8, -16, kOtoTransformLossy, 2000);
  OTOLossyStreamWriter writer(info);
  const Bytes good = WriteFrame(writer, RandomParts(info, 600, 3), true);
  FrameDecoder decoder(info);
  Bytes out;
  EXPECT_EQ(decoder.Decode(good, false, 600, &out), EslGeneralError);  // no key frame yet
  EXPECT_EQ(decoder.Decode(good, true, 0, &out), EslGeneralError);     // no samples
  EXPECT_EQ(decoder.Decode(good, true, 2001, &out), EslGeneralError);  // past the total
  Bytes marked = good;
  marked[0] |= 0x80;  // the leading marker bit
  EXPECT_EQ(decoder.Decode(marked, true, 600, &out), EslGeneralError);
  // The closing marker after 3 blocks of division codes and their pairs.
  const FrameParts parts = RandomParts(info, 600, 3);
  // Counts bits from the start of the frame: one leading marker bit, a 2-bit division code for
  // each of the 3 blocks of 256 that 600 samples need, then 48 bits per pair. Seed 3 repeats the
  // divisions of `good`.
  const std::size_t markerBit =
      1 + 3 * 2 + OTOLossyStreamWriter::PairCount(info, 3, parts.divisions.data()) * 48;
  marked = good;
  // Bits are taken from the high end of each byte first, so bit b is mask 0x80 >> (b % 8) of byte
  // b / 8.
  marked[markerBit / 8] ^= static_cast<std::uint8_t>(0x80 >> (markerBit % 8));
  EXPECT_EQ(decoder.Decode(marked, true, 600, &out), EslGeneralError);
  // Half the bytes of a valid frame must be refused.
  const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  EXPECT_EQ(decoder.Decode(cut, true, 600, &out), EslGeneralError);
  // The unchanged frame still decodes after all the refusals, so a refused frame leaves the
  // decoder usable.
  EXPECT_EQ(decoder.Decode(good, true, 600, &out), EslSuccess);
}

// Decodes a one-channel frame; the samples as doubles.
std::vector<double> MonoDecode(const FrameParts& parts, std::uint32_t degree) {
  const OTOSoundInfo info = LossyInfo(1, degree);
  OTOLossyStreamWriter writer(info);
  FrameDecoder decoder(info);
  const Samples samples =
      decoder.DecodeSamples(WriteFrame(writer, parts, true), true, parts.samples);
  // Doubles let the stereo checks mix decodes with cosine and sine weights.
  return std::vector<double>(samples.begin(), samples.end());
}

TEST_F(OtoStreamWriterTest, EveryStereoModeTurnsLeftIntoBothChannels) {
  // Only the left channel carries coefficients; a mode turns them by its angles into left
  // (cos) and right (sin). The decoder is linear, so each output is a mix of one-channel decodes
  // of the parts the angles apply to.
  const std::uint32_t n = 256;
  TestRandom random(4);
  std::vector<std::int16_t> even(n);
  std::vector<std::int16_t> odd(n);
  // Even positions go to `even` and odd ones to `odd`, each zero elsewhere, so even[k] + odd[k]
  // gives the full set of coefficients.
  for (std::uint32_t k = 0; k < n; ++k) {
    ((k % 2) ? odd : even)[k] = static_cast<std::int16_t>(random.Signed(10));
  }
  const OTOParameterPair pair{kFlatWeight, 300};
  // Two blocks of 256 make 512 coefficients: n/2 opening zeros, the n given coefficients in the
  // middle sub-block, then n/2 closing zeros.
  const auto mono = [&](const std::vector<std::int16_t>& normal) {
    FrameParts parts;
    parts.samples = 2 * n;
    parts.divisions = {0, 0};
    parts.pairs = {pair, pair, pair};
    parts.coefficients.assign(n / 2, 0);  // opening
    parts.coefficients.insert(parts.coefficients.end(), normal.begin(), normal.end());
    parts.coefficients.insert(parts.coefficients.end(), n / 2, 0);  // closing
    return MonoDecode(parts, 8);
  };
  const std::vector<double> evenOnly = mono(even);
  const std::vector<double> oddOnly = mono(odd);
  const OTOSoundInfo info = LossyInfo(2, 8, -4, kOtoTransformLossyStereo);
  for (std::uint32_t mode = 0; mode < 16; ++mode) {
    SCOPED_TRACE(mode);
    FrameParts parts;
    parts.samples = 2 * n;
    parts.divisions = {0, 0};
    parts.pairs = {pair, pair, pair};
    // Only the middle pair's mode is under test. The opening and closing coefficients are zero, so
    // their modes 1 and 3 do not change the output.
    parts.modes = {1, static_cast<std::uint8_t>(mode), 3};
    // With two channels the frame holds 4n = 1024 coefficients: n opening (left, then right), n
    // middle left, n middle right and n closing.
    parts.coefficients.assign(n, 0);  // opening: left, right
    for (std::uint32_t k = 0; k < n; ++k) parts.coefficients.push_back(even[k] + odd[k]);
    parts.coefficients.insert(parts.coefficients.end(), n + n, 0);  // right, then closing
    OTOLossyStreamWriter writer(info);
    FrameDecoder decoder(info);
    const Samples out = decoder.DecodeSamples(WriteFrame(writer, parts, true), true, 2 * n);
    // The high two bits turn the even positions and the low two bits the odd ones, in steps of
    // π/8. For example, mode 6 gives a1 = π/8 and a2 = π/4.
    const double a1 = ((mode >> 2) & 3) * std::numbers::pi / 8;
    const double a2 = (mode & 3) * std::numbers::pi / 8;
    double worst = 0;
    for (std::uint32_t i = 0; i < 2 * n; ++i) {
      const double left = std::cos(a1) * evenOnly[i] + std::cos(a2) * oddOnly[i];
      const double right = std::sin(a1) * evenOnly[i] + std::sin(a2) * oddOnly[i];
      worst = std::max({worst, std::abs(out[2 * i] - left), std::abs(out[2 * i + 1] - right)});
    }
    // The 1.5 allowance covers rounding to int16 in the stereo decode and in both one-channel
    // decodes it is compared with.
    EXPECT_LE(worst, 1.5);
  }

  // Opening and closing sub-blocks turn every position by their 2-bit mode.
  std::vector<std::int16_t> half(n / 2);
  for (auto& c : half) c = static_cast<std::int16_t>(random.Signed(10));
  FrameParts monoParts;
  // One 256-sample block has an opening and a closing sub-block of n/2 coefficients each, with one
  // pair apiece. fromOpening fills only the first, and fromClosing only the second.
  monoParts.samples = n;
  monoParts.divisions = {0};
  monoParts.pairs = {pair, pair};
  monoParts.coefficients = half;
  monoParts.coefficients.insert(monoParts.coefficients.end(), n / 2, 0);
  const std::vector<double> fromOpening = MonoDecode(monoParts, 8);
  monoParts.coefficients.assign(n / 2, 0);
  monoParts.coefficients.insert(monoParts.coefficients.end(), half.begin(), half.end());
  const std::vector<double> fromClosing = MonoDecode(monoParts, 8);
  for (std::uint32_t opening = 0; opening < 4; ++opening) {
    for (std::uint32_t closing = 0; closing < 4; ++closing) {
      // Labels the 16 combinations 0 to 15 in the trace.
      SCOPED_TRACE(opening * 4 + closing);
      FrameParts parts;
      parts.samples = n;
      parts.divisions = {0};
      parts.pairs = {pair, pair};
      // For example, opening mode 2 with closing mode 1 weights fromOpening by the cosine and sine
      // of π/4, and fromClosing by those of π/8.
      parts.modes = {static_cast<std::uint8_t>(opening), static_cast<std::uint8_t>(closing)};
      parts.coefficients = half;                                      // opening left
      parts.coefficients.insert(parts.coefficients.end(), n / 2, 0);  // opening right
      parts.coefficients.insert(parts.coefficients.end(), half.begin(), half.end());
      // The closing right part is zero as well; together with the opening half this gives 2n = 512
      // coefficients for the stereo block.
      parts.coefficients.insert(parts.coefficients.end(), n / 2, 0);
      OTOLossyStreamWriter writer(info);
      FrameDecoder decoder(info);
      const Samples out = decoder.DecodeSamples(WriteFrame(writer, parts, true), true, n);
      const double ao = opening * std::numbers::pi / 8;
      const double ac = closing * std::numbers::pi / 8;
      double worst = 0;
      for (std::uint32_t i = 0; i < n; ++i) {
        const double left = std::cos(ao) * fromOpening[i] + std::cos(ac) * fromClosing[i];
        const double right = std::sin(ao) * fromOpening[i] + std::sin(ac) * fromClosing[i];
        worst = std::max({worst, std::abs(out[2 * i] - left), std::abs(out[2 * i + 1] - right)});
      }
      EXPECT_LE(worst, 1.5);
    }
  }
}

}  // namespace
}  // namespace esl_test
