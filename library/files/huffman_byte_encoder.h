// HuffmanByteEncoder: writes the adaptive Huffman byte code that ELARADecodeContext's
// DecodeHuffmanBytes reads back. Its trees grow and are rebuilt exactly as the decoder's.
//
// Start() corresponds to the decoder's PrepareByteCode (a key frame); Encode may be called any
// number of times after it and appends to the given bit stream. A zero run never reaches past the
// bytes of one Encode call (so nothing is owed between calls) and is cut at kMaxZeroRun, which
// keeps the run tree within its 256 lengths.
//
// The trees (1.3 MB) come from the library heap; Start fails (1) when they cannot be had. Not
// thread-safe.
#pragma once

#include <cstdint>

#include "library/core/esl_result.h"
#include "library/files/bit_stream_writer.h"

struct HuffmanTree;

class HuffmanByteEncoder {
 public:
  static constexpr std::uint32_t kMaxZeroRun = 256;

  // `maxZeroRun` above kMaxZeroRun can overfill the run tree (the decoder then fails there).
  explicit HuffmanByteEncoder(std::uint32_t maxZeroRun = kMaxZeroRun) : maxZeroRun_(maxZeroRun) {}
  ~HuffmanByteEncoder();
  HuffmanByteEncoder(const HuffmanByteEncoder&) = delete;
  HuffmanByteEncoder& operator=(const HuffmanByteEncoder&) = delete;

  [[nodiscard]] EslResult Start();
  // Codes `count` bytes into `out`. 1 before Start or when `out` fails.
  [[nodiscard]] EslResult Encode(const std::uint8_t* data, std::uint32_t count,
                                 EBitStreamWriter& out);

 private:
  void EncodeSymbol(std::uint32_t treeIndex, std::uint32_t symbol, EBitStreamWriter& out);
  void PutLiteral(std::uint32_t treeIndex, std::uint32_t literal, EBitStreamWriter& out);
  void PutPath(const HuffmanTree& tree, std::int32_t node, EBitStreamWriter& out);

  HuffmanTree* trees_ = nullptr;  // 257, library heap
  std::uint32_t maxZeroRun_;
  std::uint32_t currentTree_ = 0;
  bool started_ = false;
};
