// Sections: helpers; updates; searches (SSE2 on x86-64, else portable loops).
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

// The frequencies of eight entries from `entries` (frequency in the low half of each word).
inline __m128i Frequencies(const FrequencyEntry* entries) {
  const __m128i low = _mm_set1_epi32(0xFFFF);
  const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entries)), low);
  const __m128i b =
      _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entries + 4)), low);
  return _mm_packs_epi32(a, b);  // frequencies stay below 32768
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

}  // namespace

// --- Updates -----------------------------------------------------------------------------------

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
  std::uint32_t sum = 0;
  for (std::uint32_t g = 0; g < kModelFullGroups; ++g) {
    const std::uint32_t start = g * kModelGroupSize;
    groupHeads[g] = start < count ? entries[start].frequency : 0;
    for (std::uint32_t i = start; i < start + kModelGroupSize && i < count; ++i) {
      sum += entries[i].frequency;
    }
    groupEnds[g] = static_cast<std::uint16_t>(sum);
  }
  if (count == kModelEntryLimit) sum += entries[kModelEntryLimit - 1].frequency;
  total = sum;
  // Sorted, so the runs start further forward as the frequency grows.
  std::uint32_t start = count;
  for (std::uint32_t f = 1; f <= kModelTrackedRuns; ++f) {
    while (start > 0 && entries[start - 1].frequency <= f) --start;
    runStarts[f - 1] = static_cast<std::uint16_t>(start);
  }
}

void FrequencyModel::IncreaseFrequency(std::uint32_t index) {
  const FrequencyEntry moved = entries[index];
  const std::uint16_t frequency = moved.frequency;
  std::uint32_t first = index;
  if (index > 0 && entries[index - 1].frequency == frequency) {
    // Entries are sorted, so those passed (frequency below the new one) are exactly the run of
    // equal frequency ending at `index`; the others keep their order, one place further back.
    first = RunStart(frequency);
    // Tried for these short runs (a dozen entries on random data): an inline loop of 16-byte
    // moves, 10% slower per literal than the library's memmove; masked 16-entry blends (SSE2)
    // and masked AVX-512 moves, no faster. The time here is the run's lines arriving.
    std::memmove(&entries[first + 1], &entries[first], (index - first) * sizeof(FrequencyEntry));
  }
  // The entry leaves the front of its run (at `first`) for the end of the next one up.
  if (frequency <= kModelTrackedRuns) ++runStarts[frequency - 1];
  const auto increased = static_cast<std::uint16_t>(frequency + 1);
  entries[first] = FrequencyEntry{increased, moved.symbol};
  GainFrom(groupEnds, first / kModelGroupSize);
  // Entry 0 stands for group 0's head; the 257th entry has no group.
  if (first % kModelGroupSize == 0 && first != 0 && first < kModelEntryLimit - 1) {
    groupHeads[first / kModelGroupSize] = increased;
  }
  ++total;
  if (total >= kModelHalvingTotal) Halve();
}

bool FrequencyModel::AddSymbol(std::int16_t symbol) {
  if (count >= kModelEntryLimit) return false;
  entries[count] = FrequencyEntry{1, symbol};
  if (count < kModelEntryLimit - 1) {
    GainFrom(groupEnds, count / kModelGroupSize);
    if (count % kModelGroupSize == 0) groupHeads[count / kModelGroupSize] = 1;
  }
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

// --- Searches ----------------------------------------------------------------------------------

// On x86-64 the searches compare sixteen group ends, then the running sums of one group's entries,
// side by side. Against the fixed loops of the portable search the SIMD sums took 30% fewer
// instructions per literal of random data (698 to 493, callgrind); keeping the group ends as
// running sums, rather than group totals summed at every search, took another 40 per search.
#if defined(__SSE2__)

std::int32_t FrequencyModel::FindTarget(std::uint32_t target, std::uint32_t* cumulative) const {
  if (target >= total) return -1;
  // Frequent symbols sit in front: most searches of skewed models end here.
  if (target < entries[0].frequency) {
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
  const __m128i low = PrefixSums(Frequencies(entries + start));
  const __m128i high = _mm_add_epi16(PrefixSums(Frequencies(entries + start + 8)), LastLane(low));
  _mm_store_si128(reinterpret_cast<__m128i*>(sums), low);
  _mm_store_si128(reinterpret_cast<__m128i*>(sums + 8), high);
  const auto passed = static_cast<std::uint32_t>(std::countr_zero(Above(low, high, rest)) / 2);
  *cumulative = before + (passed == 0 ? 0 : sums[passed - 1]);
  return static_cast<std::int32_t>(start + passed);
}

std::uint32_t FrequencyModel::RunStart(std::uint16_t frequency) const {
  if (frequency <= kModelTrackedRuns) return runStarts[frequency - 1];
  const __m128i wanted = _mm_set1_epi16(static_cast<std::int16_t>(frequency));
  // Groups whose first entry is above the run end before the run does; sorted, so they come
  // first. The 257th entry is never above: the run ends at or before it.
  const __m128i heads = _mm_insert_epi16(Load(groupHeads), entries[0].frequency, 0);
  const auto groups =
      static_cast<std::uint32_t>(std::countr_one(Above(heads, Load(groupHeads + 8), wanted)) / 2);
  if (groups == 0) return 0;
  // The run starts in the last of them, after its entries above the run (an entry of the run
  // ends their count before any stale lane past `count`), or just after it.
  const std::uint32_t start = (groups - 1) * kModelGroupSize;
  const std::uint32_t passed =
      Above(Frequencies(entries + start), Frequencies(entries + start + 8), wanted);
  return start + static_cast<std::uint32_t>(std::countr_one(passed) / 2);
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
  std::uint32_t group = 0;
  for (std::uint32_t g = 0; g < kModelFullGroups; ++g) group += groupEnds[g] <= target;
  std::uint32_t before = group == 0 ? 0 : groupEnds[group - 1];
  const std::uint32_t start = group * kModelGroupSize;
  const std::uint32_t end = start + kModelGroupSize < count ? start + kModelGroupSize : count;
  std::uint32_t index = start;
  std::uint32_t running = before;
  for (std::uint32_t i = start; i < end; ++i) {
    running += entries[i].frequency;
    const std::uint32_t passed = running <= target ? 1u : 0u;
    index += passed;
    before += passed * entries[i].frequency;
  }
  *cumulative = before;
  return static_cast<std::int32_t>(index);
}

std::uint32_t FrequencyModel::RunStart(std::uint16_t frequency) const {
  if (frequency <= kModelTrackedRuns) return runStarts[frequency - 1];
  std::uint32_t groups = entries[0].frequency > frequency ? 1 : 0;
  for (std::uint32_t g = 1; g < kModelFullGroups; ++g) groups += groupHeads[g] > frequency;
  if (groups == 0) return 0;
  const std::uint32_t start = (groups - 1) * kModelGroupSize;
  const std::uint32_t end = start + kModelGroupSize < count ? start + kModelGroupSize : count;
  std::uint32_t passed = 0;
  for (std::uint32_t i = start; i < end; ++i) passed += entries[i].frequency > frequency;
  return start + passed;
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
