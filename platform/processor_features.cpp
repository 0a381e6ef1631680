#include "platform/processor_features.h"

#include <cfenv>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ESL_X86_64_PROBES 1
#include <cpuid.h>
#include <mmintrin.h>
#include <xmmintrin.h>
#endif

namespace platform {
namespace {

#if ESL_X86_64_PROBES
constexpr unsigned kFeatureMmx = 1u << 23;
constexpr unsigned kFeatureSse = 1u << 25;
constexpr unsigned kSseRoundingMask = 0x6000;

// An all-ones MMX register made by comparing a register with itself; the low 32 bits move out.
bool ProbeMmx() {
  __m64 value = _mm_cvtsi32_si64(0x5A5A5A5A);
  value = _mm_cmpeq_pi8(value, value);
  const unsigned low = static_cast<unsigned>(_mm_cvtsi64_si32(value));
  _mm_empty();
  return low == 0xFFFFFFFFu;
}

// SSE floating-point compare and move, then a zero word inserted into an all-ones MMX register.
bool ProbeSse() {
  __m128 zero = _mm_setzero_ps();
  __m128 equal = _mm_cmpeq_ps(zero, zero);
  equal = _mm_movehl_ps(zero, equal);
  const bool floatWorks = _mm_movemask_ps(equal) == 0x3;
  __m64 ones = _mm_cvtsi32_si64(-1);
  ones = _mm_insert_pi16(ones, 0, 0);
  const unsigned low = static_cast<unsigned>(_mm_cvtsi64_si32(ones));
  _mm_empty();
  return floatWorks && low == 0xFFFF0000u;
}
#endif

}  // namespace

ProcessorFeatures DetectProcessorFeatures() {
  ProcessorFeatures features;
#if ESL_X86_64_PROBES
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Leaf 0 gives the highest leaf; every vendor is treated alike.
  if (__get_cpuid_max(0, nullptr) < 1) return features;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return features;
  if (edx & kFeatureMmx) features.mmx = ProbeMmx();
  if (edx & kFeatureSse) features.sse = ProbeSse();
#endif
  return features;
}

void ResetFloatingPointState(bool sse) {
#if ESL_X86_64_PROBES
  __asm__ volatile("fninit");
  if (sse) _mm_setcsr(_mm_getcsr() & ~kSseRoundingMask);
#else
  (void)sse;
  std::fesetround(FE_TONEAREST);
#endif
}

std::uint32_t RequestTimerResolution(std::uint32_t) { return 0; }

}  // namespace platform
