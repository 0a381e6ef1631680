/*
 * Appends bits most significant first into an EString and adds one byte for each eight bits. The
 * bit count is kept separately, so the last byte may be partly filled, and AddCarry and
 * AlignToByte both work from it.
 */
#include "library/files/bit_stream_writer.h"

void EBitStreamWriter::PutBits(std::uint32_t value, std::uint32_t count) {
  for (std::uint32_t i = count; i > 0; --i) {
    const std::uint32_t bit = (value >> (i - 1)) & 1u;
    const std::uint32_t used = static_cast<std::uint32_t>(bit_count_ & 7u);
    // A zero byte is appended only when the previous byte is full. If that fails, the flag is set
    // and the remaining bits are dropped.
    if (used == 0 && !bytes_.Append('\0')) {
      failed_ = true;
      return;
    }
    // With 3 bits already used in the byte, a 1 bit sets mask 0x80 >> 3 = 0x10.
    if (bit) bytes_[bytes_.Length() - 1] |= static_cast<char>(0x80u >> used);
    ++bit_count_;
  }
}

void EBitStreamWriter::AddCarry() {
  if (bit_count_ == 0) return;
  // used runs 1..8 rather than 0..7: after 16 bits it is 8, meaning the last byte is full.
  const std::uint32_t used = static_cast<std::uint32_t>(((bit_count_ - 1) & 7u) + 1);
  // The last byte holds `used` bits at its top: add 1 at its lowest used bit.
  std::uint32_t add = 1u << (8 - used);
  for (std::size_t i = bytes_.Length(); i > 0 && add != 0; --i) {
    const std::uint32_t sum = static_cast<std::uint8_t>(bytes_[i - 1]) + add;
    bytes_[i - 1] = static_cast<char>(sum & 0xFF);
    // The carry moves to the previous byte only when the sum passes 0xFF: 0xFF + 1 leaves 0x00 and
    // carries 1.
    add = sum >> 8;
  }
}

void EBitStreamWriter::AlignToByte() {
  while ((bit_count_ & 7u) != 0) PutBits(0, 1);
}

void EBitStreamWriter::Clear() {
  bytes_.Clear();
  bit_count_ = 0;
  // Clearing the flag lets the writer be reused after a failed allocation.
  failed_ = false;
}
