// InverseDCT: y[n] = X[0] + sum_{k=1..N-1} X[k] cos(pi (2n + 1) k / (2N)), n = 0..N-1 (a DCT-III
// with weight 1 on X[0] and no further scaling), for N = 2..4096, a power of two, in single
// by a fast recursive split (even inputs and sums of neighbouring odd inputs, two transforms of
// half size, one butterfly). The split divides by cosines near zero, which in single precision
// loses up to 6 LSB of 16-bit output at N = 4096; the transform therefore runs in double
// precision and rounds its results to float once.
//
// Two implementations give bit-identical results: a plain one, and one with vector instructions
// (SSE2, and AVX where the processor has it) chosen at run time when the library's SSE processor
// flag is enabled. Both do the same operations in the same order.
//
// `data` holds the N inputs and receives the N outputs; `work` is scratch of 2N doubles. Both
// must not overlap. Tables are built once, on first use, by whichever thread comes first
// (thread-safe).
#pragma once

#include <cstdint>

inline constexpr std::uint32_t kInverseDctMaxSize = 4096;

void InverseDCT(float* data, double* work, std::uint32_t size);

// The two implementations, for tests and benchmarks.
void InverseDctScalar(float* data, double* work, std::uint32_t size);
// Falls back to the scalar one where the processor lacks SSE.
void InverseDctVector(float* data, double* work, std::uint32_t size);
