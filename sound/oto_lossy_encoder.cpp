// Sections: set-up; analysis (forward stages); quantisation; rate control.
//
// Forward stages for one channel, blocks of N samples, output block t = 1..n covering samples
// (t-1)N..tN-1 with Y_t = ForwardDCT(block t): the decoder forms output block t from
// P[2i] (the halved even value of sub-block t-1, or the opening's turned odd value) and
// H_t[2i+1] (the halved odd value of sub-block t) as (P + H, P - H), so
//   P_{t-1}[2i] = (Y_t[2i] + Y_t[2i+1]) / 2,   H_t[2i+1] = (Y_t[2i] - Y_t[2i+1]) / 2,
// and a normal sub-block's pair before Halve is (P_t + H_t, P_t - H_t). The inverse rotation
// network then gives the coefficients before rotation.
#include "sound/oto_lossy_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "sound/forward_dct.h"

namespace {

// Band steps 11..15 for bands 0..5: finer quantisation (weights 4 down to 1) at low frequencies.
constexpr std::uint32_t kBandSteps[6] = {11, 12, 13, 14, 15, 15};

std::uint32_t WeightWord() {
  std::uint32_t word = 0;
  for (int k = 0; k < 6; ++k) word |= kBandSteps[k] << (5 * k);
  return word;
}

// Coded values from actual ones for a turn by `eighths` * pi / 8 (the decoder turns back).
inline void TurnBack(double& left, double& right, std::uint32_t eighths) {
  const double angle = static_cast<double>(eighths & 3) * std::numbers::pi / 8;
  const double c = static_cast<float>(std::cos(angle));
  const double s = static_cast<float>(std::sin(angle));
  const double l = left;
  const double r = right;
  left = l * c + r * s;
  right = -l * s + r * c;
}

}  // namespace

// --- Set-up ------------------------------------------------------------------------------------

OTOSoundInfo OTOLossyEncoder::MakeInfo(const OTOLossyEncoderOptions& options,
                                       std::uint32_t channels, std::uint32_t rateHz,
                                       std::uint32_t totalSamples) {
  OTOSoundInfo info;
  info.transformation =
      channels == 2 && options.stereoRotation ? kOtoTransformLossyStereo : kOtoTransformLossy;
  info.architecture = options.architecture;
  info.channel_count = channels;
  info.samples_per_second = rateHz;
  info.subband_degree = options.degree;
  info.total_sample_count = totalSamples;
  info.lapped_degree = 1;
  info.bits_per_sample = 16;
  return info;
}

OTOLossyEncoder::OTOLossyEncoder(const OTOSoundInfo& info, const OTOLossyEncoderOptions& options)
    : info_(info),
      options_(options),
      blockSize_(1u << info.subband_degree),
      weightWord_(WeightWord()),
      stereo_(info.transformation == kOtoTransformLossyStereo && info.channel_count == 2),
      writer_(info) {
  options_.blocksPerFrame = std::max<std::uint32_t>(options_.blocksPerFrame, 1);
  for (std::uint32_t d = 0; d < 4; ++d) tables_[d].Build(blockSize_ >> d);
}

std::uint32_t OTOLossyEncoder::DivisionOf(const std::int16_t* pcm, std::uint32_t samples,
                                          std::uint32_t block, std::uint32_t group) const {
  if (options_.divisionPattern && options_.divisionPatternLength > 0) {
    return options_.divisionPattern[(block + group) % options_.divisionPatternLength] & 3u;
  }
  if (!options_.adaptiveBlocks) return 0;
  // Energy of the block's eighths (both channels when they share divisions).
  const std::uint32_t channels = info_.channel_count;
  const std::uint32_t part = blockSize_ / 8;
  double energy[8] = {};
  for (std::uint32_t j = 0; j < 8; ++j) {
    for (std::uint32_t i = 0; i < part; ++i) {
      const std::uint32_t at = block * blockSize_ + j * part + i;
      if (at >= samples) break;
      for (std::uint32_t c = 0; c < channels; ++c) {
        if (!stereo_ && c != group) continue;
        const double v = pcm[std::size_t{at} * channels + c];
        energy[j] += v * v;
      }
    }
  }
  // An eighth far louder than the mean of the eighths before it marks an attack. Measured on the
  // benchmark's signals: against the quietest earlier eighth instead, the beats of a two-tone
  // chord split blocks and cost 13 dB at 64 kbit/s.
  double sum = energy[0] + 1.0;
  double jump = 1.0;
  for (std::uint32_t j = 1; j < 8; ++j) {
    jump = std::max(jump, (energy[j] + 1.0) * j / sum);
    sum += energy[j] + 1.0;
  }
  if (jump > 64.0) return 3;
  if (jump > 8.0) return 2;
  return 0;
}

// --- Analysis ----------------------------------------------------------------------------------

bool OTOLossyEncoder::Analyse(const std::int16_t* pcm, std::uint32_t samples) {
  const std::uint32_t channels = info_.channel_count;
  const std::uint32_t groups = stereo_ ? 1 : channels;  // channels sharing divisions and pairs
  blocks_ = (samples + blockSize_ - 1) / blockSize_;
  const std::size_t total = std::size_t{blocks_} * blockSize_ * channels;
  // At most one closing and eight sub-blocks per block and group, and the final closings.
  const std::uint32_t maxUnits = (blocks_ * 9 + 1) * groups;
  HeapBuffer<double> spectrum;  // two output blocks' DCTs
  HeapBuffer<double> work;
  HeapBuffer<float> vector;
  if (!values_.Reserve(total) || !subBlockStart_.Reserve(maxUnits) ||
      !subBlockHalf_.Reserve(maxUnits) || !subBlockDivision_.Reserve(maxUnits) ||
      !modes_.Reserve(maxUnits) || !divisions_.Reserve(std::size_t{blocks_} * groups) ||
      !spectrum.Reserve(std::size_t{blockSize_} * 2) || !work.Reserve(blockSize_) ||
      !vector.Reserve(std::size_t{blockSize_} * 2)) {
    return false;
  }
  for (std::uint32_t i = 0; i < blocks_; ++i) {
    for (std::uint32_t g = 0; g < groups; ++g) {
      divisions_[std::size_t{i} * groups + g] =
          static_cast<std::uint8_t>(DivisionOf(pcm, samples, i, g));
    }
  }

  // A run of blocks of one division: `count` sub-blocks of `size` samples from `start`.
  struct Segment {
    std::uint32_t start, size, count, division;
  };
  // The DCT of channel c's output block at `start` (zeros past the frame).
  const auto outputBlock = [&](std::uint32_t c, std::uint32_t start, std::uint32_t size,
                               double* y) {
    for (std::uint32_t i = 0; i < size; ++i) {
      const std::uint32_t at = start + i;
      y[i] = at < samples ? pcm[std::size_t{at} * channels + c] : 0.0;
    }
    ForwardDCT(y, work.Data(), size);
  };
  // Sub-block `unit` of a segment (0 opening, 1..count-1 normal, count closing) of channel c,
  // in the rotated domain, turned back through the rotation network into `out`.
  const auto subBlock = [&](std::uint32_t c, const Segment& segment, std::uint32_t unit,
                            float* out) {
    const std::uint32_t n = segment.size;
    double* now = spectrum.Data();
    double* next = spectrum.Data() + n;
    const auto blockStart = [&](std::uint32_t t) { return segment.start + (t - 1) * n; };
    if (unit > 0) outputBlock(c, blockStart(unit), n, now);
    if (unit < segment.count) outputBlock(c, blockStart(unit + 1), n, next);
    for (std::uint32_t i = 0; i < n / 2; ++i) {
      double even = 0;
      double odd = 0;
      if (unit == 0) {
        odd = (next[2 * i] + next[2 * i + 1]) / 2;
      } else if (unit == segment.count) {
        odd = -(now[2 * i] - now[2 * i + 1]) / 2;
      } else {
        const double h = (now[2 * i] - now[2 * i + 1]) / 2;
        const double p = (next[2 * i] + next[2 * i + 1]) / 2;
        even = p + h;
        odd = p - h;
      }
      out[2 * i] = static_cast<float>(even);
      out[2 * i + 1] = static_cast<float>(odd);
    }
    tables_[segment.division].InverseRotate(out);
  };

  subBlockCount_ = 0;
  std::size_t next = 0;
  // Appends the unit's values (and chooses the stereo turn) in stream order.
  const auto emit = [&](std::uint32_t group, const Segment& segment, std::uint32_t unit) {
    const std::uint32_t n = segment.size;
    const bool half = unit == 0 || unit == segment.count;
    const std::uint32_t step = half ? 2 : 1;
    subBlockStart_[subBlockCount_] = static_cast<std::uint32_t>(next);
    subBlockHalf_[subBlockCount_] = half ? 1 : 0;
    subBlockDivision_[subBlockCount_] = static_cast<std::uint8_t>(segment.division);
    if (!stereo_) {
      subBlock(group, segment, unit, vector.Data());
      modes_[subBlockCount_++] = 0;
      for (std::uint32_t p = step - 1; p < n; p += step) values_[next++] = vector[p];
      return;
    }
    float* left = vector.Data();
    float* right = vector.Data() + n;
    subBlock(0, segment, unit, left);
    subBlock(1, segment, unit, right);
    // Plain left/right or mid/side, whichever leaves less to code.
    const std::uint32_t turned = half ? 2u : 0xAu;
    const auto angle = [half](std::uint32_t mode, std::uint32_t p) {
      return half ? mode : (p % 2 ? mode : mode >> 2);
    };
    double cost[2] = {0, 0};
    for (std::uint32_t p = step - 1; p < n; p += step) {
      for (std::uint32_t m = 0; m < 2; ++m) {
        double l = left[p];
        double r = right[p];
        if (m == 1) TurnBack(l, r, angle(turned, p));
        cost[m] += std::abs(l) + std::abs(r);
      }
    }
    const std::uint32_t mode = cost[1] < cost[0] ? turned : 0;
    modes_[subBlockCount_++] = static_cast<std::uint8_t>(mode);
    const std::size_t count = half ? n / 2 : n;
    for (std::uint32_t p = step - 1, k = 0; p < n; p += step, ++k) {
      double l = left[p];
      double r = right[p];
      TurnBack(l, r, angle(mode, p));
      values_[next + k] = l;
      values_[next + count + k] = r;
    }
    next += 2 * count;
  };

  // The decoder's order: per block and group, a closing when the division changes, then the
  // block's sub-blocks; after the last block one closing per group.
  Segment segments[2] = {};
  std::uint32_t segmentBlock[2] = {0, 0};
  for (std::uint32_t i = 0; i < blocks_; ++i) {
    for (std::uint32_t g = 0; g < groups; ++g) {
      const std::uint32_t d = divisions_[std::size_t{i} * groups + g];
      const bool changed = i == 0 || d != segments[g].division;
      if (changed) {
        if (i > 0) emit(g, segments[g], segments[g].count);
        std::uint32_t end = i + 1;
        while (end < blocks_ && divisions_[std::size_t{end} * groups + g] == d) ++end;
        segments[g] = {i * blockSize_, blockSize_ >> d, (end - i) << d, d};
        segmentBlock[g] = i;
      }
      for (std::uint32_t j = 0; j < (1u << d); ++j)
        emit(g, segments[g], ((i - segmentBlock[g]) << d) + j);
    }
  }
  for (std::uint32_t g = 0; g < groups; ++g) emit(g, segments[g], segments[g].count);
  return next == total;
}

// --- Quantisation ------------------------------------------------------------------------------

void OTOLossyEncoder::Quantise(double step) {
  for (std::uint32_t u = 0; u < subBlockCount_; ++u) {
    const OTOTransformTables& tables = tables_[subBlockDivision_[u]];
    const std::uint32_t n = tables.Size();
    const double unitStep = std::sqrt(2.0 / n);
    const bool half = subBlockHalf_[u] != 0;
    const std::uint32_t positions = half ? n / 2 : n;
    const std::uint32_t parts = stereo_ ? 2 : 1;
    const double* values = values_.Data() + subBlockStart_[u];
    std::int16_t* out = coefficients_.Data() + subBlockStart_[u];
    auto scale = static_cast<std::uint32_t>(std::clamp(std::lround(step / unitStep), 1L, 65535L));
    for (int attempt = 0; attempt < 3; ++attempt) {
      tables.DequantizeFactors(weightWord_, scale, factors_.Data());
      double largest = 0;
      for (std::uint32_t part = 0; part < parts; ++part) {
        for (std::uint32_t k = 0; k + 1 < positions; ++k) {
          const std::uint32_t p = half ? 2 * k + 1 : k;
          largest = std::max(largest, std::abs(values[part * positions + k] / factors_[p]));
        }
      }
      if (largest <= 32767 || scale == 65535) break;
      // Coarser until every coefficient fits 16 bits.
      scale = static_cast<std::uint32_t>(std::min(65535.0, std::ceil(scale * largest / 32000.0)));
    }
    pairs_[u] = {weightWord_, scale};
    for (std::uint32_t part = 0; part < parts; ++part) {
      for (std::uint32_t k = 0; k < positions; ++k) {
        const std::uint32_t p = half ? 2 * k + 1 : k;
        const double q = std::nearbyint(values[part * positions + k] / factors_[p]);
        out[part * positions + k] = static_cast<std::int16_t>(std::clamp(q, -32768.0, 32767.0));
      }
    }
  }
}

EslResult OTOLossyEncoder::Write(std::uint32_t samples, EBitStreamWriter& out) {
  OTOLossyFrame frame;
  frame.samples = samples;
  frame.divisions = divisions_.Data();
  frame.pairs = pairs_.Data();
  frame.modes = modes_.Data();
  frame.coefficients = coefficients_.Data();
  return writer_.WriteFrame(frame, true, out);
}

// --- Rate control ------------------------------------------------------------------------------

EslResult OTOLossyEncoder::EncodeFrame(const std::int16_t* pcm, std::uint32_t samples,
                                       EBitStreamWriter& out) {
  if (samples == 0 || samples > FrameSamples() || !pcm) return EslGeneralError;
  if (!Analyse(pcm, samples)) return EslGeneralError;
  const std::size_t total = std::size_t{blocks_} * blockSize_ * info_.channel_count;
  if (!coefficients_.Reserve(total) || !pairs_.Reserve(subBlockCount_) ||
      !factors_.Reserve(blockSize_)) {
    return EslGeneralError;
  }

  if (options_.bitsPerSecond == 0) {
    const double quality = std::clamp<double>(options_.quality, 1, 100);
    Quantise(0.5 * std::exp2((100.0 - quality) / 8.0));
    return Write(samples, out);
  }
  // The finest step whose frame fits the budget, by bisection over log2(step).
  const double budget = static_cast<double>(options_.bitsPerSecond) * samples /
                        std::max<std::uint32_t>(info_.samples_per_second, 1);
  double fine = -2.0;
  double coarse = 18.0;
  for (int round = 0; round < 12; ++round) {
    const double middle = (fine + coarse) / 2;
    Quantise(std::exp2(middle));
    EBitStreamWriter trial;
    if (Write(samples, trial).Failed()) return EslGeneralError;
    if (static_cast<double>(trial.GetBitCount()) <= budget) {
      coarse = middle;
    } else {
      fine = middle;
    }
  }
  Quantise(std::exp2(coarse));
  return Write(samples, out);
}
