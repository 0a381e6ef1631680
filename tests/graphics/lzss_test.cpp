/*
 * Tests LzssDecode on streams from LzssEncode and on hand-made streams, and tests the NCF
 * container that wraps such a stream behind a header of decoded and compressed sizes. A stream is
 * flag bytes whose bits, lowest first, mark a literal byte (1) or a two-byte match (0) into a
 * 4096-byte window; decoding writes its first byte to the window at 4078. The hand-made cases
 * trace the match bytes: 0xEE 0xF2 is position 0xFEE = 4078 and length 2 + 3 = 5. The tests also
 * check the output limit, bytes skipped at the start, decoding on two threads at once, and header
 * checks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "graphics/image_loader.h"
#include "graphics/lzss_encoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The output has 8 guard bytes of 0xCC past the limit, all checked afterwards. The rest is zeroed
// so that bytes never written read as 0, as the expected values assume.
Bytes Decode(const Bytes& stream, int outputSize, unsigned skip = 0,
             std::uint32_t* written = nullptr) {
  Bytes output(static_cast<std::size_t>(outputSize) + 8, 0xCC);  // the last 8 guard the limit
  std::fill(output.begin(), output.begin() + outputSize, 0);
  // Arguments: stream length, stream, output, bytes to skip, output limit. The return is the count
  // of bytes written.
  const std::uint32_t count =
      LzssDecode(static_cast<int>(stream.size()), stream.data(), output.data(), skip, outputSize);
  if (written) *written = count;
  for (std::size_t i = static_cast<std::size_t>(outputSize); i < output.size(); ++i) {
    EXPECT_EQ(output[i], 0xCC) << "wrote past the output limit";
  }
  output.resize(static_cast<std::size_t>(outputSize));
  return output;
}

// The encoder's buffer is released with FreeFileBytes after copying.
Bytes Encode(const Bytes& input) {
  std::uint32_t size = 0;
  std::uint8_t* stream = LzssEncode(input.data(), static_cast<std::uint32_t>(input.size()), &size);
  EXPECT_NE(stream, nullptr);
  Bytes result(stream, stream + size);
  FreeFileBytes(stream);
  return result;
}

TEST(Lzss, EncoderOutputReadsBackExactly) {
  std::mt19937 random(7);
  struct Case {
    const char* name;
    Bytes data;
  };
  std::vector<Case> cases;
  cases.push_back({"one byte", {42}});
  cases.push_back({"two bytes", {1, 2}});
  // 1000 bytes exceed the longest match of 18, so the encoder must chain many matches.
  cases.push_back({"a run longer than the longest match", Bytes(1000, 0xAB)});
  Bytes noise(20000);
  for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
  cases.push_back({"noise", noise});
  Bytes rows;  // a repeating row pattern, like a picture with vertical stripes
  for (int i = 0; i < 60000; ++i) rows.push_back(static_cast<std::uint8_t>((i % 300) / 7));
  cases.push_back({"repeating rows", rows});
  // Every byte of the second half repeats the byte 4095 positions back.
  Bytes far;  // repeats 4095 bytes back, at the window's reach
  for (int i = 0; i < 4095; ++i) far.push_back(static_cast<std::uint8_t>(random()));
  for (int i = 0; i < 4095; ++i) far.push_back(far[static_cast<std::size_t>(i)]);
  cases.push_back({"repeats at the window's reach", far});
  for (const Case& c : cases) {
    const Bytes stream = Encode(c.data);
    std::uint32_t written = 0;
    EXPECT_EQ(Decode(stream, static_cast<int>(c.data.size()), 0, &written), c.data) << c.name;
    EXPECT_EQ(written, c.data.size()) << c.name;
  }
  // Rows repeat every 300 bytes, so the 60000-byte input must shrink below 7500.
  EXPECT_LT(Encode(rows).size(), rows.size() / 8) << "repetition should compress";
}

TEST(Lzss, HandMadeStreamsStopWhereTheyShould) {
  // Window position of the first byte produced: matches at 4078 copy what was just written.
  struct Case {
    const char* name;
    Bytes stream;
    int outputSize;
    unsigned skip;
    Bytes expected;  // the output, then zeros
    // The count LzssDecode returns, skipped bytes not counted.
    std::uint32_t written;
  };
  // Traced: "input ends in the middle of a match" has one match byte of two, so it stops after 'x'
  // with 1 written. "output limit cuts a match" asks for 18 bytes but stops at 4. "skip drops"
  // discards '1' and '2' and then writes two bytes.
  const Case cases[] = {
      {"literals", {0xFF, 'a', 'b', 'c'}, 3, 0, {'a', 'b', 'c'}, 3},
      // Flag 0b01: literal 'x', then a match of 5 at 4078 that overlaps what it produces.
      {"overlapping match repeats",
       {0x01, 'x', 0xEE, 0xF2},
       6,
       0,
       {'x', 'x', 'x', 'x', 'x', 'x'},
       6},
      {"input ends in the middle of a match", {0x01, 'x', 0xEE}, 4, 0, {'x', 0, 0, 0}, 1},
      {"input ends before a flagged literal", {0x03, 'x'}, 4, 0, {'x', 0, 0, 0}, 1},
      {"output limit cuts a match", {0x01, 'x', 0xEE, 0xFF}, 4, 0, {'x', 'x', 'x', 'x'}, 4},
      {"output limit cuts literals", {0xFF, '1', '2', '3', '4'}, 2, 0, {'1', '2'}, 2},
      {"skip drops the first bytes", {0xFF, '1', '2', '3', '4', '5'}, 2, 2, {'3', '4'}, 2},
      {"skip past the end of the input", {0xFF, '1', '2'}, 2, 5, {0, 0}, 0},
      // Nine literals: the ninth needs a second flag byte.
      {"second flag byte",
       {0xFF, '1', '2', '3', '4', '5', '6', '7', '8', 0x01, '9'},
       9,
       0,
       {'1', '2', '3', '4', '5', '6', '7', '8', '9'},
       9},
      // A match at 0 reads the zeroed window.
      {"match from the zeroed window", {0x00, 0x00, 0x00}, 3, 0, {0, 0, 0}, 3},
  };
  for (const Case& c : cases) {
    // Starts at 99, so a result that never set it shows up.
    std::uint32_t written = 99;
    EXPECT_EQ(Decode(c.stream, c.outputSize, c.skip, &written), c.expected) << c.name;
    EXPECT_EQ(written, c.written) << c.name;
  }
  std::uint8_t output[4] = {};
  const std::uint8_t stream[] = {0xFF, 'a'};
  // A negative input length or a negative limit writes nothing and returns 0.
  EXPECT_EQ(LzssDecode(-1, stream, output, 0, 4), 0u);
  EXPECT_EQ(LzssDecode(2, stream, output, 0, -4), 0u);
}

// The window's last 18 bytes start at zero in every decode, whatever an earlier decode left.
TEST(Lzss, EveryDecodeStartsFromAZeroedWindow) {
  // 18 literals fill window positions 4078 ... 4095.
  Bytes fill = {0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 9, 10, 11, 12, 13, 14, 15, 16, 0x03, 17, 18};
  // This decode fills window positions 4078 to 4095 with 1 to 18.
  EXPECT_EQ(Decode(fill, 18)[17], 18);
  // A single match of 18 bytes from 4078, read before anything is written there: 0xEE, 0xFF.
  const Bytes readTail = {0x00, 0xEE, 0xFF};
  // If the window carried over from the decode above, these 18 bytes would be 1 to 18 rather than
  // zeros.
  EXPECT_EQ(Decode(readTail, 18), Bytes(18, 0));
}

// Two different streams decode at the same time, five times each. Both outputs must come out
// exact, so the decoder cannot keep shared state between calls.
TEST(Lzss, DecodesOnTwoThreadsAtOnce) {
  Bytes first(200000), second(200000);
  for (std::size_t i = 0; i < first.size(); ++i) {
    first[i] = static_cast<std::uint8_t>(i / 5);
    second[i] = static_cast<std::uint8_t>(i * 7 / 3);
  }
  const Bytes firstStream = Encode(first);
  const Bytes secondStream = Encode(second);
  Bytes firstOut, secondOut;
  std::thread worker([&] {
    for (int i = 0; i < 5; ++i) firstOut = Decode(firstStream, static_cast<int>(first.size()));
  });
  for (int i = 0; i < 5; ++i) secondOut = Decode(secondStream, static_cast<int>(second.size()));
  worker.join();
  EXPECT_EQ(firstOut, first);
  EXPECT_EQ(secondOut, second);
}

// A zeroed NCF header with the decoded size at byte 32 and the compressed size at 36, both
// little-endian.
Bytes NcfHeader(std::uint32_t decodedSize, std::uint32_t compressedSize) {
  Bytes header(kNcfHeaderBytes, 0);
  for (int i = 0; i < 4; ++i) {
    header[32 + i] = static_cast<std::uint8_t>(decodedSize >> (8 * i));
    header[36 + i] = static_cast<std::uint8_t>(compressedSize >> (8 * i));
  }
  return header;
}

TEST(Ncf, EncodedFileReadsBack) {
  Bytes data(5000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 251 / 3);
  std::uint32_t ncfSize = 0;
  std::uint8_t* ncf =
      EncodeNcfBytes(data.data(), static_cast<std::uint32_t>(data.size()), &ncfSize);
  ASSERT_NE(ncf, nullptr);
  std::uint32_t decodedSize = 0;
  std::uint8_t* decoded = DecodeNcfBytes(ncf, ncfSize, &decodedSize);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(Bytes(decoded, decoded + decodedSize), data);
  FreeFileBytes(decoded);
  FreeFileBytes(ncf);
}

TEST(Ncf, RefusesImpossibleHeaders) {
  auto with = [](Bytes header, Bytes stream) {
    header.insert(header.end(), stream.begin(), stream.end());
    return header;
  };
  struct Case {
    const char* name;
    Bytes file;
  };
  // Worked numbers: "compressed size past the data" declares 5 stream bytes where only 4 follow.
  // "more than nine" declares 37 bytes out of 4 in, above 9 x 4 = 36. A header of 39 bytes ends
  // before the compressed-size field does.
  const Case cases[] = {
      {"header cut short", Bytes(39, 0)},
      {"compressed size past the data", with(NcfHeader(3, 5), {0xFF, 'a', 'b', 'c'})},
      {"decompressed size zero", with(NcfHeader(0, 4), {0xFF, 'a', 'b', 'c'})},
      {"more than nine bytes out per byte in", with(NcfHeader(37, 4), {0xFF, 'a', 'b', 'c'})},
      {"decompressed size above the limit", with(NcfHeader(0xFFFFFFFF, 4), {0xFF, 'a', 'b', 'c'})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeNcfBytes(c.file.data(), c.file.size()), nullptr) << c.name;
  }
  // A stream shorter than declared leaves the rest zero.
  const Bytes shortStream = with(NcfHeader(6, 4), {0xFF, 'a', 'b', 'c'});
  std::uint32_t size = 0;
  std::uint8_t* decoded = DecodeNcfBytes(shortStream.data(), shortStream.size(), &size);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(Bytes(decoded, decoded + size), (Bytes{'a', 'b', 'c', 0, 0, 0}));
  FreeFileBytes(decoded);
}

}  // namespace
