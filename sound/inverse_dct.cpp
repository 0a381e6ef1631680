// The split: with u = the transform of the even inputs and v = the transform of
// Z[k] = X[2k+1] + X[2k-1] (X[-1] = 0), both of size N/2,
//   y[n] = u[n] + v[n] / (2 cos(pi (2n + 1) / (2N))),  y[N-1-n] = u[n] - v[n] / (2 cos(...)).
// The factors 1 / (2 cos((2k + 1) pi / (2N))) are kept per size.
#include "sound/inverse_dct.h"

#include <cmath>
#include <numbers>

#include "library/core/library_init.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define ESL_X86_VECTORS 1
#endif

namespace {

// Row `level` holds 1 / (2 cos((2k + 1) pi / (2N))) for N = 2^level and k < N/2; row 0 stays
// unused. For N = 2 the single entry is 0.5 / cos(pi/4) ≈ 0.7071.
struct DctTables {
  // factors[log2(N)][k], k < N/2, for N = 2..4096.
  double factors[13][kInverseDctMaxSize / 2];
  DctTables() {
    for (std::uint32_t level = 1; level <= 12; ++level) {
      const std::uint32_t size = 1u << level;
      for (std::uint32_t k = 0; k < size / 2; ++k) {
        factors[level][k] = 0.5 / std::cos((2.0 * k + 1.0) * std::numbers::pi / (2.0 * size));
      }
    }
  }
};

// A function-local static is built once, on first call, and the language makes that first
// construction thread-safe.
const DctTables& Tables() {
  static const DctTables tables;
  return tables;
}

// Gives the exponent of a power of two, e.g. 4096 → 12, to pick the factor row.
std::uint32_t Log2(std::uint32_t size) {
  std::uint32_t level = 0;
  while ((1u << level) < size) ++level;
  return level;
}

// Transforms the N values in x in place. `work` must hold N doubles for the even and odd halves,
// and the recursive calls then borrow x as their scratch, since its contents have already been
// copied out.
void ScalarRecursive(double* x, double* work, std::uint32_t size, const DctTables& tables) {
  if (size == 1) return;
  const std::uint32_t half = size / 2;
  const double* factor = tables.factors[Log2(size)];
  if (size == 2) {
    const double t = x[1] * factor[0];  // cos(pi/4) = 1 / (2 cos(pi/4))
    const double a = x[0];
    x[0] = a + t;
    x[1] = a - t;
    return;
  }
  if (size == 4) {
    // The general case written out: the same operations without the calls.
    const double c2 = tables.factors[1][0];
    const double e0 = x[0] + x[2] * c2;
    const double e1 = x[0] - x[2] * c2;
    const double z1 = x[3] + x[1];
    const double o0 = x[1] + z1 * c2;
    const double o1 = x[1] - z1 * c2;
    const double t0 = o0 * factor[0];
    const double t1 = o1 * factor[1];
    x[0] = e0 + t0;
    x[3] = e0 - t0;
    x[1] = e1 + t1;
    x[2] = e1 - t1;
    return;
  }
  double* even = work;
  double* odd = work + half;
  for (std::uint32_t k = 0; k < half; ++k) {
    even[k] = x[2 * k];
    odd[k] = x[2 * k + 1];
  }
  // Runs from the top down so each odd[k - 1] is still the raw input when it is read. odd[0] stays
  // X[1] because X[-1] is taken as 0.
  for (std::uint32_t k = half - 1; k > 0; --k) odd[k] = odd[k] + odd[k - 1];
  ScalarRecursive(even, x, half, tables);
  ScalarRecursive(odd, x, half, tables);
  for (std::uint32_t k = 0; k < half; ++k) {
    const double t = odd[k] * factor[k];
    x[k] = even[k] + t;
    x[size - 1 - k] = even[k] - t;
  }
}

#ifdef ESL_X86_VECTORS

// Each step handles four k. For k = 0 and size 8, e - t for k = 0..3 lands in x[7], x[6], x[5],
// x[4], hence the lane reversal and the store at x + size - 4 - k.
__attribute__((target("avx"))) void ButterflyAvx(double* x, const double* even, const double* odd,
                                                 const double* factor, std::uint32_t size) {
  const std::uint32_t half = size / 2;
  for (std::uint32_t k = 0; k < half; k += 4) {
    const __m256d t = _mm256_mul_pd(_mm256_loadu_pd(odd + k), _mm256_loadu_pd(factor + k));
    const __m256d e = _mm256_loadu_pd(even + k);
    _mm256_storeu_pd(x + k, _mm256_add_pd(e, t));
    __m256d difference = _mm256_sub_pd(e, t);
    // Reverse the four lanes for the mirrored store.
    difference = _mm256_permute2f128_pd(difference, difference, 1);
    difference = _mm256_permute_pd(difference, 0x5);
    _mm256_storeu_pd(x + size - 4 - k, difference);
  }
}

// Handles pairs of k. Here half is at least 4 and a power of two, so the pairs cover it exactly.
void ButterflySse(double* x, const double* even, const double* odd, const double* factor,
                  std::uint32_t size) {
  const std::uint32_t half = size / 2;
  for (std::uint32_t k = 0; k < half; k += 2) {
    const __m128d t = _mm_mul_pd(_mm_loadu_pd(odd + k), _mm_loadu_pd(factor + k));
    const __m128d e = _mm_loadu_pd(even + k);
    _mm_storeu_pd(x + k, _mm_add_pd(e, t));
    const __m128d difference = _mm_sub_pd(e, t);
    _mm_storeu_pd(x + size - 2 - k, _mm_shuffle_pd(difference, difference, 1));
  }
}

// The processor check runs once per process; later calls reuse the cached answer.
bool HasAvx() {
  static const bool avx = __builtin_cpu_supports("avx");
  return avx;
}

// Sizes 2 and 4 go to the scalar code, so both paths share those base cases exactly.
void VectorRecursive(double* x, double* work, std::uint32_t size, const DctTables& tables,
                     bool avx) {
  if (size < 8) {
    ScalarRecursive(x, work, size, tables);
    return;
  }
  const std::uint32_t half = size / 2;
  double* even = work;
  double* odd = work + half;
  // One load per input pair sends the even-indexed value to `even` and the odd-indexed one to
  // `odd`.
  for (std::uint32_t k = 0; k < half; ++k) {
    const __m128d pair = _mm_loadu_pd(x + 2 * k);
    _mm_storel_pd(even + k, pair);
    _mm_storeh_pd(odd + k, pair);
  }
  // Z[k] = odd[k] + odd[k - 1], from the top down so that each sum reads unchanged inputs.
  std::uint32_t k = half;
  // Both loads of a pair happen before its store, so odd[k + 1] adds the unchanged odd[k]. For
  // half = 4, k = 2 updates odd[2] and odd[3], and the tail loop then does odd[1].
  while (k >= 3) {
    k -= 2;
    _mm_storeu_pd(odd + k, _mm_add_pd(_mm_loadu_pd(odd + k), _mm_loadu_pd(odd + k - 1)));
  }
  for (; k > 1;) {
    --k;
    odd[k] = odd[k] + odd[k - 1];
  }
  VectorRecursive(even, x, half, tables, avx);
  VectorRecursive(odd, x, half, tables, avx);
  const double* factor = tables.factors[Log2(size)];
  // The AVX butterfly needs four k per step, which sizes of 8 and up always give.
  if (avx && half >= 4) {
    ButterflyAvx(x, even, odd, factor, size);
  } else {
    ButterflySse(x, even, odd, factor, size);
  }
}

#endif

// Widens to double so that the whole transform runs in double precision. Store rounds each result
// to float once.
void Load(const float* data, double* x, std::uint32_t size) {
  for (std::uint32_t i = 0; i < size; ++i) x[i] = data[i];
}

void Store(const double* x, float* data, std::uint32_t size) {
  for (std::uint32_t i = 0; i < size; ++i) data[i] = static_cast<float>(x[i]);
}

}  // namespace

// The first N doubles of `work` carry the values being transformed, and the second N serve as the
// recursion's scratch, hence 2N in all.
void InverseDctScalar(float* data, double* work, std::uint32_t size) {
  Load(data, work, size);
  ScalarRecursive(work, work + size, size, Tables());
  Store(work, data, size);
}

void InverseDctVector(float* data, double* work, std::uint32_t size) {
  Load(data, work, size);
#ifdef ESL_X86_VECTORS
  VectorRecursive(work, work + size, size, Tables(), HasAvx());
#else
  ScalarRecursive(work, work + size, size, Tables());
#endif
  Store(work, data, size);
}

void InverseDCT(float* data, double* work, std::uint32_t size) {
  // The choice follows the library's enabled SSE flag; AVX is checked separately inside the vector
  // path.
  if (glsGetEnabledProcessorType() & ProcessorSSE) {
    InverseDctVector(data, work, size);
  } else {
    InverseDctScalar(data, work, size);
  }
}
