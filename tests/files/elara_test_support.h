// Helpers shared by the codec tests: sample data of several kinds, and one-call encoders and
// decoders over the library's contexts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "library/files/elara_decode_context.h"
#include "library/files/elara_encode_context.h"
#include "library/files/memory_file.h"
#include "tests/files/file_test_support.h"

namespace esl_test {

// Deterministic pseudo-random bytes (xorshift), the same on every machine.
class TestRandom {
 public:
  // Seed 0 gives state 1, not the all-zero state, from which xorshift would only ever yield zeros.
  explicit TestRandom(std::uint64_t seed) : state_(seed * 2654435761u + 1) {}
  std::uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    // Shifts of 13, 7 and 17 update the 64-bit state; the result is bits 16..47 of the new state.
    return static_cast<std::uint32_t>(state_ >> 16);
  }
  // Uniform in [-range, range].
  std::int32_t Signed(std::int32_t range) {
    // The modulus 2 * range + 1 yields 0..2·range before the shift down. For range 3, values 0..6
    // become -3..3.
    return static_cast<std::int32_t>(Next() % (2u * static_cast<std::uint32_t>(range) + 1)) - range;
  }

 private:
  std::uint64_t state_;
};

inline Bytes RandomBytes(std::size_t count, std::uint64_t seed) {
  TestRandom random(seed);
  Bytes bytes(count);
  // Each byte is the low 8 bits of one Next() result.
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random.Next());
  return bytes;
}

// Runs of random length (1..300) of random values.
inline Bytes RunBytes(std::size_t count, std::uint64_t seed) {
  TestRandom random(seed);
  Bytes bytes;
  while (bytes.size() < count) {
    // Run length is 1 + Next() % 300, so 1..300. Each run costs two Next() calls, one for its
    // length and one for its value.
    const std::size_t run = 1 + random.Next() % 300;
    const auto value = static_cast<std::uint8_t>(random.Next());
    // The last run is cut short so the result has exactly `count` bytes.
    for (std::size_t i = 0; i < run && bytes.size() < count; ++i) bytes.push_back(value);
  }
  return bytes;
}

// English-like text: words drawn from a small vocabulary.
inline Bytes TextBytes(std::size_t count, std::uint64_t seed) {
  static const char* const kWords[] = {
      "the ",       "launcher ", "reads ",   "pictures ", "from ",    "an ",      "archive ",
      "and ",       "draws ",    "them ",    "in ",       "its ",     "window. ", "Each ",
      "entry ",     "is ",       "decoded ", "once; ",    "buttons ", "change ",  "when ",
      "pressed.\n", "sound ",    "stays ",   "idle ",     "\n"};
  TestRandom random(seed);
  Bytes bytes;
  while (bytes.size() < count) {
    // The vocabulary size comes from sizeof division, 26 entries. The last word may be cut off
    // when `count` is reached.
    const char* word = kWords[random.Next() % (sizeof kWords / sizeof kWords[0])];
    for (const char* c = word; *c && bytes.size() < count; ++c) {
      bytes.push_back(static_cast<std::uint8_t>(*c));
    }
  }
  return bytes;
}

// 24-bit pixel rows: a colour gradient that changes every 8 rows, with grey rectangles over it.
inline Bytes GradientBytes(std::size_t count, std::uint32_t width = 97) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t pixel = i / 3;
    const std::size_t x = pixel % width;
    const std::size_t y = pixel / width;
    const std::size_t channel = i % 3;
    // Rectangles are 16×16 pixel blocks where (x/16 + y/16) % 3 is 0. For i = 0 the pixel (0,0) is
    // flat and gives 0x80. For i = 48, pixel 16 is at x 16 in row 0, not flat, and channel 0 gives
    // 16.
    const bool flat = (x / 16 + y / 16) % 3 == 0;
    bytes[i] = flat ? static_cast<std::uint8_t>(0x80 + y / 16)
                    : static_cast<std::uint8_t>(x * (channel + 1) + (y / 8) * 2);
  }
  return bytes;
}

inline Bytes Slice(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes ToBytes(const EString& text) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.Data());
  return Bytes(data, data + text.Length());
}

// The byte code of `plain`, made in one Encode call (or in `pieces` calls).
inline Bytes EncodeByteCode(const Bytes& plain, const ElaraEncodeOptions& options = {},
                            ElaraEncodeStatistics* statistics = nullptr, std::size_t pieces = 1) {
  ELARAEncodeContext encoder;
  EXPECT_TRUE(encoder.PrepareArchiveCode(options).Succeeded());
  // With one piece, step is the whole size. For empty input the loop makes no Encode call, but
  // Finish still runs.
  const std::size_t step = pieces > 1 ? plain.size() / pieces + 1 : plain.size();
  for (std::size_t done = 0; done < plain.size(); done += step) {
    const std::size_t n = std::min(step, plain.size() - done);
    EXPECT_TRUE(encoder.Encode(plain.data() + done, static_cast<std::uint32_t>(n)).Succeeded());
  }
  EXPECT_TRUE(encoder.Finish().Succeeded());
  // Statistics are copied after Finish, so they cover the whole stream.
  if (statistics) *statistics = encoder.GetStatistics();
  return ToBytes(encoder.GetOutput());
}

inline Bytes EncodeShuffle(const Bytes& plain, const char* password) {
  ELARAEncodeContext encoder;
  EXPECT_TRUE(encoder.PrepareShuffle(password).Succeeded());
  EXPECT_TRUE(encoder.Encode(plain.data(), static_cast<std::uint32_t>(plain.size())).Succeeded());
  EXPECT_TRUE(encoder.Finish().Succeeded());
  return ToBytes(encoder.GetOutput());
}

// Byte code, then the shuffle over it ("elara_crypt").
inline Bytes EncodeCrypt(const Bytes& plain, const char* password) {
  ELARAEncodeContext outer;
  EXPECT_TRUE(outer.PrepareShuffle(password).Succeeded());
  ELARAEncodeContext inner;
  // The inner context's byte code is passed to the outer one, which shuffles it. Only the inner
  // context is finished here, and the result is read from the outer context.
  inner.AttachContext(&outer);
  EXPECT_TRUE(inner.PrepareArchiveCode().Succeeded());
  EXPECT_TRUE(inner.Encode(plain.data(), static_cast<std::uint32_t>(plain.size())).Succeeded());
  EXPECT_TRUE(inner.Finish().Succeeded());
  return ToBytes(outer.GetOutput());
}

enum class Coding { ByteCode, Shuffle, Crypt };

// Decodes `want` bytes of `coded` in requests of `chunk` bytes; stops at the first short answer.
inline Bytes Decode(Coding coding, const Bytes& coded, std::size_t want,
                    const char* password = nullptr, std::size_t chunk = 16384,
                    std::uint32_t inputSize = kArchiveContextInputSize) {
  EMemoryFile file;
  EXPECT_TRUE(file.OpenView(coded.data(), static_cast<std::uint32_t>(coded.size())).Succeeded());
  // Both contexts take the same input size, though the inner one is used only for Crypt.
  ELARADecodeContext outer(inputSize);
  ELARADecodeContext inner(inputSize);
  outer.AttachFile(&file);
  ELARADecodeContext* last = &outer;
  // Crypt mirrors EncodeCrypt. The outer context reads the file and undoes the shuffle, the inner
  // one decodes the byte code from the outer, and requests go to `last`.
  switch (coding) {
    case Coding::ByteCode:
      EXPECT_TRUE(outer.PrepareArchiveCode().Succeeded());
      break;
    case Coding::Shuffle:
      EXPECT_TRUE(outer.PrepareShuffle(password).Succeeded());
      break;
    case Coding::Crypt:
      EXPECT_TRUE(outer.PrepareShuffle(password).Succeeded());
      inner.AttachContext(&outer);
      EXPECT_TRUE(inner.PrepareArchiveCode().Succeeded());
      last = &inner;
      break;
  }
  Bytes plain(want);
  std::size_t done = 0;
  while (done < want) {
    const std::size_t asked = std::min(chunk, want - done);
    const std::uint32_t got = last->Decode(plain.data() + done, static_cast<std::uint32_t>(asked));
    done += got;
    if (got < asked) break;
  }
  // The vector is cut to the bytes actually produced, so a short decode shows up as a shorter
  // result rather than trailing zeros.
  plain.resize(done);
  return plain;
}

}  // namespace esl_test
