// The transpose of InverseDCT's split: the butterfly becomes sums and scaled differences of
// mirrored samples, the odd-input sums Z[k] = X[2k+1] + X[2k-1] become X[2k+1] = Z[k] + Z[k+1].
#include "sound/forward_dct.h"

#include <cmath>
#include <numbers>

namespace {

struct Factors {
  double values[13][2048];
  Factors() {
    for (std::uint32_t level = 1; level <= 12; ++level) {
      const std::uint32_t size = 1u << level;
      for (std::uint32_t k = 0; k < size / 2; ++k) {
        values[level][k] = 0.5 / std::cos((2.0 * k + 1.0) * std::numbers::pi / (2.0 * size));
      }
    }
  }
};

const Factors& Table() {
  static const Factors factors;
  return factors;
}

std::uint32_t Log2(std::uint32_t size) {
  std::uint32_t level = 0;
  while ((1u << level) < size) ++level;
  return level;
}

// x becomes C^T x, C[n][k] = cos(pi (2n + 1) k / (2N)).
void Transposed(double* x, double* work, std::uint32_t size) {
  if (size == 1) return;
  const std::uint32_t half = size / 2;
  const double* factor = Table().values[Log2(size)];
  double* even = work;
  double* odd = work + half;
  for (std::uint32_t k = 0; k < half; ++k) {
    even[k] = x[k] + x[size - 1 - k];
    odd[k] = (x[k] - x[size - 1 - k]) * factor[k];
  }
  Transposed(even, x, half);
  Transposed(odd, x, half);
  for (std::uint32_t k = 0; k < half; ++k) {
    x[2 * k] = even[k];
    x[2 * k + 1] = odd[k] + (k + 1 < half ? odd[k + 1] : 0.0);
  }
}

}  // namespace

void ForwardDCT(double* data, double* work, std::uint32_t size) {
  Transposed(data, work, size);
  data[0] /= size;
  for (std::uint32_t k = 1; k < size; ++k) data[k] *= 2.0 / size;
}
