// WordCodeEncoder: writes the 16-bit word code that ELARADecodeContext's DecodeWords reads back,
// with an arithmetic coder (ArithmeticBitEncoder) that appends to a bit stream, so that the code
// can follow other bits of the same stream at any bit position.
//
// Start() mirrors PrepareWordCode (fresh models, coder loaded), Restart() mirrors RestartWordCode
// (coder reloaded, models kept). Encode may be called any number of times; Finish() ends the
// coder's bits (its state and 32 zero bits, so the decoder never runs short). A zero run never
// reaches past one Encode call and is cut at 255.
//
// Models come from the library heap. Not thread-safe.
#pragma once

#include <cstdint>

#include "library/core/esl_result.h"
#include "library/files/bit_stream_writer.h"

struct FrequencyModel;

// The inverse of ELARADecodeContext::DecodeSymbolIndex, bit by bit into `out`.
class ArithmeticBitEncoder {
 public:
  // The decoder loads its 32-bit code at the writer's current position.
  void Start(EBitStreamWriter& out);
  // Narrows to [cumulative, cumulative + frequency) of `total`.
  void EncodeRange(std::uint32_t cumulative, std::uint32_t frequency, std::uint32_t total);
  // Codes `symbol` (or kEscapeSymbol) with `model` and updates the model; false when absent.
  [[nodiscard]] bool EncodeSymbol(FrequencyModel& model, std::int16_t symbol);
  void Finish();

 private:
  EBitStreamWriter* out_ = nullptr;
  std::uint64_t low_ = 0;  // the 32 bits the decoder's window sees
  std::uint32_t range_ = 0;
};

class WordCodeEncoder {
 public:
  WordCodeEncoder() = default;
  ~WordCodeEncoder();
  WordCodeEncoder(const WordCodeEncoder&) = delete;
  WordCodeEncoder& operator=(const WordCodeEncoder&) = delete;

  [[nodiscard]] EslResult Start(EBitStreamWriter& out);
  [[nodiscard]] EslResult Restart(EBitStreamWriter& out);
  [[nodiscard]] EslResult Encode(const std::int16_t* values, std::uint32_t count);
  void Finish() { coder_.Finish(); }

 private:
  struct Models;
  Models* models_ = nullptr;
  ArithmeticBitEncoder coder_;
  std::uint32_t currentPhase_ = 0;
  bool started_ = false;
};
