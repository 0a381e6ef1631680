// HuffmanTree: one adaptive code tree of the Huffman byte code (see ELARADecodeContext::
// PrepareByteCode). Shared by the decoder and HuffmanByteEncoder so that both grow and rebuild
// their trees in the same way.
//
// Nodes kHuffmanRoot (512) down to free_index are in use, kept in non-decreasing weight order by
// index; node 512 is the root. A node's code is the index c of its first child (children at c and
// c + 1), or a leaf: kHuffmanLeafFlag | symbol, or kHuffmanEscapeCode. A root code of
// kHuffmanEmpty means the tree holds nothing yet. A tree holds at most 256 symbols and the escape.
//
// A plain value type (5136 bytes); not thread-safe.
#pragma once

#include <cstdint>

inline constexpr std::int32_t kHuffmanRoot = 512;
inline constexpr std::int32_t kHuffmanEmpty = 0x8000;
inline constexpr std::int32_t kHuffmanEscapeCode = -1;
inline constexpr std::uint32_t kHuffmanLeafFlag = 0x80000000u;
// A tree is rebuilt with halved weights once its root weighs this much.
inline constexpr std::uint32_t kHuffmanRebuildWeight = 0x4000;

struct HuffmanNode {
  std::uint16_t weight;
  std::uint16_t parent;
  std::int32_t code;
};

struct HuffmanTree {
  HuffmanNode nodes[513];
  std::int32_t leaf_position[256];  // by symbol & 0xFF; kHuffmanEmpty = none
  std::int32_t escape_position;     // kHuffmanEmpty = none
  std::int32_t free_index;

  bool IsEmpty() const { return nodes[kHuffmanRoot].code == kHuffmanEmpty; }
  // No leaves, no escape, free_index 512.
  void ResetTree();
  // Adds a leaf for `symbol` (with the escape leaf when the tree was empty). False, tree
  // unchanged, when all 513 nodes are in use.
  [[nodiscard]] bool AddTreeSymbol(std::uint32_t symbol);
  // Node `node` gains 1, then its ancestors; nodes swap to keep the weight order.
  void IncreaseWeight(std::int32_t node);
  // As IncreaseWeight for a node whose own weight was already raised.
  void PropagateWeight(std::int32_t node);
  // Halves the leaf weights (rounding up) and rebuilds the tree from them.
  void RebuildTree();
  // The leaf node of `symbol`, the escape leaf for kHuffmanEscapeCode; -1 when absent.
  std::int32_t FindLeaf(std::int32_t symbolOrEscape) const;

 private:
  // Points whatever refers to the content of `position` (children or leaf tables) at it.
  void Relink(std::int32_t position);
};
static_assert(sizeof(HuffmanTree) == 5136);
