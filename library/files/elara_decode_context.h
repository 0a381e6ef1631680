// ELARADecodeContext: turns a coded byte stream into plain bytes. It pulls raw input in blocks from
// a file object or from another decode context, reads it as a big-endian bit stream (32-bit words,
// most significant bit first) and runs its current decoder over it:
// - the ELARA byte code (PrepareArchiveCode / DecodeArchiveBytes): an adaptive arithmetic code over
//   a tree of context models, with escapes to the root model and copy commands over a 64 KiB
//   history;
// - the bit shuffle (PrepareShuffle / DecodeShuffleBytes, see bshf_buffer.h).
// Contexts chain: a context attached to another context takes that context's decoded output as
// its input (an "elara_crypt" entry is a byte-code context over a shuffle context).
//
// End of data and failure: decoders never report errors; they return fewer bytes than asked when
// the input ends or the stream is malformed (the caller compares counts). Input whose length is
// not a multiple of 4 reads as if padded with zero bytes. Tables come from the library heap, are
// allocated once on first use and kept until destruction; a failed allocation makes the prepare
// call fail and the decoder produce nothing.
//
// Ownership: the source file or context is borrowed and must outlive its use here. Threads: one
// thread at a time; a context holds no lock.
#pragma once

#include <cstdint>

#include "library/core/esl_object.h"
#include "library/core/esl_result.h"
#include "library/files/file_object.h"
#include "library/files/frequency_model.h"

class EVIBshfBuffer;
struct ElaraByteCodeState;
struct HuffmanByteCodeState;
struct WordCodeState;

// The input size the archive uses for its contexts.
inline constexpr std::uint32_t kArchiveContextInputSize = 65536;

class ELARADecodeContext : public ESLObject {
 public:
  ESL_DECLARE_CLASS(ELARADecodeContext, ESLObject)

  // A decoding operation: fills `buffer` with up to `count` bytes, returns how many it produced.
  using DecoderFunction = std::uint32_t (ELARADecodeContext::*)(std::uint8_t* buffer,
                                                                std::uint32_t count);

  // `inputSize` is the block size asked of the source (rounded up to a multiple of 4). When the
  // buffer cannot be allocated, every read delivers nothing.
  explicit ELARADecodeContext(std::uint32_t inputSize = kArchiveContextInputSize);
  ~ELARADecodeContext() override;
  ELARADecodeContext(const ELARADecodeContext&) = delete;
  ELARADecodeContext& operator=(const ELARADecodeContext&) = delete;

  // Fills `buffer` with up to `bytes` raw input bytes; 0 = end of input. Reads the source file,
  // else decodes from the source context, else traces a warning and returns 0.
  virtual std::uint32_t ReadNextData(std::uint8_t* buffer, std::uint32_t bytes);

  // Set one source and clear the other (null detaches). Does not reset any decoder state.
  // AttachContext refuses a context whose chain of sources leads back to this one: it returns
  // false and leaves this context detached.
  void AttachFile(ESLFileObject* file);
  bool AttachContext(ELARADecodeContext* context);
  ESLFileObject* GetSourceFile() const { return source_file; }
  ELARADecodeContext* GetSourceContext() const { return source_context; }

  // Forgets buffered bits and input bytes (the next bit comes from a fresh ReadNextData).
  void ResetBitBuffer();
  // The next `n` bits (n <= 32), most significant first; 0 when the input ends before n bits.
  std::uint32_t GetBits(std::uint32_t n);

  // Arithmetic decoding with `model`: the entry index, or -1 when the input ends or the code
  // does not fit the model. The model is not updated.
  std::int32_t DecodeSymbolIndex(FrequencyModel& model);
  // DecodeSymbolIndex, then IncreaseFrequency on the entry: its symbol, or -1 on failure (the
  // escape also reads as -1).
  std::int32_t DecodeSymbol(FrequencyModel& model);
  // Reloads the arithmetic coder: code = the next 32 bits, range 0xFFFF, underrun 0.
  void RestartArithmetic();

  // Prepares the ELARA byte code from a fresh state and makes DecodeArchiveBytes the current
  // decoder. Fails (1) only when its tables cannot be allocated.
  [[nodiscard]] EslResult PrepareArchiveCode();
  // Up to `count` plain bytes of the ELARA byte code; fewer at the end of input or on a malformed
  // stream (a model asked to grow past 257 entries, a zero-width symbol, an escape where a copy
  // length belongs). A copy command longer than the request is finished by the next call.
  std::uint32_t DecodeArchiveBytes(std::uint8_t* buffer, std::uint32_t count);

  // Prepares the bit shuffle keyed by `password` (null or empty: the default password) and
  // makes DecodeShuffleBytes the current decoder. Fails (1) when memory runs out.
  [[nodiscard]] EslResult PrepareShuffle(const char* password);
  // Up to `count` unshuffled bytes; only whole 32-byte blocks are delivered, so a stream that
  // ends inside a block yields the bytes of the complete blocks before it.
  std::uint32_t DecodeShuffleBytes(std::uint8_t* buffer, std::uint32_t count);

  // The adaptive Huffman byte code (huffman_byte_code.cpp): one code tree per preceding byte value
  // and a tree of zero-run lengths. PrepareByteCode starts every tree afresh and makes
  // DecodeHuffmanBytes the current decoder; it fails (1) only when the trees cannot be allocated.
  // DecodeHuffmanBytes returns fewer bytes than asked when the input ends inside a symbol or when
  // the run tree would need more than 256 distinct run lengths. Trees, the current tree and the
  // zeros still owed carry over between calls until the next PrepareByteCode.
  [[nodiscard]] EslResult PrepareByteCode();
  std::uint32_t DecodeHuffmanBytes(std::uint8_t* buffer, std::uint32_t count);

  // The 16-bit word code (word_code.cpp): arithmetic-coded signed values over 257 phase models
  // (by the low byte of the previous symbol, or after an escape), high and low byte models and a
  // zero-run model. PrepareWordCode resets every model and loads the coder; RestartWordCode only
  // reloads the coder and forgets owed zeros. Both fail (1) only when memory runs out (Restart
  // also when no Prepare came first). DecodeWords returns how many values it wrote: fewer at the
  // end of input or on a malformed stream.
  [[nodiscard]] EslResult PrepareWordCode();
  [[nodiscard]] EslResult RestartWordCode();
  std::uint32_t DecodeWords(std::int16_t* buffer, std::uint32_t count);

  // Calls the current decoder; 0 when none is prepared.
  std::uint32_t Decode(std::uint8_t* buffer, std::uint32_t count);
  // Installs a decoder of a derived context (other codes built on this bit input).
  void SetDecoder(DecoderFunction function) { decoder = function; }

  // The shuffle buffer, once PrepareShuffle has created it (else null).
  EVIBshfBuffer* GetShuffleBuffer() const { return shuffle; }

 protected:
  // Makes the next 32-bit word the bit buffer; false at the end of input.
  [[nodiscard]] bool LoadWord();
  // Reads `n` (1..32) bits into `value`; false when the input ends first.
  [[nodiscard]] bool TakeBits(std::uint32_t n, std::uint32_t* value);
  // Refills the input buffer when it is empty; false at the end of input.
  [[nodiscard]] bool FillInput();
  // The coder's state in locals, so that the byte code's loop keeps it in registers across the
  // model updates (stores into models could otherwise alias the members).
  struct CoderRegisters {
    std::uint32_t code;
    std::uint32_t range;
    std::uint32_t word;
    std::uint32_t left;
  };
  CoderRegisters SaveCoder() const { return CoderRegisters{code, range, bit_word, bits_left}; }
  void RestoreCoder(const CoderRegisters& r) {
    code = r.code;
    range = r.range;
    bit_word = r.word;
    bits_left = r.left;
  }
  // The next 32-bit word into `r`; false at the end of input.
  [[nodiscard]] bool NextWord(CoderRegisters& r);
  // DecodeSymbolIndex on the coder in `r`, inlined into the byte code's loop.
  std::int32_t DecodeIndex(CoderRegisters& r, FrequencyModel& model);
  // The copy path of DecodeArchiveBytes: up to `count` bytes of the current copy command.
  std::uint32_t CopyBytes(std::uint8_t* buffer, std::uint32_t count);

  ESLFileObject* source_file = nullptr;
  ELARADecodeContext* source_context = nullptr;
  DecoderFunction decoder = nullptr;

  std::uint8_t* input = nullptr;
  std::uint32_t input_capacity = 0;
  std::uint32_t input_left = 0;
  const std::uint8_t* input_next = nullptr;

  std::uint32_t bits_left = 0;
  std::uint32_t bit_word = 0;

  std::uint32_t code = 0;
  std::uint32_t range = 0;
  std::uint32_t underrun = 0;

  ElaraByteCodeState* byte_code = nullptr;

  EVIBshfBuffer* shuffle = nullptr;
  std::uint32_t block_cursor = 32;

  HuffmanByteCodeState* huffman_code = nullptr;
  WordCodeState* word_code = nullptr;

 private:
  // One symbol of `tree` (a run length for the run tree); false when the input ends.
  [[nodiscard]] bool DecodeTreeSymbol(std::uint32_t tree, std::uint32_t* symbol);
  // One symbol of a word-code model (its entry updated); -1 at the end or on a bad stream.
  std::int32_t DecodeWordSymbol(FrequencyModel& model);
};
