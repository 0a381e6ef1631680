// Sections: set-up; lossless frames; lossy side information and coefficients; synthesis.
#include "sound/oto_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "sound/inverse_dct.h"

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace {

// cos and sin of k * pi / 8, k = 0..3: the stereo rotation angles.
struct EighthTurns {
  // Filled by the constructor for k = 0..3; Turn reads entry eighths & 3.
  float cosine[4];
  float sine[4];
  // Computes in double and narrows once, e.g. k = 2 gives cosine and sine both 0.70710677f.
  EighthTurns() {
    for (int k = 0; k < 4; ++k) {
      cosine[k] = static_cast<float>(std::cos(k * std::numbers::pi / 8));
      sine[k] = static_cast<float>(std::sin(k * std::numbers::pi / 8));
    }
  }
};
// One table shared by every decoder, only read after construction.
const EighthTurns kEighthTurns;

// Rounds to nearest (ties to even in the default rounding mode) and saturates to 16 bits.
inline std::int16_t ToSample(float value) {
  // NaN fails the comparison as well, so this branch takes NaN (value != value holds only for NaN,
  // giving 0) and anything at or below -32768, e.g. -40000.0f gives -32768.
  if (!(value > -32768.0f)) return value != value ? 0 : -32768;
  // E.g. 40000.0f gives 32767; any value that passes both checks rounds into the 16-bit range, so
  // the casts below cannot wrap.
  if (value >= 32767.0f) return 32767;
#if defined(__SSE__) || defined(_M_X64)
  // The conversion instruction rounds in the current mode, as lrint does, without a call.
  return static_cast<std::int16_t>(_mm_cvt_ss2si(_mm_set_ss(value)));
#else
  return static_cast<std::int16_t>(std::lrint(value));
#endif
}

// L' = L cos - R sin, R' = L sin + R cos.
inline void Turn(float& left, float& right, std::uint32_t eighths) {
  // Only the low two bits pick the angle, so higher mode bits are ignored here; StereoNormal
  // shifts the mode to reach its other field. E.g. eighths = 6 picks k = 2.
  const float c = kEighthTurns.cosine[eighths & 3];
  const float s = kEighthTurns.sine[eighths & 3];
  // The old values are copied first; without the copies the second formula would use the already
  // turned left.
  const float l = left;
  const float r = right;
  left = l * c - r * s;
  right = l * s + r * c;
}

}  // namespace

// Walks the side information and coefficients in the order ReadSideInformation and
// ReadCoefficients stored them, while the sub-block functions consume them; each function advances
// the pointers it reads.
struct OTODecoder::Cursor {
  // Next parameter pair; every sub-block of every kind takes exactly one.
  const OTOParameterPair* pair;
  // Next mode byte; only the stereo functions advance it.
  const std::uint8_t* mode;
  // Next unread coefficient: openings and closings take size / 2 per channel, normal sub-blocks
  // take size.
  const std::int16_t* coefficient;
  std::int16_t* output;
  // Samples already emitted per channel; Emit keeps each at or below samples.
  std::uint32_t written[2];
  std::uint32_t samples;
  // Interleave stride of output.
  std::uint32_t channels;
};

// --- Set-up ------------------------------------------------------------------------------------

OTODecoder::~OTODecoder() { Delete(); }

// Clearing initialized_ makes DecodeSound refuse; clearing entropyReady_ means the next decode
// must start at a key frame.
void OTODecoder::Delete() {
  initialized_ = false;
  entropyReady_ = false;
  for (auto& buffer : overlap_) buffer.Free();
  for (auto& buffer : work_) buffer.Free();
  transformWork_.Free();
  curve_.Free();
  coefficients_.Free();
  planes_.Free();
  divisions_.Free();
  pairs_.Free();
  modes_.Free();
}

EslResult OTODecoder::Initialize(const OTOSoundInfo& info) {
  // Runs first so that a refused or failed set-up leaves no buffers and initialized_ false.
  Delete();
  // Copied before the checks, so GetInfo reports the info even when it is refused.
  info_ = info;
  if (info.channel_count < 1 || info.channel_count > 2 || info.samples_per_second == 0) {
    return EslGeneralError;
  }
  // Lossless frames need no transform tables or fixed buffers; planes_ grows per frame in
  // DecodeLossless.
  if (info.IsLossless()) {
    if (info.architecture != -4 || (info.bits_per_sample != 8 && info.bits_per_sample != 16)) {
      return EslGeneralError;
    }
    initialized_ = true;
    return EslSuccess;
  }
  if (info.transformation != kOtoTransformLossy &&
      info.transformation != kOtoTransformLossyStereo) {
    return EslGeneralError;
  }
  // Degrees 8..12 give block sizes of 256 to 4096 samples.
  if ((info.architecture != -1 && info.architecture != -4 && info.architecture != -16) ||
      info.bits_per_sample != 16 || info.subband_degree < 8 || info.subband_degree > 12 ||
      info.lapped_degree != 1) {
    return EslGeneralError;
  }
  blockSize_ = 1u << info.subband_degree;
  // One table per division d = 0..3, e.g. degree 10 gives sizes 1024, 512, 256 and 128; TablesFor
  // looks them up by size.
  for (std::uint32_t d = 0; d < 4; ++d) tables_[d].Build(blockSize_ >> d);
  // Each later allocation runs only while ok is still true, so the first failure skips the rest
  // and the block below frees what was taken.
  bool ok = curve_.Reserve(blockSize_);
  // work_[0] and work_[1] hold one channel's coefficients each; work_[2] receives Emit's lapped
  // output.
  for (auto& buffer : work_) ok = ok && buffer.Reserve(blockSize_);
  ok = ok && transformWork_.Reserve(std::size_t{blockSize_} * 2);
  for (std::uint32_t c = 0; c < info.channel_count; ++c) {
    ok = ok && overlap_[c].Reserve(blockSize_);
    // Zeroed so the overlap holds defined values before any sub-block is synthesized.
    if (ok) std::fill_n(overlap_[c].Data(), blockSize_, 0.0f);
  }
  if (!ok) {
    Delete();
    return EslGeneralError;
  }
  initialized_ = true;
  return EslSuccess;
}

// Scans d = 0..2 and falls back to d = 3 unchecked, so a size other than B >> d for d = 0..2 gets
// the B / 8 tables. E.g. B = 1024 and size = 256 stop at d = 2.
const OTOTransformTables& OTODecoder::TablesFor(std::uint32_t size) const {
  std::uint32_t d = 0;
  while (d < 3 && (blockSize_ >> d) != size) ++d;
  return tables_[d];
}

EslResult OTODecoder::DecodeSound(ELARADecodeContext& context, const OTOFrameHeader& header,
                                  void* output) {
  // Also refuses after Delete or a failed Initialize.
  if (!initialized_ || !output) return EslGeneralError;
  const std::uint32_t samples = header.SampleCount();
  const bool keyFrame = header.IsKeyFrame();
  // The product is formed in 64 bits, so a huge sample count cannot wrap to a small byte count and
  // slip under the limit.
  if (samples > info_.total_sample_count ||
      std::uint64_t{samples} * info_.BlockAlign() > kOtoMaxFrameBytes) {
    return EslGeneralError;
  }
  // Only a key frame may start the entropy state; any other frame continues the state the previous
  // successful frame left.
  if (!keyFrame && !entropyReady_) return EslGeneralError;
  context.ResetBitBuffer();
  const EslResult result = info_.IsLossless() ? DecodeLossless(context, samples, keyFrame, output)
                                              : DecodeLossy(context, samples, keyFrame,
                                                            static_cast<std::int16_t*>(output));
  // Entropy state after a failure is unknown: only a key frame may follow.
  if (result.Failed()) entropyReady_ = false;
  return result;
}

bool OTODecoder::StartEntropy(ELARADecodeContext& context, bool keyFrame) {
  // Architecture -16 uses the word code: a key frame prepares it, any other frame calls
  // RestartWordCode.
  if (info_.architecture == -16) {
    if (keyFrame) return context.PrepareWordCode().Succeeded();
    return context.RestartWordCode().Succeeded();
  }
  // The byte code is prepared only on key frames; other frames keep the context's current state
  // untouched.
  if (keyFrame) return context.PrepareByteCode().Succeeded();
  return true;
}

// --- Lossless frames ---------------------------------------------------------------------------

EslResult OTODecoder::DecodeLossless(ELARADecodeContext& context, std::uint32_t samples,
                                     bool keyFrame, void* output) {
  const std::uint32_t channels = info_.channel_count;
  // The frame arrives as one Huffman byte run of exactly this length, split into per-channel
  // planes below.
  const std::uint32_t bytes = samples * info_.BlockAlign();
  // At least one byte is reserved so an empty frame still has a buffer; entropy starts only once
  // the buffer exists.
  if (!planes_.Reserve(std::max<std::uint32_t>(bytes, 1)) || !StartEntropy(context, keyFrame)) {
    return EslGeneralError;
  }
  // Set before the bytes are read; if the read fails, DecodeSound clears it again.
  entropyReady_ = true;
  // A short count means the entropy data ended early or was malformed.
  if (context.DecodeHuffmanBytes(planes_.Data(), bytes) != bytes) return EslGeneralError;
  if (info_.bits_per_sample == 8) {
    auto* out = static_cast<std::uint8_t*>(output);
    for (std::uint32_t c = 0; c < channels; ++c) {
      // 8-bit planes are channel-major: channel c's bytes start at c * samples.
      const std::uint8_t* in = planes_.Data() + std::size_t{c} * samples;
      std::uint8_t sum = 0;
      for (std::uint32_t n = 0; n < samples; ++n) {
        // The stored bytes are differences; the running sum wraps modulo 256, e.g. 10, 5, 250 give
        // samples 10, 15, 9.
        sum = static_cast<std::uint8_t>(sum + in[n]);
        out[std::size_t{n} * channels + c] = sum;
      }
    }
    return EslSuccess;
  }
  auto* out = static_cast<std::int16_t*>(output);
  for (std::uint32_t c = 0; c < channels; ++c) {
    // Each 16-bit channel takes 2 × samples bytes: a high plane, then a low plane of the same
    // length.
    const std::uint8_t* high = planes_.Data() + std::size_t{c} * samples * 2;
    const std::uint8_t* low = high + samples;
    std::uint16_t t = 0;
    std::uint16_t s = 0;
    for (std::uint32_t n = 0; n < samples; ++n) {
      const std::uint32_t l = low[n];
      // When the low byte's top bit is set the stored high byte is inverted, e.g. low 0xFE with
      // stored high 0x00 gives the word 0xFFFE.
      const std::uint32_t h = high[n] ^ (l >= 0x80 ? 0xFFu : 0u);
      // Deltas are undone twice, both modulo 2^16: t sums the words and s sums t, e.g. words 1, 1,
      // 1 give t = 1, 2, 3 and samples 1, 3, 6.
      t = static_cast<std::uint16_t>(t + (l | (h << 8)));
      s = static_cast<std::uint16_t>(s + t);
      out[std::size_t{n} * channels + c] = static_cast<std::int16_t>(s);
    }
  }
  return EslSuccess;
}

// --- Lossy side information and coefficients ---------------------------------------------------

bool OTODecoder::ReadSideInformation(ELARADecodeContext& context, std::uint32_t blocks,
                                     bool stereo) {
  // In stereo one division and one pair serve both channels, so a single side-information stream
  // is read.
  const std::uint32_t channels = stereo ? 1 : info_.channel_count;
  // At most one closing and eight sub-blocks per block and channel, and the final closings.
  const std::size_t maxPairs = (std::size_t{blocks} * 9 + 1) * channels;
  if (!divisions_.Reserve(std::size_t{blocks} * channels) || !pairs_.Reserve(maxPairs) ||
      !modes_.Reserve(maxPairs)) {
    return false;
  }
  // Counts the pairs read; readPair stores at this index.
  pairCount_ = 0;
  // Reads the mode (none when modeBits is 0, storing 0), then a 32-bit weight, then a 16-bit
  // scale, in that stream order.
  const auto readPair = [&](std::uint32_t modeBits) {
    modes_[pairCount_] = static_cast<std::uint8_t>(modeBits ? context.GetBits(modeBits) : 0);
    const std::uint32_t weight = context.GetBits(32);
    pairs_[pairCount_++] = {weight, context.GetBits(16)};
  };
  // Openings and closings carry a 2-bit mode and normal sub-blocks a 4-bit one; mono streams carry
  // no mode bits.
  const std::uint32_t closingModeBits = stereo ? 2 : 0;
  const std::uint32_t normalModeBits = stereo ? 4 : 0;
  // -1 matches no division, so each channel's first block counts as changed and starts with an
  // opening.
  std::int32_t previous[2] = {-1, -1};
  for (std::uint32_t i = 0; i < blocks; ++i) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      // d = 0..3 splits the block into 1, 2, 4 or 8 sub-blocks of B >> d samples.
      const auto d = static_cast<std::int32_t>(context.GetBits(2));
      const bool changed = d != previous[c];
      // A changed division first closes the previous run. This order must match SynthesizeChannels
      // and SynthesizeStereo, which consume pairs in sequence; e.g. one channel with divisions 0,
      // 0, 1 reads opening, normal, closing, opening, normal and the final closing: six pairs.
      if (changed && i > 0) readPair(closingModeBits);
      for (std::uint32_t j = 0; j < (1u << d); ++j) {
        // The first sub-block after a change is an opening, which uses the 2-bit mode.
        readPair(j == 0 && changed ? closingModeBits : normalModeBits);
      }
      divisions_[std::size_t{i} * channels + c] = static_cast<std::uint8_t>(d);
      previous[c] = d;
    }
  }
  // Each channel's last run is closed at the end of the frame.
  for (std::uint32_t c = 0; c < channels; ++c) readPair(closingModeBits);
  return true;
}

bool OTODecoder::ReadCoefficients(ELARADecodeContext& context, std::uint32_t total,
                                  std::uint32_t groupSize, bool keyFrame) {
  // The entropy code starts only here, after the side information was read as plain bits.
  if (!coefficients_.Reserve(total) || !StartEntropy(context, keyFrame)) return false;
  entropyReady_ = true;
  // The word code delivers the signed coefficients directly; a short count fails.
  if (info_.architecture == -16) return context.DecodeWords(coefficients_.Data(), total) == total;
  // The byte code gives two bytes per coefficient: a high plane of total bytes followed by a low
  // plane.
  if (!planes_.Reserve(std::size_t{total} * 2)) return false;
  if (context.DecodeHuffmanBytes(planes_.Data(), total * 2) != total * 2) return false;
  // Planes are frequency-major: byte k * groups + g belongs to coefficient g * groupSize + k.
  const std::uint8_t* high = planes_.Data();
  const std::uint8_t* low = high + total;
  // groupSize is B for separate channels and 2B in stereo, where a block's group holds both
  // channels. E.g. total 512 and groupSize 256 give groups = 2, and coefficient k of group 1 comes
  // from byte 2k + 1.
  const std::uint32_t groups = total / groupSize;
  std::int16_t* out = coefficients_.Data();
  // Group by group, so that the writes run in order (the other order wrote a group size apart).
  for (std::uint32_t g = 0; g < groups; ++g) {
    std::int16_t* group = out + std::size_t{g} * groupSize;
    for (std::uint32_t k = 0; k < groupSize; ++k) {
      const std::uint32_t l = low[k * groups + g];
      // Same sign rule as the lossless 16-bit planes, without delta coding.
      const std::uint32_t h = high[k * groups + g] ^ (l >= 0x80 ? 0xFFu : 0u);
      group[k] = static_cast<std::int16_t>(l | (h << 8));
    }
  }
  return true;
}

EslResult OTODecoder::DecodeLossy(ELARADecodeContext& context, std::uint32_t samples, bool keyFrame,
                                  std::int16_t* output) {
  // A zero-sample frame would have no blocks to synthesize.
  if (samples == 0) return EslGeneralError;
  const std::uint32_t channels = info_.channel_count;
  // The stereo path needs exactly two channels; the stereo transformation on one channel decodes
  // as plain channels.
  const bool stereo = info_.transformation == kOtoTransformLossyStereo && channels == 2;
  // Rounded up: e.g. 1000 samples with B = 256 give 4 blocks, and Emit drops the 24 samples beyond
  // the frame.
  const std::uint32_t blocks = (samples + blockSize_ - 1) / blockSize_;
  // A set marker bit fails the frame before any side information is read.
  if (context.GetBits(1) != 0) return EslGeneralError;
  if (!ReadSideInformation(context, blocks, stereo)) return EslGeneralError;
  if (context.GetBits(1) != 0) return EslGeneralError;
  // An opening and the closing of its run each take half a sub-block, so a run of n blocks uses
  // exactly n × B coefficients per channel, whatever its division.
  const std::uint32_t total = blocks * blockSize_ * channels;
  if (!ReadCoefficients(context, total, stereo ? blockSize_ * 2 : blockSize_, keyFrame)) {
    return EslGeneralError;
  }
  if (stereo) {
    SynthesizeStereo(blocks, samples, output);
  } else {
    SynthesizeChannels(blocks, samples, output);
  }
  return EslSuccess;
}

// --- Synthesis ---------------------------------------------------------------------------------

void OTODecoder::Emit(std::uint32_t channel, std::uint32_t size, float* x, Cursor& cursor) {
  // The lapped result is kept apart from x, which Normal copies into the overlap after this
  // returns.
  float* lapped = work_[2].Data();
  OtoLap(lapped, overlap_[channel].Data(), x, size);
  // transformWork_ is its scratch space; the samples are read from lapped afterwards.
  InverseDCT(lapped, transformWork_.Data(), size);
  // Clamps at the frame end, e.g. samples 1000, written 896 and size 256 output 104; later
  // sub-blocks of the padded block output none.
  const std::uint32_t count = std::min(size, cursor.samples - cursor.written[channel]);
  std::int16_t* out =
      cursor.output + std::size_t{cursor.written[channel]} * cursor.channels + channel;
  for (std::uint32_t n = 0; n < count; ++n)
    out[std::size_t{n} * cursor.channels] = ToSample(lapped[n]);
  cursor.written[channel] += count;
}

// An opening outputs nothing: it only fills the channel's overlap, which the next normal or
// closing sub-block laps with.
void OTODecoder::Opening(std::uint32_t channel, std::uint32_t size, Cursor& cursor) {
  const OTOTransformTables& tables = TablesFor(size);
  float* spread = work_[0].Data();
  // Only half the coefficients are coded; they go to odd positions and even positions are zero.
  for (std::uint32_t k = 0; k < size / 2; ++k) {
    spread[2 * k] = 0.0f;
    spread[2 * k + 1] = cursor.coefficient[k];
  }
  cursor.coefficient += size / 2;
  const OTOParameterPair pair = *cursor.pair++;
  float* p = overlap_[channel].Data();
  // Dequantizes straight into the overlap buffer.
  tables.Dequantize(spread, pair.weight, pair.scale, p, curve_.Data());
  tables.Rotate(p);
  // Each even position takes a copy of the following odd one before halving.
  for (std::uint32_t k = 0; k < size; k += 2) p[k] = p[k + 1];
  OtoHalve(p, size);
}

// Reads a full sub-block of coefficients, laps it with the previous sub-block and leaves its own
// coefficients as the new overlap.
void OTODecoder::Normal(std::uint32_t channel, std::uint32_t size, Cursor& cursor) {
  const OTOTransformTables& tables = TablesFor(size);
  float* x = work_[0].Data();
  for (std::uint32_t k = 0; k < size; ++k) x[k] = cursor.coefficient[k];
  cursor.coefficient += size;
  const OTOParameterPair pair = *cursor.pair++;
  tables.Dequantize(x, pair.weight, pair.scale, x, curve_.Data());
  tables.Rotate(x);
  OtoHalve(x, size);
  // Must run before the copy below, since Emit laps with the previous overlap.
  Emit(channel, size, x, cursor);
  std::memcpy(overlap_[channel].Data(), x, size * sizeof(float));
}

// A closing laps and outputs but stores no overlap, since the channel's next sub-block is an
// opening or the frame ends.
void OTODecoder::Closing(std::uint32_t channel, std::uint32_t size, Cursor& cursor) {
  const OTOTransformTables& tables = TablesFor(size);
  float* x = work_[0].Data();
  for (std::uint32_t k = 0; k < size / 2; ++k) {
    x[2 * k] = 0.0f;
    x[2 * k + 1] = cursor.coefficient[k];
  }
  cursor.coefficient += size / 2;
  const OTOParameterPair pair = *cursor.pair++;
  tables.Dequantize(x, pair.weight, pair.scale, x, curve_.Data());
  tables.Rotate(x);
  // Unlike an opening, even positions take the negated following odd value.
  for (std::uint32_t k = 0; k < size; k += 2) x[k] = -x[k + 1];
  OtoHalve(x, size);
  Emit(channel, size, x, cursor);
}

void OTODecoder::SynthesizeChannels(std::uint32_t blocks, std::uint32_t samples,
                                    std::int16_t* output) {
  const std::uint32_t channels = info_.channel_count;
  // Pairs and coefficients are consumed block by block, channel by channel, as ReadSideInformation
  // stored them; mode bytes are not used here.
  Cursor cursor{pairs_.Data(), modes_.Data(), coefficients_.Data(), output, {0, 0},
                samples,       channels};
  std::int32_t previous[2] = {-1, -1};
  for (std::uint32_t i = 0; i < blocks; ++i) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      const std::int32_t d = divisions_[std::size_t{i} * channels + c];
      const std::uint32_t size = blockSize_ >> d;
      const bool changed = d != previous[c];
      // The closing uses the previous run's sub-block size, e.g. B / 4 after blocks with d = 2.
      if (changed && i > 0) Closing(c, blockSize_ >> previous[c], cursor);
      for (std::uint32_t j = 0; j < (1u << d); ++j) {
        if (j == 0 && changed) {
          Opening(c, size, cursor);
        } else {
          Normal(c, size, cursor);
        }
      }
      previous[c] = d;
    }
  }
  // Each channel's last run is closed, matching the final pairs read.
  for (std::uint32_t c = 0; c < channels; ++c) Closing(c, blockSize_ >> previous[c], cursor);
}

// Opening and closing stereo sub-blocks carry only the odd coefficients: spreads each channel's
// half into `left`/`right` (even positions zero), dequantises in place and turns the pair.
void OTODecoder::ReadStereoOddHalves(const OTOTransformTables& tables, std::uint32_t size,
                                     Cursor& cursor, float* left, float* right) {
  // One pair and one mode byte serve both channels' halves.
  const OTOParameterPair pair = *cursor.pair++;
  const std::uint32_t mode = *cursor.mode++;
  // Left's half is read first, then right's, each dequantized on its own.
  for (float* target : {left, right}) {
    for (std::uint32_t k = 0; k < size / 2; ++k) {
      target[2 * k] = 0.0f;
      target[2 * k + 1] = cursor.coefficient[k];
    }
    cursor.coefficient += size / 2;
    tables.Dequantize(target, pair.weight, pair.scale, target, curve_.Data());
  }
  // The 2-bit mode selects one angle for every position.
  for (std::uint32_t i = 0; i < size; ++i) Turn(left[i], right[i], mode);
}

// Writes both channels' overlaps directly; nothing is output.
void OTODecoder::StereoOpening(std::uint32_t size, Cursor& cursor) {
  const OTOTransformTables& tables = TablesFor(size);
  float* left = overlap_[0].Data();
  float* right = overlap_[1].Data();
  ReadStereoOddHalves(tables, size, cursor, left, right);
  for (float* p : {left, right}) {
    tables.Rotate(p);
    for (std::uint32_t k = 0; k < size; k += 2) p[k] = p[k + 1];
    OtoHalve(p, size);
  }
}

void OTODecoder::StereoNormal(std::uint32_t size, Cursor& cursor) {
  const OTOTransformTables& tables = TablesFor(size);
  float* left = work_[0].Data();
  float* right = work_[1].Data();
  // One pair and one 4-bit mode serve both channels.
  const OTOParameterPair pair = *cursor.pair++;
  const std::uint32_t mode = *cursor.mode++;
  for (float* target : {left, right}) {
    for (std::uint32_t k = 0; k < size; ++k) target[k] = cursor.coefficient[k];
    cursor.coefficient += size;
    tables.Dequantize(target, pair.weight, pair.scale, target, curve_.Data());
  }
  // Even positions turn by the mode's upper two bits and odd positions by its lower two, e.g. mode
  // 9 turns even positions by 2π/8 and odd ones by π/8.
  for (std::uint32_t i = 0; i < size; i += 2) {
    Turn(left[i], right[i], mode >> 2);
    Turn(left[i + 1], right[i + 1], mode);
  }
  // Left is finished before right, each laps, outputs and then stores its overlap, as Normal does.
  for (std::uint32_t c = 0; c < 2; ++c) {
    float* x = c == 0 ? left : right;
    tables.Rotate(x);
    OtoHalve(x, size);
    Emit(c, size, x, cursor);
    std::memcpy(overlap_[c].Data(), x, size * sizeof(float));
  }
}

void OTODecoder::StereoClosing(std::uint32_t size, Cursor& cursor) {
  const OTOTransformTables& tables = TablesFor(size);
  float* left = work_[0].Data();
  float* right = work_[1].Data();
  ReadStereoOddHalves(tables, size, cursor, left, right);
  for (std::uint32_t c = 0; c < 2; ++c) {
    float* x = c == 0 ? left : right;
    tables.Rotate(x);
    for (std::uint32_t k = 0; k < size; k += 2) x[k] = -x[k + 1];
    OtoHalve(x, size);
    Emit(c, size, x, cursor);
  }
}

void OTODecoder::SynthesizeStereo(std::uint32_t blocks, std::uint32_t samples,
                                  std::int16_t* output) {
  // One division per block, shared by both channels.
  Cursor cursor{pairs_.Data(), modes_.Data(), coefficients_.Data(), output, {0, 0}, samples, 2};
  std::int32_t previous = -1;
  for (std::uint32_t i = 0; i < blocks; ++i) {
    const std::int32_t d = divisions_[i];
    const std::uint32_t size = blockSize_ >> d;
    const bool changed = d != previous;
    if (changed && i > 0) StereoClosing(blockSize_ >> previous, cursor);
    for (std::uint32_t j = 0; j < (1u << d); ++j) {
      if (j == 0 && changed) {
        StereoOpening(size, cursor);
      } else {
        StereoNormal(size, cursor);
      }
    }
    previous = d;
  }
  // Closes the final run of both channels.
  StereoClosing(blockSize_ >> previous, cursor);
}
