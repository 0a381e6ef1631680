// State of the ELARA byte code shared by its decoder and its encoder, which must evolve it
// identically: the context tree (root model and a pool of 2048 models), the 64 KiB history with
// the recorded positions of every byte value (a ring of 256 each), the last four bytes, and the
// copy models.
//
// Contexts: the model for the next byte is found by walking down from the root, taking the most
// recent byte at depth 0, the one before it at depth 1, and so on (at most 4 levels); at depth d
// the byte b selects child slot b >> kContextShift[d]. A table keyed by the slots of the first
// two levels (8 KiB, so that it stays cached) holds where those levels of the walk end, and
// whether the model there has children to walk on to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "library/core/heap.h"
#include "library/files/frequency_model.h"

inline constexpr std::uint32_t kContextDepthLimit = 4;
inline constexpr std::uint32_t kContextShift[kContextDepthLimit] = {1, 3, 4, 5};
inline constexpr std::uint32_t kContextThreshold[kContextDepthLimit] = {1, 8, 16, 32};
inline constexpr std::uint32_t kPoolModelLimit = 2048;
inline constexpr std::uint32_t kHistoryBytes = 65536;
inline constexpr std::uint32_t kOccurrenceSlots = 256;
// A model created in the tree copies its parent's entries of at least this frequency, divided
// by it.
inline constexpr std::uint32_t kInheritShift = 4;
// The table of walk ends: 7 + 5 bits of slots. An entry holds depth << 12 | pool index (depth
// 0: the root), and kWalkDeeper where a model at depth 2 has a child. Tried: three levels in a
// 128 KiB table, which saved loads on deep text contexts but missed the first-level cache on
// every literal: 5 to 10% slower per random literal.
inline constexpr std::uint32_t kWalkLevels = 2;
inline constexpr std::uint32_t kWalkEntries = 1u << 12;
inline constexpr std::uint32_t kWalkDeeper = 1u << 15;
inline constexpr std::uint32_t kWalkDepthShift = 12;
inline constexpr std::uint32_t kWalkIndexMask = (1u << kWalkDepthShift) - 1;
static_assert(kPoolModelLimit <= kWalkIndexMask + 1);

struct ElaraByteCodeState {
  // Context tree. The models come first, so that Create puts each on a cache-line boundary.
  FrequencyModel root;
  FrequencyModel pool[kPoolModelLimit];
  std::uint32_t pool_used;
  std::uint16_t walk_ends[kWalkEntries];

  // Produced bytes. The last four are packed, the newest in the low byte. The ring heads of the
  // positions sit apart from the rings, so that the heads stay cached.
  std::uint32_t recent;
  std::uint16_t history_length;
  std::uint8_t history[kHistoryBytes];
  std::uint8_t occurrence_next[256];  // the slot written next; wraps with the ring
  static_assert(kOccurrenceSlots == 256, "a byte counter wraps with the ring");
  std::uint16_t occurrence_positions[256][kOccurrenceSlots];

  // Copy commands.
  FrequencyModel copy_selector;
  FrequencyModel copy_length_far;
  FrequencyModel copy_length_near;
  std::uint32_t copy_count;
  std::int32_t copy_position;  // -1 = repeat the last byte

  // Where Create's block begins, for Destroy.
  void* allocation;

  // A state on the library heap at a cache-line boundary, not yet Reset; null when memory runs
  // out.
  static ElaraByteCodeState* Create() {
    constexpr std::size_t kLine = 64;
    void* block = eslHeapAllocate(nullptr, sizeof(ElaraByteCodeState) + kLine, 0);
    if (!block) return nullptr;
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    void* aligned = reinterpret_cast<void*>((address + kLine - 1) & ~std::uintptr_t{kLine - 1});
    auto* state = new (aligned) ElaraByteCodeState;
    state->allocation = block;
    return state;
  }

  // Frees a state from Create; null is ignored.
  static void Destroy(ElaraByteCodeState* state) {
    if (state) (void)eslHeapFree(nullptr, state->allocation);
  }

  // Fresh state of the code (the pool models are filled when they are created).
  void Reset() {
    pool_used = 0;
    root.ResetModel();
    std::memset(walk_ends, 0, sizeof walk_ends);
    recent = 0;
    history_length = 0;
    std::memset(history, 0, sizeof history);
    std::memset(occurrence_next, 0, sizeof occurrence_next);
    std::memset(occurrence_positions, 0, sizeof occurrence_positions);
    copy_selector.ResetModel();
    copy_length_far.ResetModel();
    copy_length_near.ResetModel();
    copy_count = 0;
    copy_position = 0;
  }

  // Records byte `value` as produced (the caller writes it to the output).
  void Emit(std::uint8_t value) {
    recent = recent << 8 | value;
    Record(value);
  }

  // Records `value` in the history and its positions, but not in the last four bytes.
  void Record(std::uint8_t value) {
    occurrence_positions[value][occurrence_next[value]++] = history_length;
    history[history_length] = value;
    history_length = static_cast<std::uint16_t>(history_length + 1);
  }

  std::uint8_t LastByte() const { return history[static_cast<std::uint16_t>(history_length - 1)]; }

  // The `back`-th most recent byte (0 = the newest) of the last four.
  std::uint8_t RecentByte(std::uint32_t back) const {
    return static_cast<std::uint8_t>(recent >> (8 * back));
  }

  // Where a copy with selector `selector` (>= 1) starts: the position after the selector-th most
  // recent recorded occurrence of the last byte.
  std::uint16_t CopyStart(std::uint32_t selector) const {
    const std::uint8_t last = LastByte();
    return static_cast<std::uint16_t>(
        occurrence_positions[last][(occurrence_next[last] - selector) & (kOccurrenceSlots - 1)] +
        1);
  }

  // The model for the next byte; `depth` receives its level (0 = the root).
  FrequencyModel* FindContext(std::uint32_t* depth) {
    const std::uint32_t end = walk_ends[WalkKey(RecentByte(0), RecentByte(1))];
    std::uint32_t level = (end >> kWalkDepthShift) & 3;
    FrequencyModel* model = level == 0 ? &root : &pool[end & kWalkIndexMask];
    if (end & kWalkDeeper) {
      while (level < kContextDepthLimit) {
        const std::int16_t index = model->children[RecentByte(level) >> kContextShift[level]].index;
        if (index < 0) break;
        model = &pool[index];
        ++level;
      }
    }
    *depth = level;
    return model;
  }

  // The model the next walk reaches within the table's levels once `value` is produced.
  const FrequencyModel* NextWalkModel(std::uint8_t value) const {
    const std::uint32_t end = walk_ends[WalkKey(value, RecentByte(0))];
    return ((end >> kWalkDepthShift) & 3) == 0 ? &root : &pool[end & kWalkIndexMask];
  }

  // The walk table's key for the newest byte `b0` and the one before it.
  static std::uint32_t WalkKey(std::uint32_t b0, std::uint32_t b1) {
    return (b0 >> kContextShift[0]) << 5 | b1 >> kContextShift[1];
  }

  // Records in the walk table that the walk now reaches model `created` at depth `level` (1 or
  // 2) for the last `level` bytes, whatever the byte before them.
  void RecordWalkEnd(std::uint32_t level, std::uint32_t created) {
    const std::uint32_t first = WalkKey(RecentByte(0), level > 1 ? RecentByte(1) : 0);
    const std::uint32_t span = level == 1 ? 1u << 5 : 1u;
    const auto end = static_cast<std::uint16_t>(level << kWalkDepthShift | created);
    for (std::uint32_t i = 0; i < span; ++i) walk_ends[first + i] = end;
  }

  // After the literal `symbol` was coded in `model` at `depth` and emitted: counts the passage
  // and, once the count reaches the level's threshold, creates at most one model for the context
  // that now ends in `symbol`, seeded from `model`.
  void Grow(FrequencyModel& model, std::uint32_t depth, std::uint8_t symbol) {
    if (pool_used >= kPoolModelLimit || depth >= kContextDepthLimit) return;
    ContextChild& counted = model.children[symbol >> kContextShift[depth]];
    ++counted.counter;
    if (counted.counter < kContextThreshold[depth]) return;
    FrequencyModel* parent = &root;
    for (std::uint32_t level = 0; level <= depth; ++level) {
      ContextChild& slot = parent->children[RecentByte(level) >> kContextShift[level]];
      if (slot.index >= 0) {
        parent = &pool[slot.index];
        continue;
      }
      const std::uint32_t created = pool_used++;
      slot.index = static_cast<std::int16_t>(created);
      SeedModel(pool[created], model);
      if (level < kWalkLevels) {
        RecordWalkEnd(level + 1, created);
      } else if (level == kWalkLevels) {
        walk_ends[WalkKey(RecentByte(0), RecentByte(1))] |= kWalkDeeper;
      }
      return;
    }
  }

  // A new tree model: the non-escape entries of `from` with frequency >= 16, in order, with
  // frequency >> 4, then the escape with frequency 1.
  static void SeedModel(FrequencyModel& target, const FrequencyModel& from) {
    std::uint32_t used = 0;
    for (std::uint32_t i = 0; i < from.count; ++i) {
      const std::int16_t symbol = from.symbols[i];
      if (symbol == kEscapeSymbol || from.frequencies[i] < (1u << kInheritShift)) continue;
      target.frequencies[used] = static_cast<std::uint16_t>(from.frequencies[i] >> kInheritShift);
      target.symbols[used++] = symbol;
    }
    target.frequencies[used] = 1;
    target.symbols[used++] = kEscapeSymbol;
    target.count = static_cast<std::uint16_t>(used);
    for (ContextChild& child : target.children) child = ContextChild{0, -1};
    target.Recount();
  }
};
