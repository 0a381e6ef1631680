// Sections: gains; mixing (scalar and SSE2); re-weighting; sample counts; conversion.
#include "sound/wave_mixing_arithmetic.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace esl::sound {

using platform::WAVEFORMATEX;

// ---- Gains ----

std::uint32_t QuantiseVolumeBits(float volume) {
  // The float's bits are read as an integer, so rounding works on the significand field directly.
  const auto bits = std::bit_cast<std::uint32_t>(volume);
  // Adding bit 19 (half of the dropped part) and then masking off the low 20 bits rounds to the
  // nearest grid point; a carry can run on into the exponent. Example: 0.7f is 0x3F333333; adding
  // gives 0x3F3B3333, masking gives 0x3F300000, which is 0.6875. 1.0f (0x3F800000) is unchanged.
  return (bits + 0x80000u) & 0xFFF00000u;
}

std::int32_t GainFromVolume(float volume) {
  if (volume != volume) return 0;  // NaN
  const auto bits = std::bit_cast<std::uint32_t>(volume);
  // Catches both zeros, whatever the sign bit.
  if ((bits & 0x7FFFFFFFu) == 0) return 0;
  const std::uint32_t quantised = QuantiseVolumeBits(volume);
  const auto exponent = static_cast<std::int32_t>((quantised >> 23) & 0xFF);
  // Restores the implicit leading 1, giving a 24-bit significand whose value is significand ×
  // 2^(exponent − 150).
  const std::uint32_t significand = (quantised & 0x7FFFFFu) | 0x800000u;
  // The gain is value × 2^16 = significand × 2^(exponent − 134), which is a right shift by 134 −
  // exponent. Example: 1.0 has exponent 127 and shift 7, so 0x800000 >> 7 = 0x10000; 0.6875 has
  // exponent 126 and significand 0xB00000, so a shift of 8 gives 0xB000.
  const std::int32_t shift = 134 - exponent;
  std::int32_t gain;
  if (shift <= 0) {
    // An exponent of 134 or more means a magnitude of at least 128, which is held at unity.
    gain = 0x10000;
  } else if (shift >= 32) {
    gain = 0;  // a tiny volume: the shift would be undefined, and the gain rounds to nothing
  } else {
    // Exponents 128 to 133 shift by 1 to 6 and would pass 0x10000; the min holds them at unity as
    // well.
    gain = static_cast<std::int32_t>(std::min<std::uint32_t>(significand >> shift, 0x10000));
  }
  // Quantisation leaves the sign bit alone, so v and −v give exactly opposite gains.
  return (quantised & 0x80000000u) ? -gain : gain;
}

// ---- Mixing ----

namespace {

void Mix16Scalar(std::int16_t* out, const std::int16_t* in, std::uint32_t count, std::uint32_t step,
                 GainPair gains) {
  for (std::uint32_t i = 0; i < count; ++i) {
    // Interleaved stereo alternates left and right, so odd indices take the right gain; mono uses
    // the left gain for all samples. Parity counts from `out`, so a caller that offsets the
    // pointer must offset it by an even count.
    const std::int32_t gain = (step == 2 && (i & 1)) ? gains.right : gains.left;
    out[i] = MixSample16(out[i], in[i], gain);
  }
}

// Eight samples a step. The product (gain >> 1) × in is formed exactly by one madd of the input
// pair (in, in) with the halves (a, b) of gain >> 1 (which may be +0x8000, beyond 16 bits); the
// sum with the output is made in 32 bits and packed with saturation, which is the clamp.
void Mix16Sse2(std::int16_t* out, const std::int16_t* in, std::uint32_t count, std::uint32_t step,
               GainPair gains) {
  // gain >> 1 lies in −0x8000…0x8000, and +0x8000 does not fit in int16; this is why each half is
  // split below.
  const std::int32_t halfLeft = gains.left >> 1;
  const std::int32_t halfRight = (step == 2 ? gains.right : gains.left) >> 1;
  // The split keeps a + b = half with both parts inside int16: a half of 0x8000 gives 0x4000 and
  // 0x4000; a half of 0x7FFF gives 0x3FFF and 0x4000.
  const auto a0 = static_cast<std::int16_t>(halfLeft / 2);
  const auto b0 = static_cast<std::int16_t>(halfLeft - halfLeft / 2);
  const auto a1 = static_cast<std::int16_t>(halfRight / 2);
  const auto b1 = static_cast<std::int16_t>(halfRight - halfRight / 2);
  // _mm_set_epi16 lists its lanes from high to low, so lanes 0…7 read a0, b0, a1, b1, a0, b0, a1,
  // b1. The even 32-bit pairs therefore carry the left gain and the odd pairs the right gain,
  // which matches the parity of the samples.
  const __m128i weights = _mm_set_epi16(b1, a1, b0, a0, b1, a1, b0, a0);
  std::uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i input = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i output = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
    // unpacklo turns samples 0–3 into pairs (in, in). madd then forms in×a + in×b = in×half in
    // each 32-bit lane, at most 2^30 in magnitude. The arithmetic shift by 15 matches MixSample16.
    const __m128i productLow =
        _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(input, input), weights), 15);
    const __m128i productHigh =
        _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(input, input), weights), 15);
    // Each output sample is duplicated into a 32-bit lane, and the arithmetic shift by 16
    // sign-extends it.
    const __m128i outLow = _mm_srai_epi32(_mm_unpacklo_epi16(output, output), 16);
    const __m128i outHigh = _mm_srai_epi32(_mm_unpackhi_epi16(output, output), 16);
    const __m128i sum =
        _mm_packs_epi32(_mm_add_epi32(outLow, productLow), _mm_add_epi32(outHigh, productHigh));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), sum);
  }
  // i is a multiple of 8 here, so the left/right parity holds when the scalar loop restarts its
  // index at 0.
  Mix16Scalar(out + i, in + i, count - i, step, gains);
}

}  // namespace

void MixFrames(const WAVEFORMATEX& format, std::uint8_t* out, const std::uint8_t* staged,
               std::uint32_t frameCount, GainPair gains, bool allowVector) {
  if (gains.left == 0 && gains.right == 0) return;
  const std::uint32_t channels = format.nChannels;
  // A count of interleaved samples rather than frames; the left/right choice goes by sample index.
  const std::uint32_t samples = frameCount * channels;
  if (format.wBitsPerSample == 16) {
    // The buffers are the server's own 2-byte-aligned blocks.
    auto* out16 = reinterpret_cast<std::int16_t*>(out);
    const auto* in16 = reinterpret_cast<const std::int16_t*>(staged);
    if (allowVector) {
      Mix16Sse2(out16, in16, samples, channels, gains);
    } else {
      Mix16Scalar(out16, in16, samples, channels, gains);
    }
    return;
  }
  // Any bit depth other than 16 takes this 8-bit path.
  for (std::uint32_t i = 0; i < samples; ++i) {
    const std::int32_t gain = (channels == 2 && (i & 1)) ? gains.right : gains.left;
    // Example: silence 0x80 plus a staged sample of 200 at unity gives (72 × 0x10000) >> 16 = 72
    // added, which yields 200.
    const std::int32_t sum = out[i] + (((static_cast<std::int32_t>(staged[i]) - 128) * gain) >> 16);
    out[i] = static_cast<std::uint8_t>(std::clamp(sum, 0, 255));
  }
}

// ---- Re-weighting ----

void ReweighFrames(const WAVEFORMATEX& format, std::uint8_t* out, const std::uint8_t* staged,
                   std::uint32_t frameCount, const float oldVolume[2], const float newVolume[2],
                   bool allowVector) {
  // Equal quantisation on both channels means equal gains, so mixing would change nothing.
  if (frameCount == 0) return;
  if (QuantiseVolumeBits(oldVolume[0]) == QuantiseVolumeBits(newVolume[0]) &&
      QuantiseVolumeBits(oldVolume[1]) == QuantiseVolumeBits(newVolume[1])) {
    return;
  }
  // The difference is taken from the raw volumes, not from their quantised forms.
  const float difference[2] = {newVolume[0] - oldVolume[0], newVolume[1] - oldVolume[1]};
  // A difference beyond ±1.0 lies on the grid but has no gain (gains stop at unity): such a
  // change goes the two-step way, or the old contribution would be cut off short.
  const auto exact = [](float d) {
    // With the low 20 bits zero, QuantiseVolumeBits leaves d as it is, so the difference's gain
    // adds no rounding of its own. Example: 0.75 − 0.5 = 0.25 (0x3E800000) passes; 0.5 − 0.7 gives
    // about −0.2 (0xBE4CCCCD), which does not.
    return (std::bit_cast<std::uint32_t>(d) & 0xFFFFFu) == 0 && d >= -1.0f && d <= 1.0f;
  };
  const bool onGrid = exact(difference[0]) && exact(difference[1]);
  if (onGrid) {
    // A single pass adds staged × (new − old) on top of what was mixed before.
    MixFrames(format, out, staged, frameCount,
              {GainFromVolume(difference[0]), GainFromVolume(difference[1])}, allowVector);
    return;
  }
  const auto negate = [](float v) {
    // Only the sign bit is flipped, so the magnitude bits and their quantisation stay the same,
    // and the gain is the exact negative of the one mixed before.
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) ^ 0x80000000u);
  };
  // The first pass takes out the old contribution; the second adds the new one.
  MixFrames(format, out, staged, frameCount,
            {GainFromVolume(negate(oldVolume[0])), GainFromVolume(negate(oldVolume[1]))},
            allowVector);
  MixFrames(format, out, staged, frameCount,
            {GainFromVolume(newVolume[0]), GainFromVolume(newVolume[1])}, allowVector);
}

// ---- Sample counts ----

std::uint32_t InputFramesFor(std::uint32_t outputFrames, std::uint32_t inRate,
                             std::uint32_t outRate) {
  if (outputFrames == 0 || outRate == 0) return 0;
  // This rounds up. Example: 1000 output frames from 22050 Hz to 44100 Hz give (22 050 000 + 44
  // 099) / 44 100 = 500.
  const std::uint64_t needed =
      (static_cast<std::uint64_t>(outputFrames) * inRate + outRate - 1) / outRate;
  // The lower bound only takes effect for an input rate of 0; the upper bound applies when the
  // rate ratio is very large.
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(needed, 1, 0xFFFFFFFFu));
}

std::uint32_t OutputFramesFor(std::uint32_t inputFrames, std::uint32_t inRate,
                              std::uint32_t outRate) {
  if (inputFrames == 0 || inRate == 0) return 0;
  // This rounds down. Example: 3 frames from 44100 Hz to 22050 Hz give 1; a single frame from
  // 44100 Hz to 11025 Hz gives 0, which is then raised to 1.
  const std::uint64_t given = static_cast<std::uint64_t>(inputFrames) * outRate / inRate;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(given, 1, 0xFFFFFFFFu));
}

// ---- Conversion ----

namespace {

// One frame in the 16-bit signed range per channel; Widen fills both fields from a mono sample.
struct Frame {
  std::int32_t left;
  std::int32_t right;
};

bool ConvertibleFormat(const WAVEFORMATEX& f) {
  return (f.nChannels == 1 || f.nChannels == 2) &&
         (f.wBitsPerSample == 8 || f.wBitsPerSample == 16);
}

Frame Widen(const WAVEFORMATEX& f, const std::uint8_t* data, std::uint32_t index) {
  const std::uint32_t channels = f.nChannels;
  std::int32_t values[2] = {0, 0};
  for (std::uint32_t c = 0; c < channels; ++c) {
    if (f.wBitsPerSample == 8) {
      // 8-bit samples are centred on 128 and scaled by 256: 0 becomes −32768 and 255 becomes
      // 32512.
      values[c] = (static_cast<std::int32_t>(data[index * channels + c]) - 128) * 256;
    } else {
      std::int16_t sample;
      // memcpy reads the sample whatever the alignment of `data`.
      std::memcpy(&sample, data + (index * channels + c) * 2, 2);
      values[c] = sample;
    }
  }
  return channels == 1 ? Frame{values[0], values[0]} : Frame{values[0], values[1]};
}

std::int32_t Saturate16(std::int32_t value) { return std::clamp(value, -32768, 32767); }

// n when `larger` = `smaller` × 2^n (n ≥ 1), else 0.
int PowerOfTwoRatio(std::uint32_t larger, std::uint32_t smaller) {
  // n runs from 1 to 30, and the loop stops once smaller × 2^n passes larger. Example: 44100
  // against 11025 matches at n = 2; 48000 against 44100 breaks at n = 1 with 88200, so the result
  // is 0. A smaller value of 0 never matches.
  for (int n = 1; n < 31; ++n) {
    const std::uint64_t scaled = static_cast<std::uint64_t>(smaller) << n;
    if (scaled == larger) return n;
    if (scaled > larger) break;
  }
  return 0;
}

void Narrow(const WAVEFORMATEX& f, const Frame& frame, std::uint8_t* data, std::uint32_t index) {
  if (f.nChannels == 1) {
    if (f.wBitsPerSample == 16) {
      // Mono output takes the mean of the two channels.
      const auto sample = static_cast<std::int16_t>((frame.left + frame.right) >> 1);
      std::memcpy(data + index * 2, &sample, 2);
    } else {
      // The mean in 8 bits, as the stereo path narrows each channel.
      data[index] = static_cast<std::uint8_t>(((frame.left + frame.right) >> 9) + 128);
    }
    return;
  }
  if (f.wBitsPerSample == 16) {
    const auto left = static_cast<std::int16_t>(frame.left);
    const auto right = static_cast<std::int16_t>(frame.right);
    std::memcpy(data + index * 4, &left, 2);
    std::memcpy(data + index * 4 + 2, &right, 2);
  } else {
    // A right shift by 8 and a bias of 128 undo Widen's scaling.
    data[index * 2] = static_cast<std::uint8_t>((frame.left >> 8) + 128);
    data[index * 2 + 1] = static_cast<std::uint8_t>((frame.right >> 8) + 128);
  }
}

}  // namespace

EslResult ConvertFrames(const WAVEFORMATEX& in, const std::uint8_t* source, std::uint32_t inFrames,
                        const WAVEFORMATEX& out, std::uint8_t* destination,
                        std::uint32_t outFrames) {
  if (!ConvertibleFormat(in) || !ConvertibleFormat(out)) return EslInvalidParameter;
  // Nothing is written.
  if (outFrames == 0) return EslSuccess;
  const std::uint32_t outAlign = out.nChannels * out.wBitsPerSample / 8;
  if (inFrames == 0) {
    // With no input at all, the output is filled with silence, which is 0x80 for 8-bit and 0 for
    // 16-bit.
    std::memset(destination, out.wBitsPerSample == 8 ? 0x80 : 0, std::size_t{outFrames} * outAlign);
    return EslSuccess;
  }
  if (in.nChannels == out.nChannels && in.wBitsPerSample == out.wBitsPerSample &&
      in.nSamplesPerSec == out.nSamplesPerSec) {
    const std::uint32_t copied = std::min(inFrames, outFrames);
    std::memcpy(destination, source, std::size_t{copied} * outAlign);
    // Output beyond the input repeats the last input frame. Example: 3 input frames into 5 output
    // frames make frames 3 and 4 copies of frame 2.
    for (std::uint32_t i = copied; i < outFrames; ++i) {
      std::memcpy(destination + std::size_t{i} * outAlign,
                  destination + std::size_t{copied - 1} * outAlign, outAlign);
    }
    return EslSuccess;
  }
  const auto input = [&](std::uint32_t index) {
    // The index is clamped so that input past the end holds the last frame; inFrames is at least 1
    // here.
    return Widen(in, source, std::min(index, inFrames - 1));
  };
  const std::uint32_t inRate = in.nSamplesPerSec;
  const std::uint32_t outRate = out.nSamplesPerSec;
  if (inRate == outRate) {
    // With equal rates, only the channel count or the sample depth changes.
    for (std::uint32_t i = 0; i < outFrames; ++i) Narrow(out, input(i), destination, i);
    return EslSuccess;
  }
  if (const int up = PowerOfTwoRatio(outRate, inRate); up != 0) {
    for (std::uint32_t i = 0; i < outFrames; ++i) {
      // Example: with up = 2 (11025 Hz to 44100 Hz), output 5 gives index 1 and k 1; with here = 0
      // and next = 100, the step is 100 >> 2 = 25, so the value is 25. The difference is shifted
      // before it is multiplied, so every step rounds down.
      const std::uint32_t index = i >> up;
      const std::int32_t k = static_cast<std::int32_t>(i & ((1u << up) - 1));
      const Frame here = input(index);
      // Past the input the last frame is held: no step towards a frame that is not there.
      const Frame next = index + 1 < inFrames ? input(index + 1) : here;
      const Frame value{Saturate16(here.left + k * ((next.left - here.left) >> up)),
                        Saturate16(here.right + k * ((next.right - here.right) >> up))};
      Narrow(out, value, destination, i);
    }
    return EslSuccess;
  }
  if (const int down = PowerOfTwoRatio(inRate, outRate); down != 0) {
    for (std::uint32_t i = 0; i < outFrames; ++i) {
      std::int32_t left = 0;
      std::int32_t right = 0;
      for (std::uint32_t k = 0; k < (1u << down); ++k) {
        // Indices past the end go through input, which holds the last frame.
        const Frame frame = input((i << down) + k);
        left += frame.left;
        right += frame.right;
      }
      // This averages 2^down frames: with down = 2, four frames are summed and the sum is shifted
      // right by 2.
      Narrow(out, Frame{left >> down, right >> down}, destination, i);
    }
    return EslSuccess;
  }
  // Staging converts at most one block at a time, so i × (count << 16) stays far below 2^64.
  const std::uint64_t scaledCount = static_cast<std::uint64_t>(inFrames) << 16;
  for (std::uint32_t i = 0; i < outFrames; ++i) {
    // This is the 16.16 input position i × inFrames / outFrames.
    const std::uint64_t position = i * scaledCount / outFrames;
    const auto index = static_cast<std::uint32_t>(position >> 16);
    // The top 12 of the 16 fraction bits. Example: 441 frames into 480 at i = 1 give position
    // 60211, so index 0 and fraction 3763, about 0.919 of the way to frame 1.
    const auto fraction = static_cast<std::int32_t>((position & 0xFFFF) >> 4);
    const Frame a = input(index);
    const Frame b = input(index + 1);
    Narrow(out,
           Frame{a.left + ((fraction * (b.left - a.left)) >> 12),
                 a.right + ((fraction * (b.right - a.right)) >> 12)},
           destination, i);
  }
  return EslSuccess;
}

}  // namespace esl::sound
