// The mixing server's arithmetic, as pure functions: gain quantisation of float volumes, mixing
// of staged samples into an output block (16-bit and 8-bit, saturating), re-weighting of already
// mixed samples, and conversion of a source's PCM frames to the output format. These define what
// the player hears: every fast path equals the scalar formula bit for bit.
//
// Counts are in frames (one sample per channel) unless a name says bytes.
#pragma once

#include <cstdint>

#include "library/core/esl_result.h"
#include "platform/audio/wave_out.h"

namespace esl::sound {

// The float volume's bit pattern rounded to its top 12 bits (sign, exponent and the three highest
// significand bits): the grid on which volumes are compared and gains are made.
std::uint32_t QuantiseVolumeBits(float volume);

// Gain of a float volume: 0x10000 is unity, quantised as QuantiseVolumeBits; negative volumes
// invert. ±0, NaN and volumes so small that their shift reaches 32 give 0; volumes above 1.0
// give unity (no amplification).
std::int32_t GainFromVolume(float volume);

struct GainPair {
  std::int32_t left;
  std::int32_t right;
};

// Mixes `frameCount` staged frames of the output format into `out`:
//   16-bit: out = clamp(out + (((gain >> 1) × in) >> 15)) to −32768…32767;
//   8-bit:  out = clamp(out + (((in − 128) × gain) >> 16)) to 0…255.
// Mono output uses the left gain. Nothing is touched when both gains are 0. `allowVector`
// selects the four-at-a-time 16-bit path (equal results).
void MixFrames(const platform::WAVEFORMATEX& format, std::uint8_t* out, const std::uint8_t* staged,
               std::uint32_t frameCount, GainPair gains, bool allowVector);
// The scalar 16-bit formula for one sample (tests compare the vector path against it).
inline std::int16_t MixSample16(std::int16_t out, std::int16_t in, std::int32_t gain) {
  std::int32_t sum = out + (((gain >> 1) * in) >> 15);
  if (sum > 32767) sum = 32767;
  if (sum < -32768) sum = -32768;
  return static_cast<std::int16_t>(sum);
}

// Changes the weight of already mixed frames from the old volume pair to the new one: nothing
// when both quantise alike per channel; one mix with (new − old) when that difference lies on the
// volume grid; else one mix with the negated old volume and one with the new.
void ReweighFrames(const platform::WAVEFORMATEX& format, std::uint8_t* out,
                   const std::uint8_t* staged, std::uint32_t frameCount, const float oldVolume[2],
                   const float newVolume[2], bool allowVector);

// Frames of input needed for `outputFrames` frames of output: ⌈n × in rate / out rate⌉, at least
// 1 when n > 0. And the output that `inputFrames` frames give: ⌊n × out rate / in rate⌋, at
// least 1 when n > 0.
std::uint32_t InputFramesFor(std::uint32_t outputFrames, std::uint32_t inRate,
                             std::uint32_t outRate);
std::uint32_t OutputFramesFor(std::uint32_t inputFrames, std::uint32_t inRate,
                              std::uint32_t outRate);

// Converts `inFrames` frames of `in` to `outFrames` frames of `out` (both PCM, 1/2 channels,
// 8/16 bits; else EslInvalidParameter). Equal formats are copied. Otherwise the input is widened
// to 16-bit stereo; rates that differ by 2^n are repeated with linear steps (up) or averaged
// (down), other ratios are interpolated in 16.16 fixed point with a 12-bit fraction over the
// given counts; input that runs out holds its last frame. Then narrowed to the output format.
[[nodiscard]] EslResult ConvertFrames(const platform::WAVEFORMATEX& in, const std::uint8_t* source,
                                      std::uint32_t inFrames, const platform::WAVEFORMATEX& out,
                                      std::uint8_t* destination, std::uint32_t outFrames);

}  // namespace esl::sound
