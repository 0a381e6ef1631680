// EVIBshfBuffer: the password-keyed bit shuffle of archive entries ("bshf_crypt", and the outer
// layer of "elara_crypt"). Data is cut into 32-byte blocks; within a block the 256 bits are
// permuted by a permutation walked from the key, starting one key byte further for each block.
// A key of n bytes therefore yields n distinct permutations, which are kept as tables of 520 bytes
// each (built on first use and kept while PrepareKey is given the same key again, up to
// kMaxTabledKeyLength key bytes; longer keys walk every block).
//
// Bit position p of a block is byte p >> 3, mask 0x80 >> (p & 7).
//
// Failure: only memory can run out (PrepareKey fails; the blocks are then left untouched).
// Threads: one thread at a time.
#pragma once

#include <cstdint>

#include "library/core/e_string.h"
#include "library/core/esl_object.h"
#include "library/core/esl_result.h"

// The password used for a null or empty password. Archives made with an empty password depend on
// it, so it is part of the stored format.
inline constexpr char kDefaultShufflePassword[] = "#";
inline constexpr std::uint32_t kShuffleBlockBytes = 32;
inline constexpr std::uint32_t kShuffleMinimumKeyLength = 32;
// Keys up to this length keep a table per permutation (at most 520 KiB).
inline constexpr std::uint32_t kMaxTabledKeyLength = 1024;

// How whole blocks are unshuffled: the same results on every path; the wider ones need the
// processor's AVX2, or AVX-512 with VBMI and BITALG.
enum class ShuffleBlockPath : std::uint8_t { Portable, Avx2, Avx512Gather };

class EVIBshfBuffer : public ESLObject {
 public:
  ESL_DECLARE_CLASS(EVIBshfBuffer, ESLObject)

  EVIBshfBuffer() = default;
  ~EVIBshfBuffer() override;
  EVIBshfBuffer(const EVIBshfBuffer&) = delete;
  EVIBshfBuffer& operator=(const EVIBshfBuffer&) = delete;

  // Builds the key from `password` (zero-terminated; null or empty: kDefaultShufflePassword):
  // the password itself when it has 32 bytes or more; else the password, 0x1B, and bytes
  // key[i - 1] + key[i mod L] up to 32 bytes (L = the length after the 0x1B). key_start = 0.
  [[nodiscard]] EslResult PrepareKey(const char* password);
  const EString& GetKey() const { return key; }
  std::uint32_t GetKeyStart() const { return key_start; }

  // Permutes input_block into output_block (unshuffling) and advances key_start.
  void DecodeBlock();
  // The shuffling direction: output bit i = input bit p, for the same pairs. Advances key_start.
  void EncodeBlock();
  // Whole blocks at once (`blockCount` blocks of 32 bytes). Same results as DecodeBlock /
  // EncodeBlock block by block. DecodeBlocks may work in place (`source` == `target`); otherwise
  // the two must not overlap.
  void DecodeBlocks(const std::uint8_t* source, std::uint8_t* target, std::uint32_t blockCount);
  void EncodeBlocks(const std::uint8_t* source, std::uint8_t* target, std::uint32_t blockCount);

  // The pairing of the block that starts its key walk at `keyStart` (< key length):
  // positions[i] = the output bit paired with input bit i. Uses and leaves used_bits.
  void WalkPositions(std::uint32_t keyStart, std::uint8_t positions[256]);
  // DecodeBlock by walking the key directly, without tables.
  void DecodeBlockByWalk();
  // The path every buffer takes for whole blocks: the widest the processor offers, unless tests
  // chose another. SetBlockPath fails (false, nothing changed) for a path the processor lacks.
  // For tests; not thread-safe.
  static ShuffleBlockPath GetBlockPath();
  [[nodiscard]] static bool SetBlockPath(ShuffleBlockPath path);

  std::uint8_t input_block[kShuffleBlockBytes] = {};
  std::uint8_t output_block[kShuffleBlockBytes] = {};
  std::uint8_t used_bits[kShuffleBlockBytes] = {};

 private:
  struct Permutation;
  // Makes the tables of the `count` (<= table_count) key starts from key_start on ready for
  // `path`, building what is missing; false when there are no tables or memory runs out.
  [[nodiscard]] bool PrepareTables(std::uint32_t count, ShuffleBlockPath path);
  // Unshuffles `blockCount` blocks from key_start on through ready tables; key_start is left.
  void RunBlocks(ShuffleBlockPath path, const std::uint8_t* source, std::uint8_t* target,
                 std::uint32_t blockCount) const;
  void AdvanceKeyStart();
  void FreeTables();

  EString key;
  std::uint32_t key_start = 0;
  Permutation** tables = nullptr;  // one slot per key byte when the key is short enough
  std::uint32_t table_count = 0;
};
