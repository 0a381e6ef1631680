// The hot operations of FrequencyModel, inline so that the arithmetic codes' loops keep the
// coder in registers around them: the increase and the target searches (SSE2 on x86-64, else
// portable loops). Included at the end of frequency_model.h; not for direct use.
#pragma once

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace frequency_model_detail {

#if defined(__SSE2__)

// Inclusive prefix sums of the eight 16-bit lanes.
inline __m128i PrefixSums(__m128i v) {
  v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
  v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
  return _mm_add_epi16(v, _mm_slli_si128(v, 8));
}

// Lane 7 in every lane.
inline __m128i LastLane(__m128i v) { return _mm_shuffle_epi32(_mm_shufflehi_epi16(v, 0xFF), 0xFF); }

// Bit 2i (and 2i + 1) set where lane i of (low, high) exceeds `value`.
inline std::uint32_t Above(__m128i low, __m128i high, __m128i value) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi16(low, value))) |
         static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi16(high, value))) << 16;
}

inline __m128i Load(const std::uint16_t* lanes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
}

#endif

// One more in groupEnds[group] and every end after it.
inline void GainFrom(std::uint16_t* groupEnds, std::uint32_t group) {
#if defined(__SSE2__)
  // Lanes numbered from 1 exceed `group` from lane `group` on; the comparison's -1 there, taken
  // away, adds one.
  const __m128i from = _mm_set1_epi16(static_cast<std::int16_t>(group));
  const __m128i lowLanes = _mm_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8);
  const __m128i highLanes = _mm_setr_epi16(9, 10, 11, 12, 13, 14, 15, 16);
  auto* ends = reinterpret_cast<__m128i*>(groupEnds);
  _mm_storeu_si128(ends, _mm_sub_epi16(_mm_loadu_si128(ends), _mm_cmpgt_epi16(lowLanes, from)));
  _mm_storeu_si128(ends + 1,
                   _mm_sub_epi16(_mm_loadu_si128(ends + 1), _mm_cmpgt_epi16(highLanes, from)));
#else
  for (std::uint32_t g = group; g < kModelFullGroups; ++g) ++groupEnds[g];
#endif
}

// Moves symbols[first, index) one place up and puts `symbol` at `first`. Runs passed by an
// increase are short (on random data 87% move fewer than 32 entries, on text 99%), so those move
// in 8-lane windows from the top down, each taking the lanes below it, the top one only up to
// `index`; lanes past the model's entries are written back unchanged. Longer ones use memmove.
inline void RotateIn(std::int16_t* symbols, std::uint32_t first, std::uint32_t index,
                     std::int16_t symbol) {
#if defined(__SSE2__)
  constexpr std::uint32_t kLanes = 8;
  const std::uint32_t moved = index - first;
  const std::uint32_t top = moved / kLanes;  // the window holding `index`
  if (top < 4) {
    // Every window ends at or before entry index + 7 < kModelStoredEntries.
    const __m128i lanes = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i end = _mm_set1_epi16(static_cast<std::int16_t>(moved - top * kLanes + 1));
    const __m128i take = _mm_cmpgt_epi16(end, lanes);
    auto* const bottom = reinterpret_cast<__m128i*>(symbols + first);
    const __m128i kept = _mm_loadu_si128(bottom);
    const __m128i shifted = _mm_insert_epi16(_mm_slli_si128(kept, 2), symbol, 0);
    if (top == 0) {
      _mm_storeu_si128(bottom,
                       _mm_or_si128(_mm_and_si128(take, shifted), _mm_andnot_si128(take, kept)));
      return;
    }
    std::int16_t* window = symbols + first + top * kLanes;
    const __m128i below = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window - 1));
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(window),
                     _mm_or_si128(_mm_and_si128(take, below), _mm_andnot_si128(take, old)));
    for (window -= kLanes; window != symbols + first; window -= kLanes) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(window),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(window - 1)));
    }
    _mm_storeu_si128(bottom, shifted);
    return;
  }
#endif
  std::memmove(symbols + first + 1, symbols + first, (index - first) * sizeof(std::int16_t));
  symbols[first] = symbol;
}

}  // namespace frequency_model_detail

inline void FrequencyModel::IncreaseFrequency(std::uint32_t index) {
  using namespace frequency_model_detail;  // NOLINT(google-build-using-namespace)
  const std::uint16_t frequency = frequencies[index];
  const std::int16_t symbol = symbols[index];
  std::uint32_t first = index;
  if (index > 0 && frequencies[index - 1] == frequency) {
    // Entries are sorted, so those passed (frequency below the new one) are exactly the run of
    // equal frequency ending at `index`; the others keep their order, one place further back.
    // Their frequencies are all the same, so only their symbols move.
    first = RunStart(frequency);
    RotateIn(symbols, first, index, symbol);
  } else {
    symbols[first] = symbol;
  }
  // The entry leaves the front of its run (at `first`) for the end of the next one up.
  if (frequency <= kModelTrackedRuns) ++runStarts[frequency - 1];
  const auto increased = static_cast<std::uint16_t>(frequency + 1);
  frequencies[first] = increased;
  GainFrom(groupEnds, first / kModelGroupSize);
  // Entry 0 stands for group 0's head; the 257th entry has no group.
  if (first % kModelGroupSize == 0 && first != 0 && first < kModelEntryLimit - 1) {
    groupHeads[first / kModelGroupSize] = increased;
  }
  ++total;
  if (total >= kModelHalvingTotal) Halve();
}

// On x86-64 the searches compare sixteen group ends, then the running sums of one group's entries,
// side by side. Against the fixed loops of the portable search the SIMD sums took 30% fewer
// instructions per literal of random data (698 to 493, callgrind); keeping the group ends as
// running sums, rather than group totals summed at every search, took another 40 per search.
#if defined(__SSE2__)

inline std::int32_t FrequencyModel::FindTarget(std::uint32_t target,
                                               std::uint32_t* cumulative) const {
  using namespace frequency_model_detail;  // NOLINT(google-build-using-namespace)
  if (target >= total) return -1;
  // Frequent symbols sit in front: most searches of skewed models end here.
  if (target < frequencies[0]) {
    *cumulative = 0;
    return 0;
  }
  // Group ends only grow, so those at or below the target are the groups passed. Totals stay
  // below 2^15 (halving), so the signed comparison holds.
  const __m128i wanted = _mm_set1_epi16(static_cast<std::int16_t>(target));
  const auto group = static_cast<std::uint32_t>(
      std::countr_zero(Above(Load(groupEnds), Load(groupEnds + 8), wanted)) / 2);
  const std::uint32_t before = group == 0 ? 0 : groupEnds[group - 1];
  const std::uint32_t start = group * kModelGroupSize;
  if (group == kModelGroupSize) {  // the 257th entry, alone in its group
    *cumulative = before;
    return static_cast<std::int32_t>(start);
  }
  // The same over the group's running sums. The first sum above the rest is an entry in use, as
  // the group's entries in use sum to more than the rest; lanes after it may hold stale bytes.
  alignas(16) std::uint16_t sums[kModelGroupSize];
  const __m128i rest = _mm_set1_epi16(static_cast<std::int16_t>(target - before));
  const __m128i low = PrefixSums(Load(frequencies + start));
  const __m128i high = _mm_add_epi16(PrefixSums(Load(frequencies + start + 8)), LastLane(low));
  _mm_store_si128(reinterpret_cast<__m128i*>(sums), low);
  _mm_store_si128(reinterpret_cast<__m128i*>(sums + 8), high);
  const auto passed = static_cast<std::uint32_t>(std::countr_zero(Above(low, high, rest)) / 2);
  *cumulative = before + (passed == 0 ? 0 : sums[passed - 1]);
  return static_cast<std::int32_t>(start + passed);
}

inline std::uint32_t FrequencyModel::RunStart(std::uint16_t frequency) const {
  using namespace frequency_model_detail;  // NOLINT(google-build-using-namespace)
  if (frequency <= kModelTrackedRuns) return runStarts[frequency - 1];
  const __m128i wanted = _mm_set1_epi16(static_cast<std::int16_t>(frequency));
  // Groups whose first entry is above the run end before the run does; sorted, so they come
  // first. The 257th entry is never above: the run ends at or before it.
  const __m128i heads = _mm_insert_epi16(Load(groupHeads), frequencies[0], 0);
  const auto groups =
      static_cast<std::uint32_t>(std::countr_one(Above(heads, Load(groupHeads + 8), wanted)) / 2);
  if (groups == 0) return 0;
  // The run starts in the last of them, after its entries above the run (an entry of the run
  // ends their count before any stale lane past `count`), or just after it.
  const std::uint32_t start = (groups - 1) * kModelGroupSize;
  const std::uint32_t passed =
      Above(Load(frequencies + start), Load(frequencies + start + 8), wanted);
  return start + static_cast<std::uint32_t>(std::countr_one(passed) / 2);
}

#else

inline std::int32_t FrequencyModel::FindTarget(std::uint32_t target,
                                               std::uint32_t* cumulative) const {
  if (target >= total) return -1;
  // Frequent symbols sit in front: most searches of skewed models end here.
  if (target < frequencies[0]) {
    *cumulative = 0;
    return 0;
  }
  // Count the groups, then the entries of the group, that end at or before the target. Fixed
  // loops without early exits: in flat models the exit point is unpredictable.
  std::uint32_t group = 0;
  for (std::uint32_t g = 0; g < kModelFullGroups; ++g) group += groupEnds[g] <= target;
  std::uint32_t before = group == 0 ? 0 : groupEnds[group - 1];
  const std::uint32_t start = group * kModelGroupSize;
  const std::uint32_t end = start + kModelGroupSize < count ? start + kModelGroupSize : count;
  std::uint32_t index = start;
  std::uint32_t running = before;
  for (std::uint32_t i = start; i < end; ++i) {
    running += frequencies[i];
    const std::uint32_t passed = running <= target ? 1u : 0u;
    index += passed;
    before += passed * frequencies[i];
  }
  *cumulative = before;
  return static_cast<std::int32_t>(index);
}

inline std::uint32_t FrequencyModel::RunStart(std::uint16_t frequency) const {
  if (frequency <= kModelTrackedRuns) return runStarts[frequency - 1];
  std::uint32_t groups = frequencies[0] > frequency ? 1 : 0;
  for (std::uint32_t g = 1; g < kModelFullGroups; ++g) groups += groupHeads[g] > frequency;
  if (groups == 0) return 0;
  const std::uint32_t start = (groups - 1) * kModelGroupSize;
  const std::uint32_t end = start + kModelGroupSize < count ? start + kModelGroupSize : count;
  std::uint32_t passed = 0;
  for (std::uint32_t i = start; i < end; ++i) passed += frequencies[i] > frequency;
  return start + passed;
}

#endif
