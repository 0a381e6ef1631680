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
  // Entries are sorted, so those passed (frequency below the new one) are exactly the run of
  // equal frequency ending at `index`: find its start by binary search.
  std::uint32_t first = 0;
  std::uint32_t last = index;
  while (first < last) {
    const std::uint32_t middle = (first + last) / 2;
    if (entries[middle].frequency > frequency) {
      first = middle + 1;
    } else {
      last = middle;
    }
  }
  if (first != index) {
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
  for (ContextChild& child : children) child.counter = static_cast<std::uint16_t>(child.counter >> 1);
  Recount();
}

std::int32_t FrequencyModel::FindTarget(std::uint32_t target, std::uint32_t* cumulative) const {
  if (target >= total) return -1;
  std::uint32_t before = 0;
  std::uint32_t group = 0;
  while (target >= groupTotals[group]) {
    target -= groupTotals[group];
    before += groupTotals[group];
    ++group;
  }
  std::uint32_t index = group * kModelGroupSize;
  while (target >= entries[index].frequency) {
    target -= entries[index].frequency;
    before += entries[index].frequency;
    ++index;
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
