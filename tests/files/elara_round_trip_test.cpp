// Round trips through the encoders and the decode contexts: every coding over data of every kind,
// requests of awkward sizes, and the encoder's choice of literals and copies.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "library/files/check_word.h"
#include "library/files/elara_decode_context.h"
#include "library/files/elara_encode_context.h"
#include "tests/files/elara_test_support.h"

namespace esl_test {
namespace {

// A named data generator: `make` builds a fresh byte vector on each call, and `name` labels the
// failing sample through SCOPED_TRACE.
struct Sample {
  const char* name;
  std::function<Bytes()> make;
};

// The samples cover the edges as well as the bulk kinds. They include empty input, one non-zero
// and one zero byte, three bytes, random, run, text and gradient data, 70000 zeros, and every byte
// value twice.
const Sample kSamples[] = {
    {"empty", [] { return Bytes{}; }},
    {"one_byte", [] { return Bytes{0x5A}; }},
    {"one_zero", [] { return Bytes{0x00}; }},
    {"three_bytes",
     [] {
       return Bytes{1, 2, 3};
     }},
    {"random_1001", [] { return RandomBytes(1001, 1); }},
    {"runs_5003", [] { return RunBytes(5003, 2); }},
    {"text_20000", [] { return TextBytes(20000, 3); }},
    {"gradient_30001", [] { return GradientBytes(30001); }},
    {"zeros_70000", [] { return Bytes(70000, 0); }},
    {"all_values_twice",
     [] {
       // 512 bytes: the values 0..255 in order, then the same 256 again, so the second half
       // repeats the first at distance 256.
       Bytes bytes;
       for (int round = 0; round < 2; ++round) {
         for (int v = 0; v < 256; ++v) bytes.push_back(static_cast<std::uint8_t>(v));
       }
       return bytes;
     }},
};

class ElaraRoundTripTest : public HeapCheckedTest {};

// Each sample is decoded with its exact size as the wanted count. Decode stops at the first short
// answer, so a decoder that yields too few bytes gives a shorter vector and fails the comparison.
TEST_F(ElaraRoundTripTest, EveryCodingGivesBackEverySample) {
  for (const Sample& sample : kSamples) {
    SCOPED_TRACE(sample.name);
    const Bytes plain = sample.make();
    // The byte code takes no password, while the shuffle and the crypt must be decoded with the
    // same "pass" they were encoded with.
    EXPECT_EQ(Decode(Coding::ByteCode, EncodeByteCode(plain), plain.size()), plain);
    EXPECT_EQ(Decode(Coding::Shuffle, EncodeShuffle(plain, "pass"), plain.size(), "pass"), plain);
    EXPECT_EQ(Decode(Coding::Crypt, EncodeCrypt(plain, "pass"), plain.size(), "pass"), plain);
  }
}

TEST_F(ElaraRoundTripTest, RequestSizesAndInputBlocksDoNotChangeTheBytes) {
  // Copies are split between requests; input blocks end inside words and inside blocks.
  const Bytes plain = [] {
    // 9000 text bytes followed by 9000 run bytes, 18000 in all, so both copy-rich and repeat-rich
    // stretches are crossed.
    Bytes bytes = TextBytes(9000, 4);
    const Bytes runs = RunBytes(9000, 5);
    bytes.insert(bytes.end(), runs.begin(), runs.end());
    return bytes;
  }();
  // Both streams are encoded once. Only the decoder's request size (`chunk`) and the input size
  // given to its contexts vary per case.
  const Bytes code = EncodeByteCode(plain);
  const Bytes crypt = EncodeCrypt(plain, "chunks");
  struct Case {
    const char* name;
    std::size_t chunk;
    std::uint32_t inputSize;
  };
  // With 18000 bytes and a chunk of 7, Decode makes 2572 requests, the last for 3 bytes. A chunk
  // of 65536 is cut to the 18000 left, so one request asks for everything.
  const Case cases[] = {
      {"one_byte_requests", 1, kArchiveContextInputSize},
      {"odd_requests", 7, kArchiveContextInputSize},
      {"large_requests", 65536, kArchiveContextInputSize},
      {"input_of_5_bytes", 333, 5},
      {"input_of_1_byte", 333, 1},
      {"input_of_36_bytes", 100, 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(Coding::ByteCode, code, plain.size(), nullptr, c.chunk, c.inputSize), plain);
    EXPECT_EQ(Decode(Coding::Crypt, crypt, plain.size(), "chunks", c.chunk, c.inputSize), plain);
  }
}

TEST_F(ElaraRoundTripTest, EncodingInPiecesMatchesTheDecoder) {
  // Width 50 instead of the default 97, so the pixel rows and flat rectangles fall at other
  // offsets.
  const Bytes plain = GradientBytes(20000, 50);
  // Seven pieces: step is 20000 / 7 + 1 = 2858, giving six Encode calls of 2858 bytes and a last
  // call of 2852.
  EXPECT_EQ(Decode(Coding::ByteCode, EncodeByteCode(plain, {}, nullptr, 7), plain.size()), plain);
}

TEST_F(ElaraRoundTripTest, EncoderChoosesLiteralsRepeatsAndOccurrenceCopies) {
  struct Case {
    const char* name;
    Bytes plain;
    bool repeats;
    bool copies;
  };
  // A false flag only skips that check; it does not require the count to be zero.
  const Case cases[] = {
      {"runs", RunBytes(4000, 6), true, false},
      {"text", TextBytes(4000, 7), false, true},
      {"gradient", GradientBytes(8000), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ElaraEncodeStatistics statistics;
    const Bytes code = EncodeByteCode(c.plain, {}, &statistics);
    // Every case must emit both plain literals and escaped literals, whatever else the encoder
    // chooses.
    EXPECT_GT(statistics.literals, 0u);
    EXPECT_GT(statistics.escapedLiterals, 0u);
    if (c.repeats) {
      EXPECT_GT(statistics.repeats, 0u);
    }
    if (c.copies) {
      EXPECT_GT(statistics.occurrenceCopies, 0u);
    }
    // Each stream must shrink below half its input, for example under 2000 bytes for the 4000 run
    // bytes.
    EXPECT_LT(code.size(), c.plain.size() / 2);
    EXPECT_EQ(Decode(Coding::ByteCode, code, c.plain.size()), c.plain);
  }
}

TEST_F(ElaraRoundTripTest, EncoderOptionsKeepTheStreamReadable) {
  const Bytes plain = TextBytes(6000, 8);
  struct Case {
    const char* name;
    ElaraEncodeOptions options;
  };
  const Case cases[] = {
      {"literals_only", {0, false, 4}},
      {"repeats_only", {0, true, 2}},
      {"near_selectors", {3, true, 1}},
      {"every_selector", {255, true, 1}},
  };
  // The checks follow the options actually set: a zero maxSelector must produce no occurrence
  // copies, and disabled repeats must produce no repeats. Every case must still decode to the same
  // text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ElaraEncodeStatistics statistics;
    const Bytes code = EncodeByteCode(plain, c.options, &statistics);
    if (c.options.maxSelector == 0) {
      EXPECT_EQ(statistics.occurrenceCopies, 0u);
    }
    if (!c.options.repeats) {
      EXPECT_EQ(statistics.repeats, 0u);
    }
    EXPECT_EQ(Decode(Coding::ByteCode, code, plain.size()), plain);
  }
}

TEST_F(ElaraRoundTripTest, LongInputsPassTheHistoryWrapAndThePoolLimit) {
  // 300 KiB of mixed data: the 64 KiB history wraps several times and random data fills the
  // 2048 pool models early on.
  Bytes plain = RandomBytes(100000, 9);
  // 100000 random bytes, then 80000 text, 70000 gradient (width 211) and 60000 run bytes make
  // 310000 bytes, about 4.7 times a 65536-byte history.
  for (const Bytes& part : {TextBytes(80000, 10), GradientBytes(70000, 211), RunBytes(60000, 11)}) {
    plain.insert(plain.end(), part.begin(), part.end());
  }
  ElaraEncodeStatistics statistics;
  const Bytes code = EncodeByteCode(plain, {}, &statistics);
  EXPECT_GT(statistics.occurrenceCopies, 0u);
  EXPECT_EQ(Decode(Coding::ByteCode, code, plain.size()), plain);
  EXPECT_EQ(Decode(Coding::Crypt, EncodeCrypt(plain, "long"), plain.size(), "long"), plain);
}

TEST_F(ElaraRoundTripTest, CopySearchChoosesWhatAPlainSearchChose) {
  // The copy search screens selectors through the bytes that followed each occurrence. Its
  // choices (the longest copy, then the least selector) must stay those of trying every selector
  // against the history: the hashes of these streams were taken from that plain search. The
  // inputs pass the history wrap, and the second has rare bytes whose oldest occurrences outlive
  // the history.
  Bytes mixed = RandomBytes(100000, 9);
  for (const Bytes& part : {TextBytes(80000, 10), GradientBytes(70000, 211), RunBytes(60000, 11)}) {
    mixed.insert(mixed.end(), part.begin(), part.end());
  }
  // Marks every 9973rd byte of ASCII text with one of 0xF0..0xF6, 16 positions in all. Index 0
  // gets 0xF0, and 9973 gets 0xF5 because 9973 % 7 is 5.
  Bytes rare = TextBytes(150000, 12);
  for (std::size_t i = 0; i < rare.size(); i += 9973) {
    rare[i] = static_cast<std::uint8_t>(0xF0 + i % 7);
  }
  struct Case {
    const Bytes& plain;
    ElaraEncodeOptions options;
    std::uint64_t hash;
    std::size_t size;
  };
  // Each case pins the stream's size and FNV-1a hash. Any change in the encoder's choices fails
  // here, even when the stream still decodes.
  const Case cases[] = {
      {mixed, {}, 0x7ee9e0b281149527ull, 133433},
      {mixed, {7, true, 4}, 0x835ae41d1e9e71cfull, 138509},
      {mixed, {255, true, 1}, 0x74dee3818a72fc84ull, 143493},
      {mixed, {40, false, 3}, 0xc20b3511b7922faaull, 136113},
      {rare, {}, 0x905a082bcea7b6d4ull, 26573},
      {rare, {7, true, 4}, 0x3ab317f6e02ac3b1ull, 29241},
      {rare, {255, true, 1}, 0x97dbf7cea20a32e5ull, 27341},
      {rare, {40, false, 3}, 0xf91b3e954e5439b7ull, 29417},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.plain.size() << " bytes, selectors " << c.options.maxSelector
                 << ", shortest copy " << c.options.minCopyLength);
    const Bytes code = EncodeByteCode(c.plain, c.options);
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    // The FNV-1a step folds each byte in by xor and then multiplies by the prime; the order of
    // those two steps matters.
    for (const std::uint8_t byte : code) hash = (hash ^ byte) * 1099511628211ull;
    EXPECT_EQ(code.size(), c.size);
    EXPECT_EQ(hash, c.hash);
  }
}

TEST_F(ElaraRoundTripTest, EncoderWritesToAFileObject) {
  const Bytes plain = TextBytes(3000, 12);
  EMemoryFile file;
  ASSERT_TRUE(file.Create(0).Succeeded());
  ELARAEncodeContext encoder(64);  // small blocks: carries must stay in the undelivered tail
  encoder.AttachFile(&file);
  ASSERT_TRUE(encoder.PrepareArchiveCode().Succeeded());
  ASSERT_TRUE(encoder.Encode(plain.data(), static_cast<std::uint32_t>(plain.size())).Succeeded());
  ASSERT_TRUE(encoder.Finish().Succeeded());
  // With a file attached, Finish leaves nothing in the in-memory output, and the file's content
  // must equal the one-call in-memory encoding.
  EXPECT_TRUE(encoder.GetOutput().IsEmpty());
  EXPECT_EQ(Content(file), EncodeByteCode(plain));
}

TEST_F(ElaraRoundTripTest, EncoderRefusesWorkWithoutAPreparedCode) {
  ELARAEncodeContext encoder;
  const std::uint8_t byte = 1;
  // Without PrepareArchiveCode or PrepareShuffle, both Encode and Finish report failure.
  EXPECT_TRUE(encoder.Encode(&byte, 1).Failed());
  EXPECT_TRUE(encoder.Finish().Failed());
}

TEST_F(ElaraRoundTripTest, CheckWordFoldsBytesByPositionAcrossCalls) {
  const Bytes plain = RandomBytes(103, 13);
  std::uint8_t expected[4] = {};
  // Byte k is xored into slot k % 4 of the expected word, so byte 102 of the 103 lands in slot 2.
  for (std::size_t k = 0; k < plain.size(); ++k) expected[k % 4] ^= plain[k];
  struct Case {
    const char* name;
    std::size_t step;
  };
  for (const Case& c : {Case{"whole", 103}, Case{"bytes", 1}, Case{"threes", 3}, Case{"tens", 10},
                        Case{"thirty-fives", 35}}) {
    SCOPED_TRACE(c.name);
    CheckWord check;
    for (std::size_t done = 0; done < plain.size(); done += c.step) {
      // The last call takes only what is left. Threes makes 34 calls of 3 and one of 1, and
      // thirty-fives makes 35, 35 and 33. Such calls start at positions not divisible by 4, so the
      // slot position must carry across calls.
      check.Add(plain.data() + done, std::min(c.step, plain.size() - done));
    }
    EXPECT_TRUE(check.Matches(expected));
    EXPECT_EQ(check.ByteCount(), plain.size());
  }
  const std::uint8_t sample[] = {0x01, 0x02, 0x04, 0x08, 0x10};
  CheckWord small;
  small.Add(sample, sizeof sample);
  // Five bytes: the fifth lands in slot 0 again, so slot 0 is 0x01 ^ 0x10 = 0x11, and the other
  // slots hold the bytes as they are.
  const std::uint8_t smallExpected[4] = {0x11, 0x02, 0x04, 0x08};
  EXPECT_TRUE(small.Matches(smallExpected));
}

}  // namespace
}  // namespace esl_test
