// EBitStreamWriter: collects a bit stream in the order ELARADecodeContext reads it (bits most
// significant first, bytes in order, read back as big-endian 32-bit words). Used by the encoders
// of the Huffman byte code, the word code and the sound codec.
//
// Bytes live on the library heap. A failed allocation sets a flag that stays set (Failed()); the
// stream is then unusable. Not thread-safe.
#pragma once

#include <cstdint>

#include "library/core/e_string.h"

class EBitStreamWriter {
 public:
  // Appends the low `count` (0..32) bits of `value`, most significant first.
  void PutBits(std::uint32_t value, std::uint32_t count);
  void PutBit(std::uint32_t bit) { PutBits(bit & 1u, 1); }
  // Adds 1 to the number the bits written so far form (the arithmetic coder's carry). The caller
  // guarantees that the carry stops inside its own bits.
  void AddCarry();
  // Pads with zero bits to a whole byte.
  void AlignToByte();

  std::uint64_t GetBitCount() const { return bit_count_; }
  // The bytes written (the last one zero-padded).
  const std::uint8_t* GetBytes() const {
    return reinterpret_cast<const std::uint8_t*>(bytes_.Data());
  }
  std::uint32_t GetByteCount() const { return static_cast<std::uint32_t>(bytes_.Length()); }
  bool Failed() const { return failed_; }
  void Clear();

 private:
  EString bytes_;
  std::uint64_t bit_count_ = 0;
  bool failed_ = false;
};
