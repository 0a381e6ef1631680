/*
 * Builds per-size tables and runs the transform stages. Build derives seven band edges, sqrt(2/N)
 * and the rotation angles; WeightCurve spreads a weight word over the indices, and
 * DequantizeFactors inverts and caches that curve. Rotate and InverseRotate walk one network of
 * paired rotations in opposite orders with opposite turns, so the second undoes the first up to
 * rounding. Build must run before the other members, and it clears the cache.
 */
#include "sound/oto_transform.h"

#include <cmath>
#include <numbers>

namespace {

// Band widths as powers of two relative to N: with N = 1024 (m = 10) the widths are 16, 16, 32,
// 64, 128, 256 and 512, which sum to N.
constexpr int kEdgeOffsets[7] = {-6, -6, -5, -4, -3, -2, -1};

std::uint32_t Log2(std::uint32_t size) {
  std::uint32_t level = 0;
  while ((1u << level) < size) ++level;
  return level;
}

}  // namespace

void OTOTransformTables::Build(std::uint32_t size) {
  size_ = size;
  cacheValid_ = false;
  const int m = static_cast<int>(Log2(size));
  // Edge j = sum of the band widths 2^(m + offset) before it plus half its own width.
  double start = 0;
  for (int j = 0; j < 7; ++j) {
    const double width = std::ldexp(1.0, m + kEdgeOffsets[j]);
    // Each edge is the middle of its band; for N = 1024 the edges are 8, 24, 48, 96, 192, 384 and
    // 768.
    edges_[j] = static_cast<float>(start + width / 2);
    start += width;
  }
  rootTwoOverN_ = static_cast<float>(std::sqrt(2.0 / size));

  const double d = std::numbers::pi / (2.0 * size);
  std::uint32_t spacing = 2;
  // The levels have spacings 2, 16, 128 and 1024; a level whose spacing reaches N is left at zero.
  for (int level = 0; level < 4; ++level, spacing *= 8) {
    if (spacing >= size) continue;
    double sine[7];
    double cosine[7];
    for (int i = 0; i < 7; ++i) {
      double h = 1.0;
      for (int j = 0; j < i; ++j) h = std::cos((j + 1) * spacing * d) * cosine[j] + sine[j] * h;
      const double theta = std::atan2(h, std::cos((i + 1) * spacing * d));
      sine[i] = std::sin(theta);
      cosine[i] = std::cos(theta);
      levels_[level][i][0] = static_cast<float>(sine[i]);
      levels_[level][i][1] = static_cast<float>(cosine[i]);
    }
  }
}

void OTOTransformTables::WeightCurve(std::uint32_t weightWord, std::uint32_t scale,
                                     float* curve) const {
  float v[7];
  for (int k = 0; k < 6; ++k) {
    // Six 5-bit fields give the band values 2^(-(s-15)/2): s = 15 gives 1, s = 13 gives 2 and s =
    // 17 gives 0.5.
    const auto step = static_cast<int>((weightWord >> (5 * k)) & 0x1F);
    v[k] = std::exp2(-static_cast<float>(step - 15) / 2.0f);
  }
  v[6] = 1.0f;
  std::uint32_t i = 0;
  // Flat at v[0] up to the first edge, linear between edges, then 1 beyond the last edge, since
  // the seventh value is fixed at 1.
  for (; i < size_ && static_cast<float>(i) < edges_[0]; ++i) curve[i] = v[0];
  for (int j = 1; j < 7; ++j) {
    const float slope = (v[j] - v[j - 1]) / (edges_[j] - edges_[j - 1]);
    for (; i < size_ && static_cast<float>(i) < edges_[j]; ++i) {
      curve[i] = v[j - 1] + (static_cast<float>(i) - edges_[j - 1]) * slope;
    }
  }
  for (; i < size_; ++i) curve[i] = 1.0f;
  // The top two bits scale every sixteenth index (15, 31, ...) by 1, 1.5, 2 or 2.5.
  const float sixteenth = static_cast<float>((weightWord >> 30) + 2) / 2.0f;
  for (i = 15; i < size_; i += 16) curve[i] *= sixteenth;
  // The last index holds the scale itself, so its factor works out to sqrt(2/N) alone.
  curve[size_ - 1] = static_cast<float>(scale);
}

void OTOTransformTables::DequantizeFactors(std::uint32_t weightWord, std::uint32_t scale,
                                           float* factors) const {
  if (scale == 0) {
    // A zero scale would divide by zero at the last index: the sub-block is silent.
    for (std::uint32_t i = 0; i < size_; ++i) factors[i] = 0.0f;
    return;
  }
  // The reciprocal curve is rebuilt only when the weight word changes; its last entry is never
  // inverted or used, because that factor is recomputed from q at each call, so a new scale with
  // the same word still gives correct factors.
  if (!cacheValid_ || cachedWeight_ != weightWord) {
    WeightCurve(weightWord, scale, reciprocal_);
    for (std::uint32_t i = 0; i + 1 < size_; ++i) reciprocal_[i] = 1.0f / reciprocal_[i];
    cachedWeight_ = weightWord;
    cacheValid_ = true;
  }
  const auto q = static_cast<float>(scale);
  for (std::uint32_t i = 0; i + 1 < size_; ++i) factors[i] = reciprocal_[i] * q * rootTwoOverN_;
  factors[size_ - 1] = 1.0f / q * q * rootTwoOverN_;
}

void OTOTransformTables::Dequantize(const float* coefficients, std::uint32_t weightWord,
                                    std::uint32_t scale, float* out, float* curve) const {
  DequantizeFactors(weightWord, scale, curve);
  for (std::uint32_t i = 0; i < size_; ++i) out[i] = coefficients[i] * curve[i];
}

template <typename Visit>
void OTOTransformTables::ForEachRotation(Visit&& visit) const {
  const std::uint32_t n = size_;
  // Starts at spacing 16 and climbs by eights while more than eight elements would share the top
  // chain; for N = 1024, count goes from 64 to 8 and c from 16 to 128, at level 2.
  std::uint32_t c = 16;
  std::uint32_t count = n / 16;
  int level = 1;  // spacing 16
  while (count > 8) {
    count /= 8;
    c *= 8;
    ++level;
  }
  // The top chain starts at index c - 1; for N = 1024 it pairs 895 with 1023 first and 127 with
  // 255 last.
  std::uint32_t o = c - 1;
  for (std::uint32_t t = count - 1; t-- > 0;) {
    visit(t * c + o, (t + 1) * c + o, levels_[level][t]);
  }
  // Each lower pass divides the spacing by eight and moves the offset back by 7c, turning seven
  // neighbours inside each group of eight; for N = 1024 the passes use spacing 16 from offset 15,
  // then spacing 2 from offset 1, so every index touched is odd.
  while (count <= n / 16) {
    c /= 8;
    --level;
    o -= 7 * c;
    for (std::uint32_t g = 0; g < count; ++g) {
      const std::uint32_t base = o + 8 * c * g;
      for (std::uint32_t j = 7; j-- > 0;)
        visit(base + j * c, base + (j + 1) * c, levels_[level][j]);
    }
    count *= 8;
  }
}

void OTOTransformTables::Rotate(float* x) const {
  ForEachRotation([x](std::uint32_t a, std::uint32_t b, const float* entry) {
    const float sine = entry[0];
    const float cosine = entry[1];
    const float xa = x[a];
    const float xb = x[b];
    x[a] = xa * cosine + xb * sine;
    x[b] = xb * cosine - xa * sine;
  });
}

void OTOTransformTables::InverseRotate(float* x) const {
  // The network backwards, each rotation turned the other way.
  const auto turnBack = [x](std::uint32_t a, std::uint32_t b, const float* entry) {
    const float sine = entry[0];
    const float cosine = entry[1];
    const float xa = x[a];
    const float xb = x[b];
    // The transpose of Rotate's two-by-two turn, so it restores the pair that Rotate changed with
    // the same entry.
    x[a] = xa * cosine - xb * sine;
    x[b] = xa * sine + xb * cosine;
  };
  // Records the same passes as ForEachRotation, then runs them finest first with each chain in
  // forward order, the exact reverse of the network.
  struct Pass {
    std::uint32_t spacing, offset, count;
    int level;
  };
  Pass passes[4];
  int passCount = 0;
  std::uint32_t c = 16;
  std::uint32_t count = size_ / 16;
  int level = 1;
  while (count > 8) {
    count /= 8;
    c *= 8;
    ++level;
  }
  const Pass top{c, c - 1, count, level};
  std::uint32_t o = c - 1;
  while (count <= size_ / 16) {
    c /= 8;
    --level;
    o -= 7 * c;
    passes[passCount++] = {c, o, count, level};
    count *= 8;
  }
  for (int p = passCount; p-- > 0;) {
    const Pass& pass = passes[p];
    for (std::uint32_t g = pass.count; g-- > 0;) {
      const std::uint32_t base = pass.offset + 8 * pass.spacing * g;
      for (std::uint32_t j = 0; j < 7; ++j) {
        turnBack(base + j * pass.spacing, base + (j + 1) * pass.spacing, levels_[pass.level][j]);
      }
    }
  }
  for (std::uint32_t t = 0; t + 1 < top.count; ++t) {
    turnBack(t * top.spacing + top.offset, (t + 1) * top.spacing + top.offset,
             levels_[top.level][t]);
  }
}

void OtoHalve(float* x, std::uint32_t size) {
  for (std::uint32_t i = 0; i < size; i += 2) {
    const float a = x[i];
    const float b = x[i + 1];
    x[i] = (a + b) / 2;
    x[i + 1] = (a - b) / 2;
  }
}

void OtoLap(float* out, const float* p, const float* x, std::uint32_t size) {
  for (std::uint32_t i = 0; i < size; i += 2) {
    out[i] = p[i] + x[i + 1];
    out[i + 1] = p[i] - x[i + 1];
  }
}
