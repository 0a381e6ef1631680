/*
 * Round-trips signed 16-bit values through the word coder: WordCodeEncoder writes them into an
 * EBitStreamWriter, and ELARADecodeContext reads them back from a memory view of those bytes. The
 * encoder runs Start, Encode and Finish for one frame, then Restart on a second writer, which
 * keeps its models. The decoder mirrors this: PrepareWordCode on the first stream, then
 * AttachFile, ResetBitBuffer and RestartWordCode for the second. A second test cuts a stream short
 * and expects a correct but shorter prefix.
 */
#include <gtest/gtest.h>

#include <vector>

#include "library/files/word_code_encoder.h"
#include "tests/files/elara_test_support.h"

namespace esl_test {
namespace {

using Words = std::vector<std::int16_t>;

// Small values, zero runs longer than one run symbol holds, and escaped 16-bit values.
Words MixedWords(std::size_t count, std::uint64_t seed) {
  TestRandom random(seed);
  Words words;
  while (words.size() < count) {
    const std::uint32_t kind = random.Next() % 10;
    if (kind < 2) {
      // A run takes 0 to 599 zeros; a draw of 0 adds nothing.
      words.insert(words.end(), random.Next() % 600, 0);
    } else if (kind < 3) {
      words.push_back(static_cast<std::int16_t>(random.Next()));
    } else {
      // Values from -20 to 20, making up about 70 percent of the draws.
      words.push_back(static_cast<std::int16_t>(static_cast<int>(random.Next() % 41) - 20));
    }
  }
  // The last run can overshoot count, so the list is trimmed to exactly count values.
  words.resize(count);
  return words;
}

Bytes Stream(const EBitStreamWriter& writer) {
  return Bytes(writer.GetBytes(), writer.GetBytes() + writer.GetByteCount());
}

using WordCodeTest = HeapCheckedTest;

TEST_F(WordCodeTest, FramesRoundTripAfterRawBitsWithModelsKeptOnRestart) {
  const Words first = MixedWords(20000, 1);
  const Words second = MixedWords(7000, 2);
  // Values at both ends of the 16-bit range and on either side of plus and minus 128, followed by
  // zero runs of two and one.
  Words edge = {-32768, 32767, -129, 128, -128, 127, 0, 0, 1, -1, 0};

  WordCodeEncoder encoder;
  EBitStreamWriter one;
  EBitStreamWriter two;
  one.PutBits(0x15, 5);  // the coder starts at any bit position
  ASSERT_EQ(encoder.Start(one), EslSuccess);
  ASSERT_EQ(encoder.Encode(first.data(), static_cast<std::uint32_t>(first.size())), EslSuccess);
  ASSERT_EQ(encoder.Encode(edge.data(), static_cast<std::uint32_t>(edge.size())), EslSuccess);
  encoder.Finish();
  // Restart continues with the models trained on the first frame. The second stream therefore
  // decodes only after the decoder has read the first frame in full.
  ASSERT_EQ(encoder.Restart(two), EslSuccess);
  ASSERT_EQ(encoder.Encode(second.data(), static_cast<std::uint32_t>(second.size())), EslSuccess);
  encoder.Finish();

  const Bytes streamOne = Stream(one);
  const Bytes streamTwo = Stream(two);
  EMemoryFile fileOne;
  EMemoryFile fileTwo;
  ASSERT_EQ(fileOne.OpenView(streamOne.data(), static_cast<std::uint32_t>(streamOne.size())),
            EslSuccess);
  ASSERT_EQ(fileTwo.OpenView(streamTwo.data(), static_cast<std::uint32_t>(streamTwo.size())),
            EslSuccess);
  ELARADecodeContext context(256);
  context.AttachFile(&fileOne);
  ASSERT_EQ(context.RestartWordCode(), EslGeneralError);  // nothing to continue yet
  // The 5 raw bits are read with GetBits before PrepareWordCode, so the word code starts at the
  // same bit offset the encoder saw.
  EXPECT_EQ(context.GetBits(5), 0x15u);
  ASSERT_EQ(context.PrepareWordCode(), EslSuccess);
  Words out(first.size());
  // Requests that end inside zero runs.
  std::uint32_t done = 0;
  // Requests go 1, 4, 13, 40, 121 and so on; the last one is clipped to the values left.
  for (std::uint32_t request = 1; done < out.size(); request = request * 3 + 1) {
    const auto want =
        std::min<std::uint32_t>(request, static_cast<std::uint32_t>(out.size()) - done);
    ASSERT_EQ(context.DecodeWords(out.data() + done, want), want);
    done += want;
  }
  EXPECT_EQ(out, first);
  Words edgeOut(edge.size());
  // The edge values were encoded in the same frame, so they follow without another Prepare.
  ASSERT_EQ(context.DecodeWords(edgeOut.data(), static_cast<std::uint32_t>(edge.size())),
            edge.size());
  EXPECT_EQ(edgeOut, edge);

  context.AttachFile(&fileTwo);
  // Bits already buffered from the first file must be dropped before the restart reads the second
  // stream from its start.
  context.ResetBitBuffer();
  ASSERT_EQ(context.RestartWordCode(), EslSuccess);
  Words secondOut(second.size());
  ASSERT_EQ(context.DecodeWords(secondOut.data(), static_cast<std::uint32_t>(second.size())),
            second.size());
  EXPECT_EQ(secondOut, second);
}

TEST_F(WordCodeTest, TruncatedStreamDecodesFewerValues) {
  const Words words = MixedWords(5000, 3);
  WordCodeEncoder encoder;
  EBitStreamWriter writer;
  ASSERT_EQ(encoder.Start(writer), EslSuccess);
  ASSERT_EQ(encoder.Encode(words.data(), static_cast<std::uint32_t>(words.size())), EslSuccess);
  encoder.Finish();
  const Bytes whole = Stream(writer);
  // The cut is a third of the stream, rounded down to whole 4-byte words: 1000 bytes gives 333,
  // then 332.
  const Bytes cut(whole.begin(), whole.begin() + whole.size() / 3 / 4 * 4);
  EMemoryFile file;
  ASSERT_EQ(file.OpenView(cut.data(), static_cast<std::uint32_t>(cut.size())), EslSuccess);
  ELARADecodeContext context(64);
  context.AttachFile(&file);
  ASSERT_EQ(context.PrepareWordCode(), EslSuccess);
  Words out(words.size());
  const std::uint32_t got = context.DecodeWords(out.data(), static_cast<std::uint32_t>(out.size()));
  EXPECT_LT(got, words.size());
  out.resize(got);
  EXPECT_EQ(out, Words(words.begin(), words.begin() + got));
}

}  // namespace
}  // namespace esl_test
