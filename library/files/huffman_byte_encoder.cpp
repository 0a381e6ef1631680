/*
 * Encodes bytes with the adaptive Huffman code that ELARADecodeContext's byte code reads. Each
 * byte is coded in the tree picked by the previous nonzero byte, and each zero is followed by its
 * run length in tree 256. Start must come before Encode. The trees and the current tree carry over
 * between Encode calls, so successive calls continue one stream.
 */
#include "library/files/huffman_byte_encoder.h"

#include <bit>
#include <new>

#include "library/core/heap.h"
#include "library/files/huffman_tree.h"

namespace {
constexpr std::uint32_t kRunTree = 256;
constexpr std::uint32_t kTreeCount = 257;
}  // namespace

HuffmanByteEncoder::~HuffmanByteEncoder() { (void)eslHeapFree(nullptr, trees_); }

// The trees are allocated once and then reused; every call resets all of them and sets the context
// back to tree 0.
EslResult HuffmanByteEncoder::Start() {
  if (!trees_) {
    void* memory = eslHeapAllocate(nullptr, sizeof(HuffmanTree) * kTreeCount, 0);
    if (!memory) return EslGeneralError;
    trees_ = new (memory) HuffmanTree[kTreeCount];
  }
  for (std::uint32_t i = 0; i < kTreeCount; ++i) trees_[i].ResetTree();
  currentTree_ = 0;
  started_ = true;
  return EslSuccess;
}

void HuffmanByteEncoder::PutLiteral(std::uint32_t treeIndex, std::uint32_t literal,
                                    EBitStreamWriter& out) {
  if (treeIndex != kRunTree) {
    out.PutBits(literal, 8);
    return;
  }
  // In the run tree, 1 is a single 0 bit. Example: 5 = 101b gives k = 2, so the bits are 1, then 0
  // with continuation 1, then 1 with continuation 0; the decoder rebuilds 4 + 1.
  if (literal <= 1) {
    out.PutBit(0);
    return;
  }
  // literal = 2^k + v with k >= 1 data bits, each followed by a continuation bit.
  const auto k = static_cast<std::uint32_t>(31 - std::countl_zero(literal));
  out.PutBit(1);
  for (std::uint32_t i = k; i > 0; --i) {
    out.PutBit((literal >> (i - 1)) & 1u);
    out.PutBit(i > 1 ? 1u : 0u);
  }
}

void HuffmanByteEncoder::PutPath(const HuffmanTree& tree, std::int32_t node,
                                 EBitStreamWriter& out) {
  // The bits from the root down: collected leaf-upwards, then written in reverse.
  std::uint32_t bits[kHuffmanRoot + 1];
  std::uint32_t depth = 0;
  while (node != kHuffmanRoot) {
    const std::int32_t parent = tree.nodes[node].parent;
    // Siblings sit at their parent's code and at code + 1, so this difference is the branch bit.
    bits[depth++] = static_cast<std::uint32_t>(node - tree.nodes[parent].code);
    node = parent;
  }
  while (depth > 0) out.PutBit(bits[--depth]);
}

void HuffmanByteEncoder::EncodeSymbol(std::uint32_t treeIndex, std::uint32_t symbol,
                                      EBitStreamWriter& out) {
  HuffmanTree& tree = trees_[treeIndex];
  if (tree.IsEmpty()) {
    PutLiteral(treeIndex, symbol, out);
    (void)tree.AddTreeSymbol(symbol);
    return;
  }
  std::int32_t leaf = tree.FindLeaf(static_cast<std::int32_t>(symbol));
  const bool known = leaf >= 0;
  if (!known) leaf = tree.FindLeaf(kHuffmanEscapeCode);
  PutPath(tree, leaf, out);
  // The weight update and rebuild run before the escape's literal, in the same order the decoder
  // follows; otherwise the two sides' trees would drift apart.
  tree.IncreaseWeight(leaf);
  if (tree.nodes[kHuffmanRoot].weight >= kHuffmanRebuildWeight) tree.RebuildTree();
  if (!known) {
    PutLiteral(treeIndex, symbol, out);
    (void)tree.AddTreeSymbol(symbol);
  }
}

EslResult HuffmanByteEncoder::Encode(const std::uint8_t* data, std::uint32_t count,
                                     EBitStreamWriter& out) {
  if (!started_ || (count > 0 && !data)) return EslGeneralError;
  std::uint32_t i = 0;
  while (i < count) {
    const std::uint8_t value = data[i++];
    EncodeSymbol(currentTree_, value, out);
    if (value != 0) {
      currentTree_ = value;
      continue;
    }
    // The run includes the zero just coded, so the decoder emits run - 1 more zeros; maxZeroRun_
    // caps the length.
    std::uint32_t run = 1;
    while (i < count && data[i] == 0 && run < maxZeroRun_) {
      ++run;
      ++i;
    }
    EncodeSymbol(kRunTree, run, out);
    currentTree_ = 0;
  }
  return out.Failed() ? EslGeneralError : EslSuccess;
}
