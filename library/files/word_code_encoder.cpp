// The decoder keeps code = (its 32-bit window of the stream) - low with a 16-bit range; both sides
// shift while range < 0x8000. The encoder keeps low exactly: bits leave it at the top, and a carry
// out of it ripples into the bits already written (never past the coder's first bit, since every
// interval lies inside the first one).
#include "library/files/word_code_encoder.h"

#include <new>

#include "library/core/heap.h"
#include "library/files/frequency_model.h"

void ArithmeticBitEncoder::Start(EBitStreamWriter& out) {
  out_ = &out;
  low_ = 0;
  // 0xFFFF is the widest 16-bit range.
  range_ = 0xFFFF;
}

void ArithmeticBitEncoder::EncodeRange(std::uint32_t cumulative, std::uint32_t frequency,
                                       std::uint32_t total) {
  // Low advances by ceil(cumulative * range / total) and range becomes floor(frequency * range /
  // total). For cumulative 3, frequency 2, total 10 and range 0xFFFF, low gains 19661 and range is
  // 13107.
  const std::uint32_t lowProduct = cumulative * range_;
  low_ += lowProduct / total + (lowProduct % total != 0 ? 1u : 0u);
  range_ = (frequency * range_) / total;
  // A set bit 32 means the addition overflowed the window, and the carry goes into the bits
  // already written.
  if (low_ >> 32) {
    low_ &= 0xFFFFFFFFu;
    out_->AddCarry();
  }
  // Each shift emits the top bit of low; range 13107 takes two shifts, to 52428.
  while (range_ < 0x8000) {
    out_->PutBit(static_cast<std::uint32_t>(low_ >> 31));
    low_ = (low_ << 1) & 0xFFFFFFFFu;
    range_ <<= 1;
  }
}

bool ArithmeticBitEncoder::EncodeSymbol(FrequencyModel& model, std::int16_t symbol) {
  return model.EncodeSymbol(
      symbol, [this](std::uint32_t cumulative, std::uint32_t frequency, std::uint32_t total) {
        EncodeRange(cumulative, frequency, total);
      });
}

void ArithmeticBitEncoder::Finish() {
  if (!out_) return;
  // The 32 trailing zero bits let the decoder fill its 32-bit window past the last code bits;
  // clearing out_ makes a second Finish do nothing.
  out_->PutBits(static_cast<std::uint32_t>(low_), 32);
  out_->PutBits(0, 32);
  out_ = nullptr;
}

struct WordCodeEncoder::Models {
  FrequencyModel phase[257];
  FrequencyModel high;
  FrequencyModel low;
  FrequencyModel run;
};

WordCodeEncoder::~WordCodeEncoder() { (void)eslHeapFree(nullptr, models_); }

// The models are allocated once; each Start resets every model and the phase and starts the coder
// again.
EslResult WordCodeEncoder::Start(EBitStreamWriter& out) {
  if (!models_) {
    void* memory = eslHeapAllocate(nullptr, sizeof(Models), 0);
    if (!memory) return EslGeneralError;
    models_ = new (memory) Models;
  }
  for (FrequencyModel& model : models_->phase) model.ResetModel();
  models_->high.ResetModel();
  models_->low.ResetModel();
  models_->run.ResetModel();
  currentPhase_ = 0;
  started_ = true;
  coder_.Start(out);
  return EslSuccess;
}

// Keeps the models and the phase and only restarts the coder; it fails before Start.
EslResult WordCodeEncoder::Restart(EBitStreamWriter& out) {
  if (!started_) return EslGeneralError;
  coder_.Start(out);
  return EslSuccess;
}

EslResult WordCodeEncoder::Encode(const std::int16_t* values, std::uint32_t count) {
  if (!started_ || (count > 0 && !values)) return EslGeneralError;
  std::uint32_t i = 0;
  while (i < count) {
    const std::int16_t value = values[i++];
    FrequencyModel& phase = models_->phase[currentPhase_];
    // A value outside the signed byte range is sent as the escape, then the high and low bytes of
    // its 16-bit pattern, for example -300 as 0xFE and 0xD4.
    if (value < -128 || value > 127) {
      const auto bits = static_cast<std::uint16_t>(value);
      if (!coder_.EncodeSymbol(phase, kEscapeSymbol) ||
          !coder_.EncodeSymbol(models_->high, static_cast<std::int16_t>(bits >> 8)) ||
          !coder_.EncodeSymbol(models_->low, static_cast<std::int16_t>(bits & 0xFF))) {
        return EslGeneralError;
      }
      currentPhase_ = 256;
      continue;
    }
    // An in-range value is coded as its byte, so -56 becomes 200 and sets the phase to 200, as the
    // decoder's cast expects.
    const auto symbol = static_cast<std::int16_t>(static_cast<std::uint8_t>(value));
    if (!coder_.EncodeSymbol(phase, symbol)) return EslGeneralError;
    currentPhase_ = static_cast<std::uint32_t>(symbol);
    if (value != 0) continue;
    // Following zeros are counted up to 255 within this call only, so a run never spans Encode
    // calls. Example: 0, 0, 0, 5 codes as 0, run 2, then 5.
    std::int16_t run = 0;
    while (i < count && values[i] == 0 && run < 255) {
      ++run;
      ++i;
    }
    if (!coder_.EncodeSymbol(models_->run, run)) return EslGeneralError;
  }
  return EslSuccess;
}
