// The bit shuffle: key preparation, the permutation tables against a walk written out here from
// the rules, the shuffle stream on the decode context, and its chaining under the byte code.
#include "library/files/bshf_buffer.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <string>

#include "library/files/elara_decode_context.h"
#include "tests/files/elara_test_support.h"

namespace esl_test {
namespace {

class BshfBufferTest : public HeapCheckedTest {};

Bytes KeyOf(const char* password) {
  EVIBshfBuffer buffer;
  EXPECT_TRUE(buffer.PrepareKey(password).Succeeded());
  const auto* data = reinterpret_cast<const std::uint8_t*>(buffer.GetKey().Data());
  return Bytes(data, data + buffer.GetKey().Length());
}

// The pairing of a block whose walk starts at key byte `start`: input bit i -> output bit [i].
std::array<int, 256> ReferencePositions(const Bytes& key, std::size_t start) {
  std::array<int, 256> positions{};
  std::uint8_t used[32] = {};
  int p = 0;
  std::size_t k = start;
  for (int i = 0; i < 256; ++i) {
    p = (p + key[k]) % 256;
    k = k + 1 == key.size() ? 0 : k + 1;
    while (used[p / 8] == 0xFF) p = (p + 8) % 256;
    while (used[p / 8] & (0x80 >> (p % 8))) {
      p = (p + 1) % 256;
      if (p % 8 == 0) p = (p + 8) % 256;
    }
    used[p / 8] = static_cast<std::uint8_t>(used[p / 8] | (0x80 >> (p % 8)));
    positions[static_cast<std::size_t>(i)] = p;
  }
  return positions;
}

Bytes ReferenceUnshuffle(const Bytes& shuffled, const Bytes& key) {
  Bytes plain(shuffled.size(), 0);
  for (std::size_t block = 0; block * 32 < shuffled.size(); ++block) {
    const auto positions = ReferencePositions(key, block % key.size());
    for (int i = 0; i < 256; ++i) {
      if (shuffled[block * 32 + static_cast<std::size_t>(i / 8)] & (0x80 >> (i % 8))) {
        const int p = positions[static_cast<std::size_t>(i)];
        plain[block * 32 + static_cast<std::size_t>(p / 8)] |=
            static_cast<std::uint8_t>(0x80 >> (p % 8));
      }
    }
  }
  return plain;
}

TEST_F(BshfBufferTest, KeyPreparation) {
  const std::string forty = "0123456789abcdefghijABCDEFGHIJ!#$%&()*+~";
  ASSERT_EQ(forty.size(), 40u);
  EXPECT_EQ(KeyOf(forty.c_str()), Slice(forty));

  const std::string thirtyTwo(32, 'k');
  EXPECT_EQ(KeyOf(thirtyTwo.c_str()), Slice(thirtyTwo));

  // 31 bytes: the 0x1B makes 32 and nothing is derived.
  const std::string thirtyOne(31, 'm');
  EXPECT_EQ(KeyOf(thirtyOne.c_str()), Slice(thirtyOne + "\x1B"));

  // "abc": a b c 1B, then key[i - 1] + key[i mod 4]: 1B+61=7C, 7C+62=DE, DE+63=41, 41+1B=5C,
  // 5C+61=BD ...
  const Bytes abc = KeyOf("abc");
  ASSERT_EQ(abc.size(), 32u);
  const Bytes head = {'a', 'b', 'c', 0x1B, 0x7C, 0xDE, 0x41, 0x5C, 0xBD};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), abc.begin()));
  for (std::size_t i = 4; i < 32; ++i) {
    EXPECT_EQ(abc[i], static_cast<std::uint8_t>(abc[i - 1] + abc[i % 4])) << i;
  }

  // Null and empty passwords use the one default password.
  EXPECT_EQ(KeyOf(nullptr), KeyOf(kDefaultShufflePassword));
  EXPECT_EQ(KeyOf(""), KeyOf(kDefaultShufflePassword));
  EXPECT_EQ(std::strlen(kDefaultShufflePassword), 1u);
  EXPECT_GE(kDefaultShufflePassword[0], 0x21);
  EXPECT_LE(kDefaultShufflePassword[0], 0x7E);
}

TEST_F(BshfBufferTest, ZeroBlocksStayZeroAndSingleBitsStaySingle) {
  for (const char* password : {"abc", "a longer password of more than 32 bytes"}) {
    SCOPED_TRACE(password);
    EVIBshfBuffer buffer;
    ASSERT_TRUE(buffer.PrepareKey(password).Succeeded());
    std::memset(buffer.input_block, 0, 32);
    buffer.DecodeBlock();
    EXPECT_EQ(Bytes(buffer.output_block, buffer.output_block + 32), Bytes(32, 0));
    for (int bit = 0; bit < 256; ++bit) {
      std::memset(buffer.input_block, 0, 32);
      buffer.input_block[bit / 8] = static_cast<std::uint8_t>(0x80 >> (bit % 8));
      buffer.DecodeBlock();
      int set = 0;
      for (std::uint8_t byte : buffer.output_block) set += std::popcount(byte);
      ASSERT_EQ(set, 1) << "bit " << bit;
    }
  }
}

constexpr ShuffleBlockPath kBlockPaths[] = {ShuffleBlockPath::Portable, ShuffleBlockPath::Avx2,
                                            ShuffleBlockPath::Avx512Gather};

const char* PathName(ShuffleBlockPath path) {
  switch (path) {
    case ShuffleBlockPath::Portable:
      return "portable";
    case ShuffleBlockPath::Avx2:
      return "avx2";
    case ShuffleBlockPath::Avx512Gather:
      return "avx512 gather";
  }
  return "?";
}

// Selects a block path for one test and restores the widest afterwards.
class BlockPathScope {
 public:
  BlockPathScope() : widest_(EVIBshfBuffer::GetBlockPath()) {}
  ~BlockPathScope() { EXPECT_TRUE(EVIBshfBuffer::SetBlockPath(widest_)); }
  BlockPathScope(const BlockPathScope&) = delete;
  BlockPathScope& operator=(const BlockPathScope&) = delete;

 private:
  ShuffleBlockPath widest_;
};

TEST_F(BshfBufferTest, TablesGiveTheReferenceWalkForEveryKeyStart) {
  // Keys up to 1024 bytes use tables (on every block path the processor has); longer keys walk
  // each block.
  const std::string passwords[] = {"pw", std::string(40, 'x') + "y", std::string(64, '\x93'),
                                   std::string(1025, 'q')};
  BlockPathScope restore;
  for (const ShuffleBlockPath path : kBlockPaths) {
    if (!EVIBshfBuffer::SetBlockPath(path)) continue;
    SCOPED_TRACE(PathName(path));
    for (const std::string& password : passwords) {
      SCOPED_TRACE(password.size());
      const Bytes key = KeyOf(password.c_str());
      const std::size_t blocks = key.size() * 2 + 3;  // every key start, twice over
      const Bytes shuffled = RandomBytes(blocks * 32, password.size());
      const Bytes expected = ReferenceUnshuffle(shuffled, key);

      EVIBshfBuffer whole;
      ASSERT_TRUE(whole.PrepareKey(password.c_str()).Succeeded());
      Bytes plain(shuffled.size());
      whole.DecodeBlocks(shuffled.data(), plain.data(), static_cast<std::uint32_t>(blocks));
      EXPECT_EQ(plain, expected);

      EVIBshfBuffer walked;
      ASSERT_TRUE(walked.PrepareKey(password.c_str()).Succeeded());
      for (std::size_t b = 0; b < blocks; ++b) {
        std::memcpy(walked.input_block, shuffled.data() + b * 32, 32);
        walked.DecodeBlockByWalk();
        ASSERT_EQ(Bytes(walked.output_block, walked.output_block + 32),
                  Bytes(expected.begin() + static_cast<std::ptrdiff_t>(b * 32),
                        expected.begin() + static_cast<std::ptrdiff_t>(b * 32 + 32)))
            << "block " << b;
      }
    }
  }
}

// Every wide path the processor offers against the portable one, on many keys, with calls that
// start at every key position, in place and at odd addresses, and with one buffer switching
// paths between calls (its tables are rebuilt in the other form).
TEST_F(BshfBufferTest, WidePathsMatchThePortableOne) {
  BlockPathScope restore;
  bool anyWide = false;
  for (const ShuffleBlockPath path : {ShuffleBlockPath::Avx2, ShuffleBlockPath::Avx512Gather}) {
    if (!EVIBshfBuffer::SetBlockPath(path)) continue;
    anyWide = true;
    SCOPED_TRACE(PathName(path));
    for (std::uint64_t seed = 1; seed <= 120; ++seed) {
      // Passwords of 1 to 70 bytes of any value but zero: keys of 32 to 70 bytes.
      Bytes password = RandomBytes(1 + seed * 7 % 70, seed);
      for (std::uint8_t& byte : password) byte = static_cast<std::uint8_t>(byte | 1);
      password.push_back(0);
      const char* text = reinterpret_cast<const char*>(password.data());
      SCOPED_TRACE(seed);
      const std::size_t keyLength = KeyOf(text).size();
      const std::size_t blocks = keyLength + 1 + seed % 37;
      const Bytes shuffled = RandomBytes(blocks * 32, seed + 1000);

      ASSERT_TRUE(EVIBshfBuffer::SetBlockPath(ShuffleBlockPath::Portable));
      EVIBshfBuffer portable;
      ASSERT_TRUE(portable.PrepareKey(text).Succeeded());
      Bytes expected(shuffled.size());
      portable.DecodeBlocks(shuffled.data(), expected.data(), static_cast<std::uint32_t>(blocks));

      // The same buffer goes on with the wide path, from wherever the first call left it.
      ASSERT_TRUE(EVIBshfBuffer::SetBlockPath(path));
      EVIBshfBuffer wide;
      ASSERT_TRUE(wide.PrepareKey(text).Succeeded());
      Bytes plain(shuffled.size() + 1);  // one byte more, to write at an odd address
      const std::size_t split = seed % blocks;
      ASSERT_TRUE(EVIBshfBuffer::SetBlockPath(ShuffleBlockPath::Portable));
      wide.DecodeBlocks(shuffled.data(), plain.data() + 1, static_cast<std::uint32_t>(split));
      ASSERT_TRUE(EVIBshfBuffer::SetBlockPath(path));
      std::memcpy(plain.data() + 1 + split * 32, shuffled.data() + split * 32,
                  shuffled.size() - split * 32);
      wide.DecodeBlocks(plain.data() + 1 + split * 32, plain.data() + 1 + split * 32,
                        static_cast<std::uint32_t>(blocks - split));
      ASSERT_EQ(Bytes(plain.begin() + 1, plain.end()), expected);
      EXPECT_EQ(wide.GetKeyStart(), portable.GetKeyStart());
    }
  }
  if (!anyWide) GTEST_SKIP() << "this processor offers no wide block path";
}

TEST_F(BshfBufferTest, ShufflingUndoesUnshuffling) {
  const Bytes plain = RandomBytes(32 * 70, 5);
  EVIBshfBuffer shuffler;
  EVIBshfBuffer unshuffler;
  ASSERT_TRUE(shuffler.PrepareKey("round").Succeeded());
  ASSERT_TRUE(unshuffler.PrepareKey("round").Succeeded());
  Bytes shuffled(plain.size());
  Bytes back(plain.size());
  shuffler.EncodeBlocks(plain.data(), shuffled.data(), 70);
  unshuffler.DecodeBlocks(shuffled.data(), back.data(), 70);
  EXPECT_NE(shuffled, plain);
  EXPECT_EQ(back, plain);
}

TEST_F(BshfBufferTest, StreamEndingInsideABlockGivesTheCompleteBlocksOnly) {
  const Bytes plain = RandomBytes(96, 6);
  Bytes coded = EncodeShuffle(plain, "cut");
  ASSERT_EQ(coded.size(), 96u);
  coded.resize(80);  // two blocks and half of the third
  const Bytes decoded = Decode(Coding::Shuffle, coded, plain.size(), "cut", 96);
  EXPECT_EQ(decoded, Bytes(plain.begin(), plain.begin() + 64));
  // The same through small input blocks and one-byte requests.
  EXPECT_EQ(Decode(Coding::Shuffle, coded, plain.size(), "cut", 1, 12), decoded);
}

TEST_F(BshfBufferTest, StoredDataIsWholeBlocksAndPlainLengthComesFromOutside) {
  const Bytes plain = TextBytes(45, 7);
  const Bytes coded = EncodeShuffle(plain, nullptr);
  EXPECT_EQ(coded.size(), 64u);
  const Bytes decoded = Decode(Coding::Shuffle, coded, 64, "");
  EXPECT_EQ(Bytes(decoded.begin(), decoded.begin() + 45), plain);
  EXPECT_EQ(Bytes(decoded.begin() + 45, decoded.end()), Bytes(19, 0));
}

TEST_F(BshfBufferTest, ByteCodeChainedOverAShuffleContext) {
  const Bytes plain = GradientBytes(20000, 33);
  const Bytes coded = EncodeCrypt(plain, "chain");
  EXPECT_EQ(coded.size() % 32, 0u);

  EMemoryFile file;
  ASSERT_TRUE(file.OpenView(coded.data(), static_cast<std::uint32_t>(coded.size())).Succeeded());
  ELARADecodeContext shuffleContext;
  shuffleContext.AttachFile(&file);
  ASSERT_TRUE(shuffleContext.PrepareShuffle("chain").Succeeded());
  ELARADecodeContext byteContext;
  byteContext.AttachContext(&shuffleContext);
  ASSERT_TRUE(byteContext.PrepareArchiveCode().Succeeded());
  EXPECT_EQ(byteContext.GetSourceContext(), &shuffleContext);
  EXPECT_EQ(byteContext.GetSourceFile(), nullptr);
  Bytes decoded(plain.size());
  EXPECT_EQ(byteContext.Decode(decoded.data(), static_cast<std::uint32_t>(decoded.size())),
            plain.size());
  EXPECT_EQ(decoded, plain);

  // A wrong password gives other bytes (or a short count), never the plain data.
  EXPECT_NE(Decode(Coding::Crypt, coded, plain.size(), "chaim"), plain);
}

TEST_F(BshfBufferTest, ContextWithoutPreparedDecoderDeliversNothing) {
  ELARADecodeContext context;
  std::uint8_t buffer[32];
  EXPECT_EQ(context.Decode(buffer, sizeof buffer), 0u);
  EXPECT_EQ(context.DecodeShuffleBytes(buffer, sizeof buffer), 0u);
  EXPECT_EQ(context.DecodeArchiveBytes(buffer, sizeof buffer), 0u);
}

}  // namespace
}  // namespace esl_test
