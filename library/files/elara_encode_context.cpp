// Sections: construction and sinks; arithmetic coder; byte code; shuffle.
//
// The arithmetic coder is the exact inverse of ELARADecodeContext::DecodeSymbolIndex. The decoder
// keeps `code` = (the next 32 stream bits) - (the encoder's low, at the same alignment), with a
// 16-bit range; a symbol with cumulative frequency c, frequency f and total t moves low up by
// ceil(c * range / t) and sets range = floor(f * range / t), and both sides shift while range
// < 0x8000. The encoder therefore keeps low exactly (carries ripple into bytes already made) and
// ends the stream with low itself, which lies inside the last interval.
#include "library/files/elara_encode_context.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "library/core/heap.h"
#include "library/files/bshf_buffer.h"
#include "library/files/elara_byte_code_internal.h"

namespace {

constexpr std::uint32_t kLongestCopy = 255;  // copy lengths are byte symbols
constexpr std::uint32_t kLargestSelector = 255;

}  // namespace

// For every slot of the byte code's occurrence rings: when its occurrence was made and the byte
// that followed it. A copy by selector s starts at the byte after an occurrence of the last byte,
// so candidates can be screened a ring row at a time instead of by reading the history at every
// recorded position. A follower is what the history holds there only while the occurrence is
// neither the newest byte (no follower yet) nor so old that the 64 KiB history has since
// overwritten its follower; those selectors are checked against the history itself.
struct OccurrenceFollowers {
  std::uint32_t made[256][kOccurrenceSlots];     // 1 + the occurrence's byte index; 0: none
  std::uint8_t follower[256][kOccurrenceSlots];  // the byte after it, once emitted
  std::uint32_t emitted;                         // bytes emitted so far
  std::uint8_t lastValue;
  std::uint8_t lastSlot;

  void Reset() {
    std::memset(made, 0, sizeof made);
    emitted = 0;
    lastValue = 0;
    lastSlot = 0;
  }

  // `value` is emitted into slot `slot` of its ring.
  void Note(std::uint8_t value, std::uint8_t slot) {
    if (emitted > 0) follower[lastValue][lastSlot] = value;
    ++emitted;
    made[value][slot] = emitted;
    lastValue = value;
    lastSlot = slot;
  }

  // Whether slot `slot` of `value`'s ring holds the byte the history now holds after it.
  bool Known(std::uint8_t value, std::uint8_t slot) const {
    const std::uint32_t stamp = made[value][slot];  // index + 1
    return stamp != 0 && stamp < emitted && emitted - stamp <= kHistoryBytes;
  }
};

// --- Construction and sinks --------------------------------------------------------------------

ELARAEncodeContext::ELARAEncodeContext(std::uint32_t blockSize)
    : block_size(std::clamp<std::uint32_t>(blockSize, kShuffleBlockBytes, 1u << 24)) {}

ELARAEncodeContext::~ELARAEncodeContext() {
  (void)eslHeapFree(nullptr, pending);
  ElaraByteCodeState::Destroy(byte_code);
  (void)eslHeapFree(nullptr, followers);
  delete shuffle;
}

std::uint32_t ELARAEncodeContext::WriteNextData(const std::uint8_t* data, std::uint32_t bytes) {
  if (sink_file) return sink_file->Write(data, bytes);
  if (sink_context) return sink_context->Encode(data, bytes).Succeeded() ? bytes : 0;
  return output.Append(reinterpret_cast<const char*>(data), bytes) ? bytes : 0;
}

void ELARAEncodeContext::AttachFile(ESLFileObject* file) {
  sink_file = file;
  sink_context = nullptr;
}

bool ELARAEncodeContext::AttachContext(ELARAEncodeContext* context) {
  sink_file = nullptr;
  sink_context = nullptr;
  // A context that would write, through the chain, into itself would recurse without end.
  for (const ELARAEncodeContext* link = context; link; link = link->sink_context) {
    if (link == this) return false;
  }
  sink_context = context;
  return true;
}

bool ELARAEncodeContext::Deliver(const std::uint8_t* data, std::uint32_t bytes) {
  if (bytes == 0) return true;
  return WriteNextData(data, bytes) == bytes;
}

bool ELARAEncodeContext::FlushPending(bool all) {
  if (pending_length == 0) return true;
  std::uint32_t settled = pending_length;
  if (!all) {
    // A carry stops at the last byte below 0xFF, so that byte and those after it may change.
    while (settled > 0 && pending[settled - 1] == 0xFF) --settled;
    if (settled > 0) --settled;
  }
  if (!Deliver(pending, settled)) return false;
  std::memmove(pending, pending + settled, pending_length - settled);
  pending_length -= settled;
  return true;
}

EslResult ELARAEncodeContext::Encode(const std::uint8_t* data, std::uint32_t count) {
  if (failed || (count > 0 && !data)) return EslGeneralError;
  bool ok = false;
  switch (mode) {
    case Mode::ArchiveCode:
      ok = EncodeArchiveBytes(data, count);
      break;
    case Mode::Shuffle:
      ok = EncodeShuffleBytes(data, count);
      break;
    case Mode::None:
      break;
  }
  if (!ok) failed = true;
  return ok ? EslSuccess : EslGeneralError;
}

EslResult ELARAEncodeContext::Finish() {
  if (failed) return EslGeneralError;
  bool ok = true;
  if (mode == Mode::ArchiveCode) {
    FinishArithmetic();
    ok = !failed;
  } else if (mode == Mode::Shuffle) {
    ok = FinishShuffle();
  }
  ok = ok && FlushPending(true);
  mode = Mode::None;
  if (ok && sink_context) ok = sink_context->Finish().Succeeded();
  if (!ok) failed = true;
  return ok ? EslSuccess : EslGeneralError;
}

// --- Arithmetic coder --------------------------------------------------------------------------

void ELARAEncodeContext::PutCodedByte(std::uint8_t value) {
  if (pending_length == pending_capacity) {
    const std::uint32_t grown = std::max<std::uint32_t>(block_size, pending_capacity * 2);
    auto* larger = static_cast<std::uint8_t*>(eslHeapReallocate(nullptr, pending, grown, 0));
    if (!larger) {
      failed = true;
      return;
    }
    pending = larger;
    pending_capacity = grown;
  }
  pending[pending_length++] = value;
  ++coded_bytes;
  if (pending_length >= block_size && !FlushPending(false)) failed = true;
}

void ELARAEncodeContext::PropagateCarry() {
  for (std::uint32_t i = pending_length; i > 0; --i) {
    if (++pending[i - 1] != 0) return;
  }
  // The interval never leaves the one it started in, so a carry always finds a byte to land in.
  failed = true;
}

void ELARAEncodeContext::EncodeRange(std::uint32_t cumulative, std::uint32_t frequency,
                                     std::uint32_t total) {
  const std::uint32_t lowProduct = cumulative * range;
  const std::uint32_t step = lowProduct / total + (lowProduct % total != 0 ? 1u : 0u);
  range = (frequency * range) / total;
  low += step;
  const std::uint64_t limit = std::uint64_t{1} << (low_extra_bits + 32);
  if (low >= limit) {
    low -= limit;
    PropagateCarry();
  }
  if (range < 0x8000) {
    const auto shift = static_cast<std::uint32_t>(std::countl_zero(range) - 16);
    range <<= shift;
    low <<= shift;
    low_extra_bits += shift;
    while (low_extra_bits >= 8) {
      PutCodedByte(static_cast<std::uint8_t>(low >> (low_extra_bits + 24)));
      low_extra_bits -= 8;
      low &= (std::uint64_t{1} << (low_extra_bits + 32)) - 1;
    }
  }
}

bool ELARAEncodeContext::EncodeSymbol(FrequencyModel& model, std::int16_t symbol) {
  return model.EncodeSymbol(
      symbol, [this](std::uint32_t cumulative, std::uint32_t frequency, std::uint32_t total) {
        EncodeRange(cumulative, frequency, total);
      });
}

void ELARAEncodeContext::FinishArithmetic() {
  // The stream ends with low itself: its extra bits and the 32-bit window, zero-filled to bytes.
  for (std::int32_t bits = static_cast<std::int32_t>(low_extra_bits) + 32; bits > 0; bits -= 8) {
    const std::uint64_t shifted = bits >= 8 ? low >> (bits - 8) : low << (8 - bits);
    PutCodedByte(static_cast<std::uint8_t>(shifted));
  }
  // The decoder loads a word before every symbol whose bits start a new word, even when the
  // symbol needs no further bits: pad to whole words and add one more word. The decoder reads
  // a short last word as zero-padded, so one byte of it is enough.
  while (coded_bytes % 4 != 0) PutCodedByte(0);
  PutCodedByte(0);
}

// --- Byte code ---------------------------------------------------------------------------------

EslResult ELARAEncodeContext::PrepareArchiveCode(const ElaraEncodeOptions& requested) {
  if (!byte_code) {
    byte_code = ElaraByteCodeState::Create();
    if (!byte_code) {
      mode = Mode::None;
      return EslGeneralError;
    }
  }
  if (!followers) {
    followers =
        static_cast<OccurrenceFollowers*>(eslHeapAllocate(nullptr, sizeof(OccurrenceFollowers), 0));
    if (!followers) {
      mode = Mode::None;
      return EslGeneralError;
    }
  }
  byte_code->Reset();
  followers->Reset();
  options = requested;
  options.maxSelector = std::min(options.maxSelector, kLargestSelector);
  options.minCopyLength = std::clamp<std::uint32_t>(options.minCopyLength, 1, kLongestCopy);
  statistics = {};
  low = 0;
  range = 0xFFFF;
  low_extra_bits = 0;
  pending_length = 0;
  coded_bytes = 0;
  failed = false;
  mode = Mode::ArchiveCode;
  return EslSuccess;
}

bool ELARAEncodeContext::EncodeLiteral(std::uint8_t value) {
  ElaraByteCodeState& state = *byte_code;
  std::uint32_t depth = 0;
  FrequencyModel* model = state.FindContext(&depth);
  if (!EncodeSymbol(*model, value)) {
    // Absent from the context: escape to the root (which holds every byte value), and the
    // context learns the value as the decoder's does.
    if (!EncodeSymbol(*model, kEscapeSymbol) || !EncodeSymbol(state.root, value)) return false;
    if (!model->AddSymbol(value)) return false;
    ++statistics.escapedLiterals;
  }
  EmitByte(value);
  state.Grow(*model, depth, value);
  ++statistics.literals;
  return true;
}

std::uint32_t ELARAEncodeContext::MatchLength(std::uint32_t copyPosition, const std::uint8_t* data,
                                              std::uint32_t available) const {
  const ElaraByteCodeState& state = *byte_code;
  // The decoder copies byte by byte, so once the copy reaches the bytes it is producing it reads
  // them again: distance = how far back the copy starts (0 means a full 65536).
  std::uint32_t distance = (state.history_length - copyPosition) & (kHistoryBytes - 1);
  if (distance == 0) distance = kHistoryBytes;
  std::uint32_t length = 0;
  while (length < available) {
    const std::uint8_t source = length < distance
                                    ? state.history[(copyPosition + length) & (kHistoryBytes - 1)]
                                    : data[length - distance];
    if (source != data[length]) break;
    ++length;
  }
  return length;
}

bool ELARAEncodeContext::EncodeCopy(std::uint32_t selector, std::uint32_t length,
                                    const std::uint8_t* data) {
  ElaraByteCodeState& state = *byte_code;
  std::uint32_t depth = 0;
  FrequencyModel* model = state.FindContext(&depth);
  if (model != &state.root && !EncodeSymbol(*model, kEscapeSymbol)) return false;
  if (!EncodeSymbol(state.root, kEscapeSymbol) ||
      !EncodeSymbol(state.copy_selector, static_cast<std::int16_t>(selector)) ||
      !EncodeSymbol(selector != 0 ? state.copy_length_far : state.copy_length_near,
                    static_cast<std::int16_t>(length))) {
    return false;
  }
  // Replay the copy as the decoder does; it must give back the caller's bytes.
  if (selector == 0) {
    const std::uint8_t last = state.LastByte();
    for (std::uint32_t i = 0; i < length; ++i) {
      if (data[i] != last) return false;
      EmitByte(last);
    }
    ++statistics.repeats;
  } else {
    std::uint16_t position = state.CopyStart(selector);
    for (std::uint32_t i = 0; i < length; ++i) {
      const std::uint8_t value = state.history[position];
      position = static_cast<std::uint16_t>(position + 1);
      if (data[i] != value) return false;
      EmitByte(value);
    }
    ++statistics.occurrenceCopies;
  }
  statistics.copiedBytes += length;
  return true;
}

void ELARAEncodeContext::EmitByte(std::uint8_t value) {
  ElaraByteCodeState& state = *byte_code;
  followers->Note(value, state.occurrence_next[value]);
  state.Emit(value);
}

void ELARAEncodeContext::FindOccurrenceCopy(const std::uint8_t* data, std::uint32_t available,
                                            std::uint32_t* bestLength,
                                            std::uint32_t* bestSelector) const {
  const ElaraByteCodeState& state = *byte_code;
  const OccurrenceFollowers& index = *followers;
  const std::uint8_t last = state.LastByte();
  const std::uint16_t* ring = state.occurrence_positions[last];
  const auto newest = static_cast<std::uint8_t>(state.occurrence_next[last]);
  const std::uint8_t head = data[0];
  const std::uint32_t limit = options.maxSelector;
  // Selector s is slot newest - s. Ring slots run from the newest occurrence back, so the
  // selectors whose followers are known form one run from 2 (selector 1 is the last byte
  // itself, whose follower is the byte being coded).
  std::uint32_t known = 1;  // the last selector with a known follower
  for (std::uint32_t from = 2, to = limit; from <= to;) {  // a binary search
    const std::uint32_t middle = (from + to) / 2;
    if (index.Known(last, static_cast<std::uint8_t>(newest - middle))) {
      known = middle;
      from = middle + 1;
    } else {
      to = middle - 1;
    }
  }
  std::uint32_t previousStart = kHistoryBytes;  // no position has this value
  // Tries selector `selector`; true once nothing longer is possible.
  const auto tryCopy = [&](std::uint32_t selector) {
    const auto start =
        static_cast<std::uint16_t>(ring[static_cast<std::uint8_t>(newest - selector)] + 1);
    // Lists start out full of position 0, and runs record neighbours: a start just tried gives
    // the same length again.
    if (state.history[start] != head || start == previousStart) return false;
    previousStart = start;
    const std::uint32_t length = MatchLength(start, data, available);
    if (length > *bestLength) {
      *bestLength = length;
      *bestSelector = selector;
    }
    return *bestLength == available;
  };
  if (limit >= 1 && tryCopy(1)) return;
  if (known >= 2) {
    // The slots whose follower is the head byte; those of selectors 2..known are then tried in
    // selector order, that is slots newest - 2 down to newest - known, wrapping below 0.
    std::uint64_t hits[kOccurrenceSlots / 64] = {};
    const std::uint8_t* row = index.follower[last];
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(head));
    for (std::uint32_t at = 0; at < kOccurrenceSlots; at += 16) {
      const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at));
      const auto equal =
          static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(lanes, wanted)));
      hits[at / 64] |= std::uint64_t{equal} << (at % 64);
    }
#else
    for (std::uint32_t at = 0; at < kOccurrenceSlots; ++at) {
      hits[at / 64] |= std::uint64_t{row[at] == head} << (at % 64);
    }
#endif
    std::uint32_t selector = 2;
    while (selector <= known) {
      // The slots of this stretch run down from `top` to `bottom` without wrapping.
      const auto top = static_cast<std::uint8_t>(newest - selector);
      const std::uint32_t span = std::min<std::uint32_t>(known - selector + 1, top + 1u);
      const std::uint32_t bottom = top + 1u - span;
      for (std::uint32_t word = top / 64 + 1; word-- > bottom / 64;) {
        std::uint64_t bits = hits[word];
        if (word == top / 64) bits &= ~std::uint64_t{0} >> (63 - top % 64);
        if (word == bottom / 64) bits &= ~std::uint64_t{0} << (bottom % 64);
        while (bits != 0) {
          const std::uint32_t slot =
              word * 64 + 63 - static_cast<std::uint32_t>(std::countl_zero(bits));
          bits &= ~(std::uint64_t{1} << (slot % 64));
          if (tryCopy(static_cast<std::uint8_t>(newest - slot))) return;
        }
      }
      selector += span;
    }
  }
  for (std::uint32_t selector = std::max<std::uint32_t>(known + 1, 2); selector <= limit;
       ++selector) {
    if (tryCopy(selector)) return;
  }
}

bool ELARAEncodeContext::EncodeArchiveBytes(const std::uint8_t* data, std::uint32_t count) {
  ElaraByteCodeState& state = *byte_code;
  std::uint32_t done = 0;
  while (done < count && !failed) {
    const std::uint8_t* here = data + done;
    const std::uint32_t available = std::min(count - done, kLongestCopy);
    std::uint32_t bestLength = 0;
    std::uint32_t bestSelector = 0;
    if (options.repeats) {
      const std::uint8_t last = state.LastByte();
      while (bestLength < available && here[bestLength] == last) ++bestLength;
    }
    if (available >= options.minCopyLength && bestLength < available) {
      FindOccurrenceCopy(here, available, &bestLength, &bestSelector);
    }
    if (bestLength >= options.minCopyLength) {
      if (!EncodeCopy(bestSelector, bestLength, here)) return false;
      done += bestLength;
    } else {
      if (!EncodeLiteral(*here)) return false;
      ++done;
    }
  }
  return !failed;
}

// --- Shuffle -----------------------------------------------------------------------------------

EslResult ELARAEncodeContext::PrepareShuffle(const char* password) {
  if (!shuffle) {
    shuffle = new EVIBshfBuffer;
    if (!shuffle) {
      mode = Mode::None;
      return EslGeneralError;
    }
  }
  if (shuffle->PrepareKey(password).Failed()) {
    mode = Mode::None;
    return EslGeneralError;
  }
  shuffle_fill = 0;
  pending_length = 0;
  coded_bytes = 0;
  failed = false;
  mode = Mode::Shuffle;
  return EslSuccess;
}

bool ELARAEncodeContext::EncodeShuffleBytes(const std::uint8_t* data, std::uint32_t count) {
  std::uint8_t shuffled[kShuffleBlockBytes];
  for (std::uint32_t done = 0; done < count;) {
    const std::uint32_t taken = std::min(kShuffleBlockBytes - shuffle_fill, count - done);
    std::memcpy(shuffle_block + shuffle_fill, data + done, taken);
    shuffle_fill += taken;
    done += taken;
    if (shuffle_fill < kShuffleBlockBytes) break;
    shuffle->EncodeBlocks(shuffle_block, shuffled, 1);
    shuffle_fill = 0;
    if (!Deliver(shuffled, kShuffleBlockBytes)) return false;
    coded_bytes += kShuffleBlockBytes;
  }
  return true;
}

bool ELARAEncodeContext::FinishShuffle() {
  if (shuffle_fill == 0) return true;
  // Stored data is whole blocks; the plain length is kept elsewhere.
  std::memset(shuffle_block + shuffle_fill, 0, kShuffleBlockBytes - shuffle_fill);
  std::uint8_t shuffled[kShuffleBlockBytes];
  shuffle->EncodeBlocks(shuffle_block, shuffled, 1);
  shuffle_fill = 0;
  coded_bytes += kShuffleBlockBytes;
  return Deliver(shuffled, kShuffleBlockBytes);
}
