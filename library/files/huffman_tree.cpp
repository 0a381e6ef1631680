#include "library/files/huffman_tree.h"

#include <utility>

void HuffmanTree::ResetTree() {
  for (std::int32_t& position : leaf_position) position = kHuffmanEmpty;
  escape_position = kHuffmanEmpty;
  free_index = kHuffmanRoot;
  nodes[kHuffmanRoot] = {0, static_cast<std::uint16_t>(kHuffmanEmpty), kHuffmanEmpty};
}

void HuffmanTree::Relink(std::int32_t position) {
  const std::int32_t code = nodes[position].code;
  if (code >= 0) {
    nodes[code].parent = static_cast<std::uint16_t>(position);
    nodes[code + 1].parent = static_cast<std::uint16_t>(position);
  } else if (code == kHuffmanEscapeCode) {
    escape_position = position;
  } else {
    leaf_position[code & 0xFF] = position;
  }
}

void HuffmanTree::PropagateWeight(std::int32_t node) {
  std::uint32_t weight = nodes[node].weight;
  while (node < kHuffmanRoot) {
    if (nodes[node + 1].weight < weight) {
      // The nodes in use are sorted by weight: the last lighter node is where this one belongs,
      // found by bisection (runs of equal weights can be long).
      std::int32_t target = node + 1;     // lighter
      std::int32_t limit = kHuffmanRoot;  // beyond the search
      while (limit - target > 1) {
        const std::int32_t middle = (target + limit) / 2;
        if (nodes[middle].weight < weight) {
          target = middle;
        } else {
          limit = middle;
        }
      }
      std::swap(nodes[node].weight, nodes[target].weight);
      std::swap(nodes[node].code, nodes[target].code);
      Relink(node);
      Relink(target);
      node = nodes[target].parent;
    } else {
      node = nodes[node].parent;
    }
    weight = ++nodes[node].weight;
  }
}

void HuffmanTree::IncreaseWeight(std::int32_t node) {
  ++nodes[node].weight;
  PropagateWeight(node);
}

bool HuffmanTree::AddTreeSymbol(std::uint32_t symbol) {
  const std::int32_t f = free_index;
  if (f < 2) return false;
  const std::int32_t leaf = f - 2;
  nodes[leaf].weight = 1;
  nodes[leaf].code = static_cast<std::int32_t>(kHuffmanLeafFlag | symbol);
  leaf_position[symbol & 0xFF] = leaf;
  free_index = leaf;
  if (IsEmpty()) {
    nodes[leaf].parent = kHuffmanRoot;
    nodes[f - 1] = {1, static_cast<std::uint16_t>(kHuffmanRoot), kHuffmanEscapeCode};
    escape_position = f - 1;
    nodes[kHuffmanRoot].weight = 2;
    nodes[kHuffmanRoot].code = leaf;
    return true;
  }
  // The lightest node steps down one place and a new internal node over it and the new leaf
  // takes its place.
  nodes[f - 1] = nodes[f];
  Relink(f - 1);
  nodes[f].code = leaf;
  nodes[f].weight = static_cast<std::uint16_t>(nodes[f - 1].weight + 1);
  nodes[leaf].parent = static_cast<std::uint16_t>(f);
  nodes[f - 1].parent = static_cast<std::uint16_t>(f);
  PropagateWeight(f);
  return true;
}

void HuffmanTree::RebuildTree() {
  // Leaves, halved, move to the top in their order; the list top..512 is sorted by weight.
  std::int32_t top = kHuffmanRoot;
  for (std::int32_t i = kHuffmanRoot - 1; i >= free_index; --i) {
    if (nodes[i].code < 0) {
      nodes[top].weight = static_cast<std::uint16_t>((nodes[i].weight + 1) >> 1);
      nodes[top].code = nodes[i].code;
      --top;
    }
  }
  std::int32_t first = top + 1;  // the list's lightest item
  std::int32_t next = free_index;
  while (first < kHuffmanRoot) {
    const HuffmanNode a = nodes[first];
    const HuffmanNode b = nodes[first + 1];
    nodes[next].weight = a.weight;
    nodes[next].code = a.code;
    nodes[next + 1].weight = b.weight;
    nodes[next + 1].code = b.code;
    Relink(next);
    Relink(next + 1);
    const auto sum = static_cast<std::uint16_t>(a.weight + b.weight);
    if (first + 1 == kHuffmanRoot) {
      nodes[kHuffmanRoot] = {sum, static_cast<std::uint16_t>(kHuffmanEmpty), next};
      nodes[next].parent = kHuffmanRoot;
      nodes[next + 1].parent = kHuffmanRoot;
      return;
    }
    // Insert the new node before the first item at least as heavy; lighter ones shift down.
    std::int32_t at = first + 2;
    while (at <= kHuffmanRoot && nodes[at].weight < sum) {
      nodes[at - 1] = nodes[at];
      ++at;
    }
    nodes[at - 1].weight = sum;
    nodes[at - 1].code = next;
    first += 1;
    next += 2;
  }
}

std::int32_t HuffmanTree::FindLeaf(std::int32_t symbolOrEscape) const {
  if (IsEmpty()) return -1;
  if (symbolOrEscape == kHuffmanEscapeCode) {
    return escape_position == kHuffmanEmpty ? -1 : escape_position;
  }
  const auto code =
      static_cast<std::int32_t>(kHuffmanLeafFlag | static_cast<std::uint32_t>(symbolOrEscape));
  const std::int32_t hint = leaf_position[symbolOrEscape & 0xFF];
  if (hint >= 0 && hint <= kHuffmanRoot && nodes[hint].code == code) return hint;
  for (std::int32_t i = free_index; i < kHuffmanRoot; ++i) {
    if (nodes[i].code == code) return i;
  }
  return -1;
}
