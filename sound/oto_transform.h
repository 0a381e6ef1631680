// The stages of the OTO lapped transform shared by the decoder and the encoders: dequantisation
// with band weights, the rotation network over the odd coefficients, Halve and Lap. Single
// precision throughout, so that every user computes the same values.
//
// Sizes are powers of two from 32 to 4096 (sub-blocks of blocks of 256..4096 samples).
#pragma once

#include <cstdint>

inline constexpr std::uint32_t kOtoMinSubBlock = 32;
inline constexpr std::uint32_t kOtoMaxSubBlock = 4096;

// Tables for one sub-block size N: band edges and the rotation levels. Dequantisation keeps the
// reciprocal weight curve of the last weight word, so an object serves one thread at a time.
class OTOTransformTables {
 public:
  // Builds the tables for `size` (a power of two, 32..4096).
  void Build(std::uint32_t size);
  std::uint32_t Size() const { return size_; }

  // `out[i]` = coefficient[i] / W[i] * scale * sqrt(2 / N), W the weight curve of `weightWord`
  // with W[N - 1] = scale. A scale of 0 gives zeros. `curve` is scratch of N floats.
  void Dequantize(const float* coefficients, std::uint32_t weightWord, std::uint32_t scale,
                  float* out, float* curve) const;
  // The factor Dequantize applies at each index (0 where the scale is 0), for the encoder.
  void DequantizeFactors(std::uint32_t weightWord, std::uint32_t scale, float* factors) const;

  // The rotation network (decoder direction) and its inverse (encoder direction).
  void Rotate(float* x) const;
  void InverseRotate(float* x) const;

  const float* BandEdges() const { return edges_; }

 private:
  void WeightCurve(std::uint32_t weightWord, std::uint32_t scale, float* curve) const;
  // Calls `rotate(a, b, sine, cosine)` for every rotation in network order.
  template <typename Visit>
  void ForEachRotation(Visit&& visit) const;

  std::uint32_t size_ = 0;
  float edges_[7] = {};
  // levels_[l] is the level of spacing 2 * 8^l: entries (sine, cosine).
  float levels_[4][7][2] = {};
  float rootTwoOverN_ = 0;
  // 1 / W[i] for cachedWeight_ (the last entry depends on the scale and is not kept).
  mutable float reciprocal_[kOtoMaxSubBlock] = {};
  mutable std::uint32_t cachedWeight_ = 0;
  mutable bool cacheValid_ = false;
};

// For even i: (x[i], x[i+1]) becomes ((x[i] + x[i+1]) / 2, (x[i] - x[i+1]) / 2).
void OtoHalve(float* x, std::uint32_t size);
// For even i: out[i] = p[i] + x[i+1], out[i+1] = p[i] - x[i+1].
void OtoLap(float* out, const float* p, const float* x, std::uint32_t size);
