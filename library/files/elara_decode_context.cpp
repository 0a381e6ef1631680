// Sections: construction and sources; bit input; arithmetic decoding; the ELARA byte code; the
// bit shuffle.
#include "library/files/elara_decode_context.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "library/core/heap.h"
#include "library/core/system_texts.h"
#include "library/files/bshf_buffer.h"
#include "library/files/elara_byte_code_internal.h"
#include "library/files/model_total_divider.h"
#include "platform/debug_trace.h"

namespace {

// Largest input size that still rounds up to a multiple of 4 in 32 bits.
constexpr std::uint32_t kLargestInputSize = 0xFFFFFFFCu;

// A hint to load the line holding `address`; nothing where the compiler offers no hint.
inline void Prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

// Fetches the lines of `model` that the next search starts with. Issued as soon as the literal is
// known, ahead of the updates whose mispredicted branches would otherwise delay the next walk:
// waiting for a model's first line was the largest single cost on random data. Tried: fetching
// eleven lines of entries as well, 2 to 3% faster on random data and nothing on text; not kept.
inline void PrefetchModel(const FrequencyModel* model) {
  Prefetch(model);
  Prefetch(model->frequencies);
}

}  // namespace

// --- Construction and sources ------------------------------------------------------------------

ELARADecodeContext::ELARADecodeContext(std::uint32_t inputSize) {
  const std::uint32_t rounded = (std::min(inputSize, kLargestInputSize) + 3u) & ~3u;
  // The buffer has the rounded size because that is what ReadNextData is asked to fill.
  input = static_cast<std::uint8_t*>(eslHeapAllocate(nullptr, rounded, 0));
  input_capacity = input ? rounded : 0;
  input_next = input;
}

ELARADecodeContext::~ELARADecodeContext() {
  (void)eslHeapFree(nullptr, input);
  ElaraByteCodeState::Destroy(byte_code);
  (void)eslHeapFree(nullptr, huffman_code);
  (void)eslHeapFree(nullptr, word_code);
  delete shuffle;
}

std::uint32_t ELARADecodeContext::ReadNextData(std::uint8_t* buffer, std::uint32_t bytes) {
  if (source_file) return source_file->Read(buffer, bytes);
  if (source_context) return source_context->Decode(buffer, bytes);
  platform::DebugTrace(esl::texts::kReadNextDataNotOverridden);
  return 0;
}

void ELARADecodeContext::AttachFile(ESLFileObject* file) {
  source_file = file;
  source_context = nullptr;
}

bool ELARADecodeContext::AttachContext(ELARADecodeContext* context) {
  source_file = nullptr;
  source_context = nullptr;
  // A context that would read, through the chain, from itself would recurse without end.
  for (const ELARADecodeContext* link = context; link; link = link->source_context) {
    if (link == this) return false;
  }
  source_context = context;
  return true;
}

std::uint32_t ELARADecodeContext::Decode(std::uint8_t* buffer, std::uint32_t count) {
  if (!decoder || !buffer) return 0;
  return (this->*decoder)(buffer, count);
}

// --- Bit input ---------------------------------------------------------------------------------

void ELARADecodeContext::ResetBitBuffer() {
  bits_left = 0;
  input_left = 0;
}

bool ELARADecodeContext::FillInput() {
  if (input_left > 0) return true;
  if (input_capacity == 0) return false;
  std::uint32_t delivered = ReadNextData(input, input_capacity);
  if (delivered == 0) return false;
  delivered = std::min(delivered, input_capacity);
  input_left = delivered;
  input_next = input;
  return true;
}

bool ELARADecodeContext::LoadWord() {
  // Blocks are padded to whole words when they arrive, so a word is either whole or absent.
  if (input_left >= 4) {
    bit_word = (std::uint32_t{input_next[0]} << 24) | (std::uint32_t{input_next[1]} << 16) |
               (std::uint32_t{input_next[2]} << 8) | input_next[3];
    input_next += 4;
    input_left -= 4;
    bits_left = 32;
    return true;
  }
  if (input_left == 0) {
    if (!FillInput()) return false;
    // A short block reads as if padded with zero bytes to a whole word.
    const std::uint32_t padded = (input_left + 3u) & ~3u;
    std::memset(input + input_left, 0, padded - input_left);
    input_left = padded;
  }
  std::uint8_t bytes[4] = {};
  const std::uint32_t taken = std::min<std::uint32_t>(4, input_left);
  std::memcpy(bytes, input_next, taken);
  input_next += taken;
  input_left -= taken;
  bit_word = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
             (std::uint32_t{bytes[2]} << 8) | bytes[3];
  bits_left = 32;
  return true;
}

bool ELARADecodeContext::TakeBits(std::uint32_t n, std::uint32_t* value) {
  std::uint32_t result = 0;
  while (n > 0) {
    if (bits_left == 0 && !LoadWord()) return false;
    const std::uint32_t taken = std::min(n, bits_left);
    if (taken == 32) {
      result = bit_word;
      bit_word = 0;
    } else {
      result = (result << taken) | (bit_word >> (32 - taken));
      bit_word <<= taken;
    }
    bits_left -= taken;
    n -= taken;
  }
  *value = result;
  return true;
}

std::uint32_t ELARADecodeContext::GetBits(std::uint32_t n) {
  std::uint32_t value = 0;
  if (n == 0 || !TakeBits(std::min<std::uint32_t>(n, 32), &value)) return 0;
  return value;
}

// --- Arithmetic decoding -----------------------------------------------------------------------

void ELARADecodeContext::RestartArithmetic() {
  code = GetBits(32);
  range = 0xFFFF;
  underrun = 0;
}

inline bool ELARADecodeContext::NextWord(CoderRegisters& r) {
  if (input_left >= 4) {
    r.word = (std::uint32_t{input_next[0]} << 24) | (std::uint32_t{input_next[1]} << 16) |
             (std::uint32_t{input_next[2]} << 8) | input_next[3];
    input_next += 4;
    input_left -= 4;
    r.left = 32;
    return true;
  }
  if (!LoadWord()) return false;
  r.word = bit_word;
  r.left = bits_left;
  return true;
}

#if defined(__GNUC__) || defined(__clang__)
__attribute__((always_inline))
#endif
inline std::int32_t
ELARADecodeContext::DecodeIndex(CoderRegisters& r, FrequencyModel& model) {
  if (r.left == 0 && !NextWord(r)) return -1;
  if (r.range == 0) return -1;
  const std::uint32_t total = model.total;
  // The two divisions by total after the search, which each symbol waited for, become
  // multiplications. Tried: the division by range the same way, its reciprocal computed as soon
  // as the range is known; no faster.
  const ModelTotalDivider divider(total);
  // The product keeps its low 32 bits; a well-formed stream never needs more.
  const std::uint32_t product = r.code * total;
  // The front entry (the most frequent symbol, or an escape that keeps coming) needs no division:
  // product / range < f exactly when product < f * range, which stays below 2^29 as range never
  // exceeds 0xFFFF and f never exceeds total.
  std::uint32_t frequency = model.frequencies[0];
  std::uint32_t cumulative = 0;
  std::int32_t index = 0;
  if (product >= frequency * r.range) {
    index = model.FindTarget(product / r.range, &cumulative);
    if (index < 0) return -1;
    frequency = model.frequencies[index];
  }
  const std::uint32_t newRange = divider.Floor(frequency * r.range);
  const std::uint32_t low = divider.Ceiling(cumulative * r.range);
  if (newRange == 0) return -1;
  r.code -= low;
  r.range = newRange;
  if (r.range < 0x8000) {
    const auto shift = static_cast<std::uint32_t>(std::countl_zero(r.range) - 16);  // 1..15
    std::uint32_t bits = 0;
    if (r.left >= shift) {
      bits = r.word >> (32 - shift);
      r.word <<= shift;
      r.left -= shift;
    } else {
      // The rest of this word, then the head of the next.
      bits = r.left == 0 ? 0 : r.word >> (32 - r.left);
      const std::uint32_t needed = shift - r.left;
      r.left = 0;
      if (!NextWord(r)) {
        underrun += 32;
        return -1;
      }
      bits = (bits << needed) | (r.word >> (32 - needed));
      r.word <<= needed;
      r.left -= needed;
    }
    r.code = (r.code << shift) | bits;
    r.range <<= shift;
  }
  return index;
}

std::int32_t ELARADecodeContext::DecodeSymbolIndex(FrequencyModel& model) {
  CoderRegisters r = SaveCoder();
  const std::int32_t index = DecodeIndex(r, model);
  RestoreCoder(r);
  return index;
}

std::int32_t ELARADecodeContext::DecodeSymbol(FrequencyModel& model) {
  const std::int32_t index = DecodeSymbolIndex(model);
  if (index < 0) return -1;
  const std::int16_t symbol = model.symbols[index];
  model.IncreaseFrequency(static_cast<std::uint32_t>(index));
  return symbol;
}

// --- ELARA byte code ---------------------------------------------------------------------------

EslResult ELARADecodeContext::PrepareArchiveCode() {
  if (!byte_code) {
    byte_code = ElaraByteCodeState::Create();
    if (!byte_code) {
      decoder = nullptr;
      return EslGeneralError;
    }
  }
  byte_code->Reset();
  RestartArithmetic();
  decoder = &ELARADecodeContext::DecodeArchiveBytes;
  return EslSuccess;
}

// One loop for history, lists and output. Tried on a 1.2 MB picture: updating the occurrence lists
// a run of equal bytes at a time (8 against 5 ns a byte), and copying a block first, then
// updating the lists (6.4 against 5): both slower.
std::uint32_t ELARADecodeContext::CopyBytes(std::uint8_t* buffer, std::uint32_t count) {
  ElaraByteCodeState& state = *byte_code;
  // Stop at the request's end; the rest of the copy waits for the next call.
  const std::uint32_t n = std::min(state.copy_count, count);
  // Locals, as stores through byte pointers would make the compiler reload the members.
  std::uint16_t length = state.history_length;
  if (state.copy_position < 0) {
    const std::uint8_t last = state.LastByte();
    std::uint8_t next = state.occurrence_next[last];
    for (std::uint32_t i = 0; i < n; ++i) {
      state.occurrence_positions[last][next++] = length;
      state.history[length] = last;
      length = static_cast<std::uint16_t>(length + 1);
    }
    state.occurrence_next[last] = next;
    std::memset(buffer, last, n);
  } else {
    auto position = static_cast<std::uint16_t>(state.copy_position);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint8_t value = state.history[position];
      position = static_cast<std::uint16_t>(position + 1);
      state.occurrence_positions[value][state.occurrence_next[value]++] = length;
      state.history[length] = value;
      length = static_cast<std::uint16_t>(length + 1);
      buffer[i] = value;
    }
    state.copy_position = position;
  }
  state.history_length = length;
  // Only the last four bytes stay in the packed word, the newest in the low byte.
  if (n >= 4) {
    const std::uint8_t* tail = buffer + n - 4;
    state.recent = std::uint32_t{tail[0]} << 24 | std::uint32_t{tail[1]} << 16 |
                   std::uint32_t{tail[2]} << 8 | tail[3];
  } else {
    for (std::uint32_t i = 0; i < n; ++i) state.recent = state.recent << 8 | buffer[i];
  }
  state.copy_count -= n;
  return n;
}

std::uint32_t ELARADecodeContext::DecodeArchiveBytes(std::uint8_t* buffer, std::uint32_t count) {
  if (!byte_code) return 0;
  ElaraByteCodeState& state = *byte_code;
  CoderRegisters r = SaveCoder();
  std::uint32_t produced = 0;
  while (produced < count) {
    if (state.copy_count > 0) {
      produced += CopyBytes(buffer + produced, count - produced);
      continue;
    }

    std::uint32_t depth = 0;
    FrequencyModel* model = state.FindContext(&depth);
    const std::int32_t index = DecodeIndex(r, *model);
    if (index < 0) break;
    std::int16_t symbol = model->symbols[index];
    if (symbol != kEscapeSymbol) {
      PrefetchModel(state.NextWalkModel(static_cast<std::uint8_t>(symbol)));
    }
    model->IncreaseFrequency(static_cast<std::uint32_t>(index));
    if (symbol == kEscapeSymbol && model != &state.root) {
      const std::int32_t rootIndex = DecodeIndex(r, state.root);
      if (rootIndex < 0) break;
      symbol = state.root.symbols[rootIndex];
      if (symbol != kEscapeSymbol) {
        PrefetchModel(state.NextWalkModel(static_cast<std::uint8_t>(symbol)));
      }
      state.root.IncreaseFrequency(static_cast<std::uint32_t>(rootIndex));
      // A model holds each byte value once; a stream asking for a 258th entry is malformed.
      if (symbol != kEscapeSymbol && !model->AddSymbol(symbol)) break;
    }
    if (symbol != kEscapeSymbol) {
      const auto value = static_cast<std::uint8_t>(symbol);
      state.Emit(value);
      buffer[produced++] = value;
      state.Grow(*model, depth, value);
      continue;
    }

    // Escape at the root: a copy command.
    const std::int32_t selectorIndex = DecodeIndex(r, state.copy_selector);
    if (selectorIndex < 0) break;
    const std::int32_t selector = state.copy_selector.symbols[selectorIndex];
    state.copy_selector.IncreaseFrequency(static_cast<std::uint32_t>(selectorIndex));
    if (selector < 0) break;
    FrequencyModel& lengths = selector != 0 ? state.copy_length_far : state.copy_length_near;
    const std::int32_t lengthIndex = DecodeIndex(r, lengths);
    if (lengthIndex < 0) break;
    const std::int32_t length = lengths.symbols[lengthIndex];
    lengths.IncreaseFrequency(static_cast<std::uint32_t>(lengthIndex));
    if (length < 0) break;
    state.copy_count = static_cast<std::uint32_t>(length);
    state.copy_position =
        selector == 0 ? -1 : state.CopyStart(static_cast<std::uint32_t>(selector));
  }
  RestoreCoder(r);
  return produced;
}

// --- Bit shuffle -------------------------------------------------------------------------------

EslResult ELARADecodeContext::PrepareShuffle(const char* password) {
  if (!shuffle) {
    shuffle = new EVIBshfBuffer;
    if (!shuffle) {
      decoder = nullptr;
      return EslGeneralError;
    }
  }
  if (shuffle->PrepareKey(password).Failed()) {
    decoder = nullptr;
    return EslGeneralError;
  }
  block_cursor = kShuffleBlockBytes;
  decoder = &ELARADecodeContext::DecodeShuffleBytes;
  return EslSuccess;
}

std::uint32_t ELARADecodeContext::DecodeShuffleBytes(std::uint8_t* buffer, std::uint32_t count) {
  if (!shuffle) return 0;
  std::uint32_t produced = 0;
  while (produced < count) {
    if (block_cursor == kShuffleBlockBytes) {
      // Whole blocks go straight from the input to the caller.
      const std::uint32_t wholeBlocks = std::min(count - produced, input_left) / kShuffleBlockBytes;
      if (wholeBlocks > 0) {
        shuffle->DecodeBlocks(input_next, buffer + produced, wholeBlocks);
        input_next += wholeBlocks * kShuffleBlockBytes;
        input_left -= wholeBlocks * kShuffleBlockBytes;
        produced += wholeBlocks * kShuffleBlockBytes;
        continue;
      }
      for (std::uint32_t filled = 0; filled < kShuffleBlockBytes;) {
        if (input_left == 0 && !FillInput()) return produced;
        const std::uint32_t taken = std::min(kShuffleBlockBytes - filled, input_left);
        std::memcpy(shuffle->input_block + filled, input_next, taken);
        input_next += taken;
        input_left -= taken;
        filled += taken;
      }
      shuffle->DecodeBlock();
      block_cursor = 0;
    }
    const std::uint32_t taken = std::min(kShuffleBlockBytes - block_cursor, count - produced);
    std::memcpy(buffer + produced, shuffle->output_block + block_cursor, taken);
    block_cursor += taken;
    produced += taken;
  }
  return produced;
}
