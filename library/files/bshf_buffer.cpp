// Sections: key; position walk; permutation tables; blocks.
//
// Tables: a block is seen as 4 rows of 64 bits (little-endian 64-bit words). Any permutation of
// such a grid is a permutation within each row, then one within each column, then one within each
// row again (a three-stage Clos network, whose middle columns come from an edge colouring of the
// rows' traffic). Each row stage is 8 byte lookups per row; the column stage is 16 masks. This
// does a block in about 64 lookups and 100 other operations, against 256 bit steps for the walk;
// a table per key start costs 128 KiB.
#include "library/files/bshf_buffer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "library/core/heap.h"

namespace {

constexpr std::uint32_t kBlockBits = kShuffleBlockBytes * 8;
constexpr std::uint32_t kRows = 4;
constexpr std::uint32_t kColumns = 64;

std::uint64_t LoadRow(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

void StoreRow(std::uint8_t* bytes, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Row and column of block bit `position` (byte position >> 3, mask 0x80 >> (position & 7)) in the
// little-endian row words.
std::uint32_t RowOf(std::uint32_t position) { return position >> 6; }
std::uint32_t ColumnOf(std::uint32_t position) {
  return ((position >> 3) & 7) * 8 + (7 - (position & 7));
}

}  // namespace

struct EVIBshfBuffer::Permutation {
  std::uint64_t first[kRows][8][256];   // row stage before the columns
  std::uint64_t cross[kRows][kRows];    // columns of row r that move to row q
  std::uint64_t second[kRows][8][256];  // row stage after the columns

  // Builds the network that moves source bit s to target bit destination[s].
  void Build(const std::uint8_t destination[kBlockBits]);
  void Apply(const std::uint8_t* source, std::uint8_t* target) const;
};

void EVIBshfBuffer::Permutation::Build(const std::uint8_t destination[kBlockBits]) {
  // Traffic between rows; each row sends and receives 64 bits.
  std::uint32_t traffic[kRows][kRows] = {};
  for (std::uint32_t s = 0; s < kBlockBits; ++s) ++traffic[RowOf(s)][RowOf(destination[s])];
  // Colour the traffic with the 64 middle columns: each column carries one bit from every row to
  // every row (a perfect matching; a regular bipartite multigraph always has one).
  std::uint64_t columnsFor[kRows][kRows] = {};
  for (std::uint32_t column = 0; column < kColumns; ++column) {
    std::uint32_t match[kRows] = {0, 1, 2, 3};
    bool found = false;
    do {
      found = true;
      for (std::uint32_t r = 0; r < kRows && found; ++r) found = traffic[r][match[r]] > 0;
    } while (!found && std::next_permutation(match, match + kRows));
    for (std::uint32_t r = 0; r < kRows; ++r) {
      --traffic[r][match[r]];
      columnsFor[r][match[r]] |= std::uint64_t{1} << column;
    }
  }
  std::memcpy(cross, columnsFor, sizeof cross);
  std::uint64_t firstBit[kRows][kColumns];
  std::uint64_t secondBit[kRows][kColumns];
  for (std::uint32_t s = 0; s < kBlockBits; ++s) {
    const std::uint32_t fromRow = RowOf(s);
    const std::uint32_t toRow = RowOf(destination[s]);
    std::uint64_t& unused = columnsFor[fromRow][toRow];
    const auto middle = static_cast<std::uint32_t>(std::countr_zero(unused));
    unused &= unused - 1;
    firstBit[fromRow][ColumnOf(s)] = std::uint64_t{1} << middle;
    secondBit[toRow][middle] = std::uint64_t{1} << ColumnOf(destination[s]);
  }
  for (std::uint32_t r = 0; r < kRows; ++r) {
    for (std::uint32_t k = 0; k < 8; ++k) {
      first[r][k][0] = 0;
      second[r][k][0] = 0;
      for (std::uint32_t v = 1; v < 256; ++v) {
        const auto low = static_cast<std::uint32_t>(std::countr_zero(v));
        first[r][k][v] = first[r][k][v & (v - 1)] | firstBit[r][8 * k + low];
        second[r][k][v] = second[r][k][v & (v - 1)] | secondBit[r][8 * k + low];
      }
    }
  }
}

void EVIBshfBuffer::Permutation::Apply(const std::uint8_t* source, std::uint8_t* target) const {
  std::uint64_t rows[kRows];
  for (std::uint32_t r = 0; r < kRows; ++r) {
    const std::uint64_t x = LoadRow(source + 8 * r);
    std::uint64_t y = 0;
    for (std::uint32_t k = 0; k < 8; ++k) y |= first[r][k][(x >> (8 * k)) & 0xFF];
    rows[r] = y;
  }
  for (std::uint32_t q = 0; q < kRows; ++q) {
    std::uint64_t z = 0;
    for (std::uint32_t r = 0; r < kRows; ++r) z |= rows[r] & cross[r][q];
    std::uint64_t w = 0;
    for (std::uint32_t k = 0; k < 8; ++k) w |= second[q][k][(z >> (8 * k)) & 0xFF];
    StoreRow(target + 8 * q, w);
  }
}

// --- Key ---------------------------------------------------------------------------------------

EVIBshfBuffer::~EVIBshfBuffer() { FreeTables(); }

void EVIBshfBuffer::FreeTables() {
  for (std::uint32_t i = 0; i < table_count; ++i) (void)eslHeapFree(nullptr, tables[i]);
  (void)eslHeapFree(nullptr, tables);
  tables = nullptr;
  table_count = 0;
}

EslResult EVIBshfBuffer::PrepareKey(const char* password) {
  FreeTables();
  const char* text = (password && password[0] != '\0') ? password : kDefaultShufflePassword;
  if (!key.Assign(text, std::strlen(text))) return EslGeneralError;
  if (key.Length() < kShuffleMinimumKeyLength) {
    if (!key.Append('\x1B')) return EslGeneralError;
    const std::size_t seedLength = key.Length();
    for (std::size_t i = seedLength; i < kShuffleMinimumKeyLength; ++i) {
      const auto derived = static_cast<char>(static_cast<std::uint8_t>(key[i - 1]) +
                                             static_cast<std::uint8_t>(key[i % seedLength]));
      if (!key.Append(derived)) return EslGeneralError;
    }
  }
  key_start = 0;
  // Without the slot array, blocks are walked one by one: slower, same result.
  if (key.Length() <= kMaxTabledKeyLength) {
    const auto count = static_cast<std::uint32_t>(key.Length());
    tables = static_cast<Permutation**>(
        eslHeapAllocate(nullptr, count * sizeof(Permutation*), kHeapZeroFill));
    if (tables) table_count = count;
  }
  return EslSuccess;
}

void EVIBshfBuffer::AdvanceKeyStart() {
  key_start = key_start + 1 >= key.Length() ? 0 : key_start + 1;
}

// --- Position walk -----------------------------------------------------------------------------

void EVIBshfBuffer::WalkPositions(std::uint32_t keyStart, std::uint8_t positions[256]) {
  const auto length = static_cast<std::uint32_t>(key.Length());
  const auto* keyBytes = reinterpret_cast<const std::uint8_t*>(key.Data());
  std::uint32_t k = keyStart;
  std::memset(used_bits, 0, sizeof used_bits);
  std::uint32_t p = 0;
  for (std::uint32_t i = 0; i < kBlockBits; ++i) {
    p = (p + keyBytes[k]) & 0xFF;
    k = k + 1 >= length ? 0 : k + 1;
    while (used_bits[p >> 3] == 0xFF) p = (p + 8) & 0xFF;
    while (used_bits[p >> 3] & (0x80u >> (p & 7))) {
      p = (p + 1) & 0xFF;
      // Past bit 7: continue at bit 0 of the byte after the next one.
      if ((p & 7) == 0) p = (p + 8) & 0xFF;
    }
    used_bits[p >> 3] = static_cast<std::uint8_t>(used_bits[p >> 3] | (0x80u >> (p & 7)));
    positions[i] = static_cast<std::uint8_t>(p);
  }
}

// --- Permutation tables ------------------------------------------------------------------------

const EVIBshfBuffer::Permutation* EVIBshfBuffer::GetPermutation(std::uint32_t keyStart) {
  if (keyStart >= table_count) return nullptr;
  if (!tables[keyStart]) {
    auto* table = static_cast<Permutation*>(eslHeapAllocate(nullptr, sizeof(Permutation), 0));
    if (!table) return nullptr;
    std::uint8_t positions[kBlockBits];
    WalkPositions(keyStart, positions);
    table->Build(positions);
    tables[keyStart] = table;
  }
  return tables[keyStart];
}

// --- Blocks ------------------------------------------------------------------------------------

void EVIBshfBuffer::DecodeBlockByWalk() {
  if (key.IsEmpty()) return;
  std::uint8_t positions[kBlockBits];
  WalkPositions(key_start, positions);
  AdvanceKeyStart();
  std::memset(output_block, 0, sizeof output_block);
  for (std::uint32_t i = 0; i < kBlockBits; ++i) {
    if (input_block[i >> 3] & (0x80u >> (i & 7))) {
      const std::uint32_t p = positions[i];
      output_block[p >> 3] = static_cast<std::uint8_t>(output_block[p >> 3] | (0x80u >> (p & 7)));
    }
  }
}

void EVIBshfBuffer::DecodeBlock() { DecodeBlocks(input_block, output_block, 1); }

void EVIBshfBuffer::DecodeBlocks(const std::uint8_t* source, std::uint8_t* target,
                                 std::uint32_t blockCount) {
  if (key.IsEmpty()) return;
  for (std::uint32_t b = 0; b < blockCount; ++b) {
    const std::uint8_t* from = source + b * kShuffleBlockBytes;
    std::uint8_t* to = target + b * kShuffleBlockBytes;
    if (const Permutation* table = GetPermutation(key_start)) {
      table->Apply(from, to);
      AdvanceKeyStart();
    } else {
      if (from != input_block) std::memcpy(input_block, from, kShuffleBlockBytes);
      DecodeBlockByWalk();
      if (to != output_block) std::memcpy(to, output_block, kShuffleBlockBytes);
    }
  }
}

void EVIBshfBuffer::EncodeBlock() { EncodeBlocks(input_block, output_block, 1); }

void EVIBshfBuffer::EncodeBlocks(const std::uint8_t* source, std::uint8_t* target,
                                 std::uint32_t blockCount) {
  if (key.IsEmpty()) return;
  // Shuffling is only used to make archives; it walks every block.
  std::uint8_t positions[kBlockBits];
  for (std::uint32_t b = 0; b < blockCount; ++b) {
    const std::uint8_t* from = source + b * kShuffleBlockBytes;
    std::uint8_t block[kShuffleBlockBytes] = {};
    WalkPositions(key_start, positions);
    AdvanceKeyStart();
    for (std::uint32_t i = 0; i < kBlockBits; ++i) {
      const std::uint32_t p = positions[i];
      if (from[p >> 3] & (0x80u >> (p & 7))) {
        block[i >> 3] = static_cast<std::uint8_t>(block[i >> 3] | (0x80u >> (i & 7)));
      }
    }
    std::memcpy(target + b * kShuffleBlockBytes, block, kShuffleBlockBytes);
  }
}
