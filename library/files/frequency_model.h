// FrequencyModel: the adaptive frequency table of the arithmetic codes (the ELARA byte code and
// the sound codecs' word code). Entries are kept in non-increasing order of frequency so that a
// linear search ends early on frequent symbols; symbol kEscapeSymbol (-1) is the escape.
//
// Invariants kept by every operation: 1 <= count <= kModelEntryLimit, every frequency >= 1,
// total == the sum of the frequencies of the first `count` entries, entries sorted by
// non-increasing frequency, groupEnds[g] == the sum of the entries before 16g + 16 that are in
// use (so total from the last group in use on), groupHeads[g] == the frequency of entry 16g
// when it is in use, else 0, for g >= 1, runStarts[f - 1] == the index of the first entry whose
// frequency is at most f (count when none is).
//
// Layout: total, count, the group ends and the run starts fill the first 64 bytes, so that a
// model placed on a cache-line boundary has the frequencies of every two groups on one line.
//
// A plain value type; not thread-safe. Models are used in place inside the codes' tables.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::int16_t kEscapeSymbol = -1;
inline constexpr std::uint32_t kModelEntryLimit = 257;  // 256 byte values and the escape
inline constexpr std::uint32_t kModelChildSlots = 128;
// A model is halved as soon as its total reaches this after an increase.
inline constexpr std::uint32_t kModelHalvingTotal = 8192;
inline constexpr std::uint32_t kModelGroupSize = 16;

// A slot of the context tree below a model: how often it was passed, and the pool index of the
// model for that context (-1 = none yet).
struct ContextChild {
  std::uint16_t counter;
  std::int16_t index;
};

// Groups before the 257th entry, which is alone in its group.
inline constexpr std::uint32_t kModelFullGroups = kModelEntryLimit / kModelGroupSize;
// Frequencies whose run starts a model keeps (they fill its first line).
inline constexpr std::uint32_t kModelTrackedRuns = 14;
inline constexpr std::uint32_t kModelStoredEntries = 264;

struct FrequencyModel {
  std::uint16_t total;
  std::uint16_t count;
  // Running sums to the end of each 16-entry group, so that the search skips whole groups at
  // one comparison each. The 257th entry's group would end at total.
  std::uint16_t groupEnds[kModelFullGroups];
  // Where the runs of the small frequencies 1..kModelTrackedRuns start, kept by every increase,
  // as flat models (random data) spend most increases there.
  std::uint16_t runStarts[kModelTrackedRuns];
  // The entries, as two arrays: a search reads only frequencies, and an increase moves only
  // symbols, since the entries it passes all have the frequency it leaves. Rounded up to whole
  // groups.
  std::uint16_t frequencies[kModelStoredEntries];
  std::int16_t symbols[kModelStoredEntries];  // 0..255, or kEscapeSymbol
  // Frequencies of the first entry of each group (lane 0, entry 0, is read from the entries): an
  // increase finds where its run of equal frequencies starts from these and one group, without
  // a search through the entries.
  std::uint16_t groupHeads[kModelFullGroups];
  ContextChild children[kModelChildSlots];

  // 256 byte values with frequency 1 in order, then the escape with frequency 1; no children.
  void ResetModel();
  // Only the escape, with frequency 1; no children.
  void ResetToEscape();
  // Entry `index` gains 1 and moves in front of the entries of its old frequency (the others keep
  // their order); the model is halved when its total reaches kModelHalvingTotal or more.
  void IncreaseFrequency(std::uint32_t index);
  // Appends `symbol` with frequency 1. False (model unchanged) when the model is full.
  [[nodiscard]] bool AddSymbol(std::int16_t symbol);
  // Every frequency f becomes (f + 1) / 2, every child counter is halved.
  void Halve();
  // Recomputes total, groupEnds, groupHeads and runStarts from the entries.
  void Recount();

  // Index of the entry whose cumulative range holds `target` (< total), found through the group
  // ends; `cumulative` receives the sum of the frequencies before it. -1 when target >= total.
  std::int32_t FindTarget(std::uint32_t target, std::uint32_t* cumulative) const;
  // Index of the first entry whose frequency is at most `frequency` (an entry has it).
  std::uint32_t RunStart(std::uint16_t frequency) const;
  // Index of the entry for `symbol`, or -1; `cumulative` as above.
  std::int32_t FindSymbol(std::int16_t symbol, std::uint32_t* cumulative) const;
  // Hands the range of `symbol` to `encodeRange(cumulative, frequency, total)`, then counts the
  // symbol. False (nothing coded, model unchanged) when the model lacks it.
  template <class EncodeRange>
  [[nodiscard]] bool EncodeSymbol(std::int16_t symbol, EncodeRange&& encodeRange) {
    std::uint32_t cumulative = 0;
    const std::int32_t index = FindSymbol(symbol, &cumulative);
    if (index < 0) return false;
    encodeRange(cumulative, std::uint32_t{frequencies[index]}, std::uint32_t{total});
    IncreaseFrequency(static_cast<std::uint32_t>(index));
    return true;
  }
};

static_assert(sizeof(FrequencyModel) % 64 == 0 && offsetof(FrequencyModel, frequencies) == 64,
              "models on cache-line boundaries keep each group's frequencies on one line");

#include "library/files/frequency_model_inline.h"  // IWYU pragma: export
