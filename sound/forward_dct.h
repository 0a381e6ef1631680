// ForwardDCT: the inverse of InverseDCT. For N samples y (N a power of two, 2..4096) it gives X
// with InverseDCT(X) = y: X[0] = (1/N) sum y[n], X[k] = (2/N) sum y[n] cos(pi (2n + 1) k / (2N)).
// Computed in double precision by the transpose of InverseDCT's recursive split. `work` is
// scratch of N doubles. Used by the encoder; any thread may call.
#pragma once

#include <cstdint>

void ForwardDCT(double* data, double* work, std::uint32_t size);
