#include "library/files/frequency_model.h"

#include <cstring>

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
