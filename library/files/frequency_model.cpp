#include "library/files/frequency_model.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

void ClearChildren(FrequencyModel& model) {
  for (ContextChild& child : model.children) child = ContextChild{0, -1};
}

}  // namespace

void FrequencyModel::ResetModel() {
  for (std::uint32_t i = 0; i < 256; ++i) {
    entries[i] = FrequencyEntry{1, static_cast<std::int16_t>(i)};
  }
  entries[256] = FrequencyEntry{1, kEscapeSymbol};
  count = kModelEntryLimit;
  ClearChildren(*this);
  Recount();
}

void FrequencyModel::ResetToEscape() {
  entries[0] = FrequencyEntry{1, kEscapeSymbol};
  count = 1;
  ClearChildren(*this);
  Recount();
}

void FrequencyModel::Recount() {
  std::memset(groupTotals, 0, sizeof groupTotals);
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    sum += entries[i].frequency;
    groupTotals[i / kModelGroupSize] =
        static_cast<std::uint16_t>(groupTotals[i / kModelGroupSize] + entries[i].frequency);
  }
  total = sum;
}

void FrequencyModel::IncreaseFrequency(std::uint32_t index) {
  const FrequencyEntry moved = entries[index];
  const std::uint16_t frequency = moved.frequency;
  std::uint32_t first = index;
  if (index > 0 && entries[index - 1].frequency == frequency) {
    // Entries are sorted, so those passed (frequency below the new one) are exactly the run of
    // equal frequency ending at `index`. Its start is found by a binary search without branches:
    // runs are long in flat models, where a branching search mispredicted half its steps.
    std::uint32_t low = 0;
    std::uint32_t length = index + 1;
    while (length > 1) {
      const std::uint32_t half = length / 2;
      low = entries[low + half - 1].frequency > frequency ? low + half : low;
      length -= half;
    }
    first = low + (entries[low].frequency > frequency ? 1u : 0u);
    std::memmove(&entries[first + 1], &entries[first], (index - first) * sizeof(FrequencyEntry));
  }
  entries[first] = FrequencyEntry{static_cast<std::uint16_t>(frequency + 1), moved.symbol};
  // The run all had the same frequency, so only the group of `first` gains.
  ++groupTotals[first / kModelGroupSize];
  ++total;
  if (total >= kModelHalvingTotal) Halve();
}

bool FrequencyModel::AddSymbol(std::int16_t symbol) {
  if (count >= kModelEntryLimit) return false;
  entries[count] = FrequencyEntry{1, symbol};
  ++groupTotals[count / kModelGroupSize];
  ++count;
  ++total;
  return true;
}

void FrequencyModel::Halve() {
  for (std::uint32_t i = 0; i < count; ++i) {
    entries[i].frequency = static_cast<std::uint16_t>((entries[i].frequency + 1) / 2);
  }
  for (ContextChild& child : children)
    child.counter = static_cast<std::uint16_t>(child.counter >> 1);
  Recount();
}

// The search on x86-64: the running sums of eight groups or entries side by side. Against the
// fixed loops of the portable search it takes 30% fewer instructions per literal of random data
// (698 to 493, callgrind); decoding time did not change beyond the noise of a loaded machine, as
// the divisions and the context walk that each literal waits for dominate.
#if defined(__SSE2__)

namespace {

// Inclusive prefix sums of the eight 16-bit lanes.
inline __m128i PrefixSums(__m128i v) {
  v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
  v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
  return _mm_add_epi16(v, _mm_slli_si128(v, 8));
}

// Lane 7 in every lane.
inline __m128i LastLane(__m128i v) { return _mm_shuffle_epi32(_mm_shufflehi_epi16(v, 0xFF), 0xFF); }

// Bit 2i (and 2i + 1) set where lane i of `sums` exceeds `target`.
inline std::uint32_t Above(__m128i low, __m128i high, __m128i target) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi16(low, target))) |
         static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi16(high, target))) << 16;
}

// The frequencies of eight entries from `entries` (frequency in the low half of each word).
inline __m128i Frequencies(const FrequencyEntry* entries) {
  const __m128i low = _mm_set1_epi32(0xFFFF);
  const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entries)), low);
  const __m128i b =
      _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entries + 4)), low);
  return _mm_packs_epi32(a, b);  // frequencies stay below 32768
}

}  // namespace

std::int32_t FrequencyModel::FindTarget(std::uint32_t target, std::uint32_t* cumulative) const {
  if (target >= total) return -1;
  // Frequent symbols sit in front: most searches of skewed models end here.
  if (target < entries[0].frequency) {
    *cumulative = 0;
    return 0;
  }
  // Running sums of the first 16 groups side by side; those at or below the target count the
  // groups passed: sums only grow, so the first above the target ends them. Totals stay below
  // 2^15 (halving).
  alignas(16) std::uint16_t sums[kModelGroupSize];
  const __m128i wanted = _mm_set1_epi16(static_cast<std::int16_t>(target));
  __m128i low = PrefixSums(_mm_loadu_si128(reinterpret_cast<const __m128i*>(groupTotals)));
  __m128i high = PrefixSums(_mm_loadu_si128(reinterpret_cast<const __m128i*>(groupTotals + 8)));
  high = _mm_add_epi16(high, LastLane(low));
  _mm_store_si128(reinterpret_cast<__m128i*>(sums), low);
  _mm_store_si128(reinterpret_cast<__m128i*>(sums + 8), high);
  const auto group = static_cast<std::uint32_t>(std::countr_zero(Above(low, high, wanted)) / 2);
  const std::uint32_t before = group == 0 ? 0 : sums[group - 1];
  const std::uint32_t start = group * kModelGroupSize;
  if (group == kModelGroupSize) {  // the 257th entry, alone in its group
    *cumulative = before;
    return static_cast<std::int32_t>(start);
  }
  // The same over the group's entries; lanes past `count` hold stale bytes and count as above.
  const std::uint32_t inGroup = count - start < kModelGroupSize ? count - start : kModelGroupSize;
  const __m128i rest = _mm_set1_epi16(static_cast<std::int16_t>(target - before));
  low = PrefixSums(Frequencies(entries + start));
  high = PrefixSums(Frequencies(entries + start + 8));
  high = _mm_add_epi16(high, LastLane(low));
  _mm_store_si128(reinterpret_cast<__m128i*>(sums), low);
  _mm_store_si128(reinterpret_cast<__m128i*>(sums + 8), high);
  const std::uint32_t valid = inGroup == kModelGroupSize ? 0xFFFFFFFFu : (1u << (2 * inGroup)) - 1;
  const auto passed =
      static_cast<std::uint32_t>(std::countr_zero(Above(low, high, rest) | ~valid) / 2);
  *cumulative = before + (passed == 0 ? 0 : sums[passed - 1]);
  return static_cast<std::int32_t>(start + passed);
}

#else

std::int32_t FrequencyModel::FindTarget(std::uint32_t target, std::uint32_t* cumulative) const {
  if (target >= total) return -1;
  // Frequent symbols sit in front: most searches of skewed models end here.
  if (target < entries[0].frequency) {
    *cumulative = 0;
    return 0;
  }
  // Count the groups, then the entries of the group, that end at or before the target. Fixed
  // loops without early exits: in flat models the exit point is unpredictable.
  std::uint32_t running = 0;
  std::uint32_t before = 0;
  std::uint32_t group = 0;
  for (std::uint32_t g = 0; g < kModelGroupCount; ++g) {
    running += groupTotals[g];
    const std::uint32_t passed = running <= target ? 1u : 0u;
    group += passed;
    before += passed * groupTotals[g];
  }
  const std::uint32_t start = group * kModelGroupSize;
  const std::uint32_t end = start + kModelGroupSize < count ? start + kModelGroupSize : count;
  std::uint32_t index = start;
  running = before;
  for (std::uint32_t i = start; i < end; ++i) {
    running += entries[i].frequency;
    const std::uint32_t passed = running <= target ? 1u : 0u;
    index += passed;
    before += passed * entries[i].frequency;
  }
  *cumulative = before;
  return static_cast<std::int32_t>(index);
}

#endif

std::int32_t FrequencyModel::FindSymbol(std::int16_t symbol, std::uint32_t* cumulative) const {
  std::uint32_t before = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (entries[i].symbol == symbol) {
      *cumulative = before;
      return static_cast<std::int32_t>(i);
    }
    before += entries[i].frequency;
  }
  return -1;
}
