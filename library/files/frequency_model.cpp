// Sections: helpers; updates; the symbol search of the encoders. The increase and the target
// searches are inline, in frequency_model_inline.h.
#include "library/files/frequency_model.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// --- Helpers -----------------------------------------------------------------------------------

namespace {

void ClearChildren(FrequencyModel& model) {
  for (ContextChild& child : model.children) child = ContextChild{0, -1};
}

}  // namespace

// --- Updates -----------------------------------------------------------------------------------

void FrequencyModel::ResetModel() {
  for (std::uint32_t i = 0; i < 256; ++i) {
    frequencies[i] = 1;
    symbols[i] = static_cast<std::int16_t>(i);
  }
  frequencies[256] = 1;
  symbols[256] = kEscapeSymbol;
  count = kModelEntryLimit;
  ClearChildren(*this);
  Recount();
}

void FrequencyModel::ResetToEscape() {
  frequencies[0] = 1;
  symbols[0] = kEscapeSymbol;
  count = 1;
  ClearChildren(*this);
  Recount();
}

void FrequencyModel::Recount() {
  std::uint32_t sum = 0;
  for (std::uint32_t g = 0; g < kModelFullGroups; ++g) {
    const std::uint32_t start = g * kModelGroupSize;
    groupHeads[g] = start < count ? frequencies[start] : 0;
    for (std::uint32_t i = start; i < start + kModelGroupSize && i < count; ++i) {
      sum += frequencies[i];
    }
    groupEnds[g] = static_cast<std::uint16_t>(sum);
  }
  if (count == kModelEntryLimit) sum += frequencies[kModelEntryLimit - 1];
  total = static_cast<std::uint16_t>(sum);
  // Sorted, so the runs start further forward as the frequency grows.
  std::uint32_t start = count;
  for (std::uint32_t f = 1; f <= kModelTrackedRuns; ++f) {
    while (start > 0 && frequencies[start - 1] <= f) --start;
    runStarts[f - 1] = static_cast<std::uint16_t>(start);
  }
}

bool FrequencyModel::AddSymbol(std::int16_t symbol) {
  if (count >= kModelEntryLimit) return false;
  frequencies[count] = 1;
  symbols[count] = symbol;
  if (count < kModelEntryLimit - 1) {
    frequency_model_detail::GainFrom(groupEnds, count / kModelGroupSize);
    if (count % kModelGroupSize == 0) groupHeads[count / kModelGroupSize] = 1;
  }
  ++count;
  ++total;
  return true;
}

void FrequencyModel::Halve() {
  for (std::uint32_t i = 0; i < count; ++i) {
    frequencies[i] = static_cast<std::uint16_t>((frequencies[i] + 1) / 2);
  }
  for (ContextChild& child : children)
    child.counter = static_cast<std::uint16_t>(child.counter >> 1);
  Recount();
}

// --- Searches ----------------------------------------------------------------------------------

std::int32_t FrequencyModel::FindSymbol(std::int16_t symbol, std::uint32_t* cumulative) const {
  // The symbol's place first, eight symbols at a time where SSE2 is there; then its cumulative
  // frequency from the group ends and the entries of its own group.
  std::uint32_t index = count;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi16(symbol);
  for (std::uint32_t start = 0; start < count; start += 8) {
    const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols + start));
    const auto hits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(lanes, wanted)));
    if (hits != 0) {
      index = start + static_cast<std::uint32_t>(std::countr_zero(hits)) / 2;
      break;
    }
  }
#else
  for (std::uint32_t i = 0; i < count; ++i) {
    if (symbols[i] == symbol) {
      index = i;
      break;
    }
  }
#endif
  if (index >= count) return -1;  // absent, or only in a stale lane past the entries
  const std::uint32_t group = index / kModelGroupSize;
  std::uint32_t before = group == 0 ? 0 : groupEnds[group - 1];
  for (std::uint32_t i = group * kModelGroupSize; i < index; ++i) before += frequencies[i];
  *cumulative = before;
  return static_cast<std::int32_t>(index);
}
