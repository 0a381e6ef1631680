// The adaptive Huffman byte code of ELARADecodeContext: trees 0..255 code the byte that follows a
// byte of that value, tree 256 codes zero-run lengths (gamma-coded literals).
#include <algorithm>
#include <cstring>
#include <new>

#include "library/core/heap.h"
#include "library/files/elara_decode_context.h"
#include "library/files/huffman_tree.h"

inline constexpr std::uint32_t kRunTree = 256;

struct HuffmanByteCodeState {
  HuffmanTree trees[257];
  std::uint32_t current_tree;
  std::uint32_t zero_run;  // zeros still to deliver
};

EslResult ELARADecodeContext::PrepareByteCode() {
  if (!huffman_code) {
    void* memory = eslHeapAllocate(nullptr, sizeof(HuffmanByteCodeState), 0);
    if (!memory) return EslGeneralError;
    huffman_code = new (memory) HuffmanByteCodeState;
  }
  for (HuffmanTree& tree : huffman_code->trees) tree.ResetTree();
  huffman_code->current_tree = 0;
  huffman_code->zero_run = 0;
  decoder = &ELARADecodeContext::DecodeHuffmanBytes;
  return EslSuccess;
}

bool ELARADecodeContext::DecodeTreeSymbol(std::uint32_t treeIndex, std::uint32_t* symbol) {
  HuffmanTree& tree = huffman_code->trees[treeIndex];
  // A literal: 8 bits for byte trees, a gamma value (1, 2 + d, 4 + 2d1 + d2, ...) for runs.
  const auto readLiteral = [&](std::uint32_t* literal) {
    if (treeIndex != kRunTree) return TakeBits(8, literal);
    std::uint32_t bit = 0;
    if (!TakeBits(1, &bit)) return false;
    if (bit == 0) {
      *literal = 1;
      return true;
    }
    std::uint32_t base = 2;
    std::uint32_t value = 0;
    for (;;) {
      std::uint32_t data = 0;
      std::uint32_t more = 0;
      if (!TakeBits(1, &data) || !TakeBits(1, &more)) return false;
      value = value * 2 + data;
      if (more == 0) break;
      // Longer values than 32 bits hold cannot come from an encoder.
      if (base >= 0x40000000u) return false;
      base *= 2;
    }
    *literal = base + value;
    return true;
  };

  if (tree.IsEmpty()) {
    std::uint32_t literal = 0;
    if (!readLiteral(&literal) || !tree.AddTreeSymbol(literal)) return false;
    *symbol = literal;
    return true;
  }
  std::int32_t nodeCode = tree.nodes[kHuffmanRoot].code;
  std::int32_t node = 0;
  // The bit buffer in locals: the node codes are 32-bit integers too, so the compiler would
  // otherwise reload the buffer after every node read.
  std::uint32_t word = bit_word;
  std::uint32_t left = bits_left;
  do {
    std::uint32_t bit = 0;
    if (left > 0) {
      bit = word >> 31;
      word <<= 1;
      --left;
    } else {
      bit_word = word;
      bits_left = 0;
      if (!TakeBits(1, &bit)) return false;
      word = bit_word;
      left = bits_left;
    }
    node = nodeCode + static_cast<std::int32_t>(bit);
    nodeCode = tree.nodes[node].code;
  } while (nodeCode >= 0);
  bit_word = word;
  bits_left = left;
  tree.IncreaseWeight(node);
  if (tree.nodes[kHuffmanRoot].weight >= kHuffmanRebuildWeight) tree.RebuildTree();
  if (nodeCode != kHuffmanEscapeCode) {
    *symbol = static_cast<std::uint32_t>(nodeCode) & ~kHuffmanLeafFlag;
    return true;
  }
  std::uint32_t literal = 0;
  // A run tree with 256 lengths has no room for more: the stream is not one of ours.
  if (!readLiteral(&literal) || !tree.AddTreeSymbol(literal)) return false;
  *symbol = literal;
  return true;
}

std::uint32_t ELARADecodeContext::DecodeHuffmanBytes(std::uint8_t* buffer, std::uint32_t count) {
  if (!huffman_code || !buffer) return 0;
  HuffmanByteCodeState& state = *huffman_code;
  std::uint32_t produced = 0;
  while (produced < count) {
    if (state.zero_run > 0) {
      const std::uint32_t zeros = std::min(state.zero_run, count - produced);
      std::memset(buffer + produced, 0, zeros);
      produced += zeros;
      state.zero_run -= zeros;
      continue;
    }
    std::uint32_t symbol = 0;
    if (!DecodeTreeSymbol(state.current_tree, &symbol)) break;
    const auto value = static_cast<std::uint8_t>(symbol);
    buffer[produced++] = value;
    if (value != 0) {
      state.current_tree = value;
      continue;
    }
    std::uint32_t run = 0;
    if (!DecodeTreeSymbol(kRunTree, &run)) break;
    state.zero_run = run > 0 ? run - 1 : 0;
    state.current_tree = 0;
  }
  return produced;
}
