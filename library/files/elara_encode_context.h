// ELARAEncodeContext: the encoding side of ELARADecodeContext. It produces the ELARA byte code
// (literals through the same context tree, escapes and model growth as the decoder, and copy
// commands: selector 0 repeats of the last byte, selectors 1..255 copies after a recent occurrence
// of the last byte) and the bit shuffle, so that a decode context reads the plain bytes back
// exactly.
//
// Output goes to WriteNextData: the attached file object, else the attached encode context (whose
// current encoder codes it further: byte code -> shuffle makes "elara_crypt"), else an internal
// buffer (GetOutput). Encode may be called repeatedly; Finish ends the stream (the arithmetic
// coder's last bits and padding, the shuffle's last block padded with zeros) and then finishes the
// attached context. Copy commands only reach back into bytes already given to Encode.
//
// Failure: a sink that takes fewer bytes than given, or memory running out, fails the call (1);
// the stream is then unusable. Ownership: sinks are borrowed. Threads: one thread at a time.
#pragma once

#include <cstdint>

#include "library/core/e_string.h"
#include "library/core/esl_object.h"
#include "library/core/esl_result.h"
#include "library/files/file_object.h"

class EVIBshfBuffer;
struct ElaraByteCodeState;
struct OccurrenceFollowers;
struct FrequencyModel;

// How the byte-code encoder chooses copy commands.
struct ElaraEncodeOptions {
  // Occurrence copies tried per position: selectors 1..maxSelector (0 = none, at most 255).
  std::uint32_t maxSelector = 255;
  // Repeats of the last byte (selector 0).
  bool repeats = true;
  // Shortest copy taken instead of literals (at least 1).
  std::uint32_t minCopyLength = 4;
};

// What the byte-code encoder chose, for tests and tools.
struct ElaraEncodeStatistics {
  std::uint64_t literals = 0;
  std::uint64_t escapedLiterals = 0;   // literals coded through the root after an escape
  std::uint64_t repeats = 0;           // selector 0 commands
  std::uint64_t occurrenceCopies = 0;  // selector >= 1 commands
  std::uint64_t copiedBytes = 0;
};

class ELARAEncodeContext : public ESLObject {
 public:
  ESL_DECLARE_CLASS(ELARAEncodeContext, ESLObject)

  // `blockSize`: bytes gathered before they are handed to WriteNextData (at least 32).
  explicit ELARAEncodeContext(std::uint32_t blockSize = 65536);
  ~ELARAEncodeContext() override;
  ELARAEncodeContext(const ELARAEncodeContext&) = delete;
  ELARAEncodeContext& operator=(const ELARAEncodeContext&) = delete;

  // Takes `bytes` coded bytes; returns how many were taken (fewer = failure).
  virtual std::uint32_t WriteNextData(const std::uint8_t* data, std::uint32_t bytes);

  // Set one sink and clear the other (null detaches: output collects in GetOutput).
  // AttachContext refuses a context whose chain of sinks leads back to this one: it returns
  // false and leaves this context detached.
  void AttachFile(ESLFileObject* file);
  bool AttachContext(ELARAEncodeContext* context);
  // Coded bytes written while no sink was attached.
  const EString& GetOutput() const { return output; }
  void ClearOutput() { output.Clear(); }

  // Starts a fresh byte-code stream and makes it the current encoder. Fails (1) when the tables
  // cannot be allocated.
  [[nodiscard]] EslResult PrepareArchiveCode(const ElaraEncodeOptions& options = {});
  // Starts a fresh shuffle stream keyed by `password` (null or empty: the default password).
  [[nodiscard]] EslResult PrepareShuffle(const char* password);

  // Codes the next `count` plain bytes with the current encoder.
  [[nodiscard]] EslResult Encode(const std::uint8_t* data, std::uint32_t count);
  // Ends the current stream, flushes everything to the sink, and finishes an attached context.
  [[nodiscard]] EslResult Finish();

  const ElaraEncodeStatistics& GetStatistics() const { return statistics; }

 private:
  enum class Mode { None, ArchiveCode, Shuffle };

  // Arithmetic coder: narrows the interval to [cumulative, cumulative + frequency) of total.
  void EncodeRange(std::uint32_t cumulative, std::uint32_t frequency, std::uint32_t total);
  // Codes `symbol` with `model` and updates the model; false when the model lacks it.
  [[nodiscard]] bool EncodeSymbol(FrequencyModel& model, std::int16_t symbol);
  void PropagateCarry();
  void PutCodedByte(std::uint8_t value);
  void FinishArithmetic();

  // Byte code.
  [[nodiscard]] bool EncodeLiteral(std::uint8_t value);
  [[nodiscard]] bool EncodeCopy(std::uint32_t selector, std::uint32_t length,
                                const std::uint8_t* data);
  std::uint32_t MatchLength(std::uint32_t copyPosition, const std::uint8_t* data,
                            std::uint32_t available) const;
  // Raises *bestLength and sets *bestSelector to the longest copy of `data` (at most `available`
  // bytes) by an occurrence selector, the least selector among equals; leaves both when no copy
  // is longer than *bestLength.
  void FindOccurrenceCopy(const std::uint8_t* data, std::uint32_t available,
                          std::uint32_t* bestLength, std::uint32_t* bestSelector) const;
  // Emits a coded byte into the state, noting it for the copy search.
  void EmitByte(std::uint8_t value);
  [[nodiscard]] bool EncodeArchiveBytes(const std::uint8_t* data, std::uint32_t count);

  // Shuffle.
  [[nodiscard]] bool EncodeShuffleBytes(const std::uint8_t* data, std::uint32_t count);
  [[nodiscard]] bool FinishShuffle();

  // Coded bytes -> sink. `all` = false keeps the tail that a carry may still change.
  [[nodiscard]] bool Deliver(const std::uint8_t* data, std::uint32_t bytes);
  [[nodiscard]] bool FlushPending(bool all);

  ESLFileObject* sink_file = nullptr;
  ELARAEncodeContext* sink_context = nullptr;
  EString output;
  std::uint32_t block_size = 0;
  Mode mode = Mode::None;
  bool failed = false;

  // Coded bytes not yet delivered.
  std::uint8_t* pending = nullptr;
  std::uint32_t pending_capacity = 0;
  std::uint32_t pending_length = 0;
  std::uint64_t coded_bytes = 0;  // of the current stream, delivered or pending

  // Arithmetic coder: `low` holds the 32 bits that the decoder's code register sees plus
  // `low_extra_bits` (< 8) bits above them that are not yet a whole byte.
  std::uint64_t low = 0;
  std::uint32_t range = 0;
  std::uint32_t low_extra_bits = 0;

  ElaraByteCodeState* byte_code = nullptr;
  OccurrenceFollowers* followers = nullptr;
  ElaraEncodeOptions options;
  ElaraEncodeStatistics statistics;

  EVIBshfBuffer* shuffle = nullptr;
  std::uint8_t shuffle_block[32] = {};
  std::uint32_t shuffle_fill = 0;
};
