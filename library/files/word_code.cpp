// The 16-bit word code of ELARADecodeContext: signed values coded with the arithmetic coder over
// 257 phase models (chosen by the previous symbol; 256 after an escape), a high-byte and a
// low-byte model for escaped values, and a model of zero-run lengths.
#include <algorithm>
#include <new>

#include "library/core/heap.h"
#include "library/files/elara_decode_context.h"

namespace {
// One model for each previous byte symbol 0 to 255, plus the model used after an escape.
constexpr std::uint32_t kPhaseModels = 257;
constexpr std::uint32_t kAfterEscape = 256;
// Returned when DecodeSymbolIndex reports a negative index; DecodeWords stops there.
constexpr std::int32_t kFailed = -2;
}  // namespace

struct WordCodeState {
  FrequencyModel phase[kPhaseModels];
  FrequencyModel high;
  FrequencyModel low;
  FrequencyModel run;
  // Zeros still owed from a decoded run; they carry over into the next DecodeWords call.
  std::uint32_t zero_run;
  std::uint32_t current_phase;
};

EslResult ELARADecodeContext::PrepareWordCode() {
  // The state is allocated once and reused; later calls only reset the models.
  if (!word_code) {
    void* memory = eslHeapAllocate(nullptr, sizeof(WordCodeState), 0);
    if (!memory) return EslGeneralError;
    word_code = new (memory) WordCodeState;
  }
  for (FrequencyModel& model : word_code->phase) model.ResetModel();
  word_code->high.ResetModel();
  word_code->low.ResetModel();
  word_code->run.ResetModel();
  word_code->zero_run = 0;
  word_code->current_phase = 0;
  RestartArithmetic();
  return EslSuccess;
}

// Keeps the models and the phase and drops owed zeros; it fails before PrepareWordCode.
EslResult ELARADecodeContext::RestartWordCode() {
  if (!word_code) return EslGeneralError;
  word_code->zero_run = 0;
  RestartArithmetic();
  return EslSuccess;
}

std::int32_t ELARADecodeContext::DecodeWordSymbol(FrequencyModel& model) {
  const std::int32_t index = DecodeSymbolIndex(model);
  if (index < 0) return kFailed;
  const std::int32_t symbol = model.symbols[index];
  model.IncreaseFrequency(static_cast<std::uint32_t>(index));
  return symbol;
}

std::uint32_t ELARADecodeContext::DecodeWords(std::int16_t* buffer, std::uint32_t count) {
  if (!word_code || !buffer) return 0;
  WordCodeState& state = *word_code;
  std::uint32_t produced = 0;
  while (produced < count) {
    if (state.zero_run > 0) {
      // Example: with 10 zeros owed and 4 values still wanted, 4 zeros are written and 6 remain
      // for the next call.
      const std::uint32_t zeros = std::min(state.zero_run, count - produced);
      std::fill_n(buffer + produced, zeros, std::int16_t{0});
      produced += zeros;
      state.zero_run -= zeros;
      continue;
    }
    const std::int32_t symbol = DecodeWordSymbol(state.phase[state.current_phase]);
    if (symbol == kFailed) break;
    if (symbol == kEscapeSymbol) {
      const std::int32_t high = DecodeWordSymbol(state.high);
      const std::int32_t low = high >= 0 ? DecodeWordSymbol(state.low) : kFailed;
      // An escape inside the byte models has no meaning: the stream is damaged.
      if (high < 0 || low < 0) break;
      // A value is rebuilt from its two bytes: high 0xFE and low 0xD4 give 0xFED4, which is -300
      // as int16.
      buffer[produced++] = static_cast<std::int16_t>((high << 8) | low);
      state.current_phase = kAfterEscape;
      continue;
    }
    // A symbol is a signed byte, so 200 gives -56, while the phase uses the unsigned 200.
    buffer[produced++] = static_cast<std::int8_t>(symbol);
    state.current_phase = static_cast<std::uint32_t>(symbol);
    if (symbol == 0) {
      // A zero is followed by the count of further zeros; a run of 0 means the single zero only.
      const std::int32_t run = DecodeWordSymbol(state.run);
      if (run < 0) break;
      state.zero_run = static_cast<std::uint32_t>(run);
    }
  }
  // After a failure this is less than count; the values already stored stay.
  return produced;
}
