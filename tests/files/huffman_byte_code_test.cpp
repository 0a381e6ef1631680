#include <gtest/gtest.h>

#include <string>

#include "library/files/bit_stream_writer.h"
#include "library/files/huffman_byte_encoder.h"
#include "library/files/huffman_tree.h"
#include "tests/files/elara_test_support.h"

namespace esl_test {
namespace {

// Bits given as text ("0101 1"; blanks ignored) as stream bytes.
Bytes BitText(const char* text) {
  EBitStreamWriter writer;
  for (const char* c = text; *c; ++c) {
    if (*c == '0' || *c == '1') writer.PutBit(*c == '1' ? 1u : 0u);
  }
  return Bytes(writer.GetBytes(), writer.GetBytes() + writer.GetByteCount());
}

std::string WrittenBits(const EBitStreamWriter& writer) {
  std::string bits;
  for (std::uint64_t i = 0; i < writer.GetBitCount(); ++i) {
    bits += (writer.GetBytes()[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
  }
  return bits;
}

// A Huffman-code context over `stream`; decodes in requests of `request` bytes.
Bytes DecodeBytes(const Bytes& stream, std::size_t count, std::uint32_t request = 1u << 20) {
  EMemoryFile source;
  EXPECT_EQ(source.OpenView(stream.data(), static_cast<std::uint32_t>(stream.size())), EslSuccess);
  ELARADecodeContext context(64);
  context.AttachFile(&source);
  EXPECT_EQ(context.PrepareByteCode(), EslSuccess);
  Bytes out(count);
  std::size_t produced = 0;
  while (produced < count) {
    const auto want = static_cast<std::uint32_t>(std::min<std::size_t>(request, count - produced));
    const std::uint32_t got = context.Decode(out.data() + produced, want);
    produced += got;
    if (got < want) break;
  }
  out.resize(produced);
  return out;
}

Bytes EncodeBytes(const Bytes& data, std::uint32_t maxZeroRun = HuffmanByteEncoder::kMaxZeroRun) {
  HuffmanByteEncoder encoder(maxZeroRun);
  EBitStreamWriter writer;
  EXPECT_EQ(encoder.Start(), EslSuccess);
  EXPECT_EQ(encoder.Encode(data.data(), static_cast<std::uint32_t>(data.size()), writer),
            EslSuccess);
  return Bytes(writer.GetBytes(), writer.GetBytes() + writer.GetByteCount());
}

// Structure of a tree: sorted weights, children pointing back, sums, leaf tables.
void ExpectTreeConsistent(const HuffmanTree& tree) {
  for (std::int32_t i = tree.free_index; i < kHuffmanRoot; ++i) {
    ASSERT_LE(tree.nodes[i].weight, tree.nodes[i + 1].weight) << "node " << i;
    const std::int32_t code = tree.nodes[i].code;
    if (code >= 0) {
      ASSERT_EQ(tree.nodes[code].parent, i);
      ASSERT_EQ(tree.nodes[code + 1].parent, i);
      ASSERT_EQ(tree.nodes[i].weight, tree.nodes[code].weight + tree.nodes[code + 1].weight);
    } else if (code == kHuffmanEscapeCode) {
      ASSERT_EQ(tree.escape_position, i);
    } else {
      ASSERT_EQ(tree.leaf_position[code & 0xFF], i);
    }
  }
}

using HuffmanByteCodeTest = HeapCheckedTest;

TEST_F(HuffmanByteCodeTest, HandMadeStreams) {
  struct Row {
    const char* name;
    Bytes data;
    const char* bits;
  } rows[] = {
      // A fresh tree reads a literal; tree 0x41 starts empty too; its leaf then costs one bit
      // and, after the swap, the escape one bit plus the literal.
      {"literals and escape", {0x41, 0x41, 0x41, 0x42}, "01000001 01000001 0 0 01000010"},
      {"zero run of 1", {0x00}, "00000000 0"},
      {"zero run of 5", {0, 0, 0, 0, 0}, "00000000 10110"},
      // Tree 0 again after the run: 7 is new there, so the escape (bit 1) comes first.
      {"zero run of 2 then byte", {0, 0, 7}, "00000000 100 1 00000111"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HuffmanByteEncoder encoder;
    EBitStreamWriter writer;
    ASSERT_EQ(encoder.Start(), EslSuccess);
    ASSERT_EQ(encoder.Encode(row.data.data(), static_cast<std::uint32_t>(row.data.size()), writer),
              EslSuccess);
    std::string expected;
    for (const char* c = row.bits; *c; ++c) {
      if (*c != ' ') expected += *c;
    }
    EXPECT_EQ(WrittenBits(writer), expected);
    EXPECT_EQ(DecodeBytes(BitText(row.bits), row.data.size()), row.data);
  }
}

TEST_F(HuffmanByteCodeTest, ZeroRunsCarryOverBetweenRequests) {
  // One zero byte and a run of 9: requests of 3 bytes take the owed zeros in pieces.
  Bytes data(10, 0);
  data.push_back(3);
  data.push_back(0);
  for (std::uint32_t request : {1u, 3u, 4u, 100u}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(DecodeBytes(EncodeBytes(data), data.size(), request), data);
  }
}

TEST_F(HuffmanByteCodeTest, RoundTripsAndRebuildsHeavyTrees) {
  // Skewed data: tree 0 and tree 1 see far more than 0x4000 symbols and are rebuilt many times.
  TestRandom random(11);
  Bytes skewed(300000);
  for (auto& byte : skewed) {
    const std::uint32_t r = random.Next() % 100;
    byte = static_cast<std::uint8_t>(r < 60 ? 1 : r < 80 ? 0 : r < 95 ? r % 7 : random.Next());
  }
  for (const Bytes& data :
       {skewed, RandomBytes(70000, 3), RunBytes(50000, 4), TextBytes(40000, 5), Bytes(100000, 0)}) {
    const Bytes stream = EncodeBytes(data);
    ASSERT_EQ(DecodeBytes(stream, data.size(), 4093), data);
  }

  // The trees themselves stay well formed through growth and rebuilds.
  HuffmanTree tree;
  tree.ResetTree();
  for (std::uint32_t i = 0; i < 200000; ++i) {
    const std::uint32_t symbol = (random.Next() % 16) * (random.Next() % 16);
    std::int32_t leaf = tree.FindLeaf(static_cast<std::int32_t>(symbol));
    if (leaf < 0) {
      if (!tree.IsEmpty()) tree.IncreaseWeight(tree.FindLeaf(kHuffmanEscapeCode));
      ASSERT_TRUE(tree.AddTreeSymbol(symbol));
    } else {
      tree.IncreaseWeight(leaf);
    }
    if (tree.nodes[kHuffmanRoot].weight >= kHuffmanRebuildWeight) {
      tree.RebuildTree();
      ASSERT_LT(tree.nodes[kHuffmanRoot].weight, kHuffmanRebuildWeight / 2 + 256);
    }
    if (i % 9973 == 0) {
      ASSERT_NO_FATAL_FAILURE(ExpectTreeConsistent(tree));
    }
  }
  ASSERT_NO_FATAL_FAILURE(ExpectTreeConsistent(tree));
}

TEST_F(HuffmanByteCodeTest, TruncatedAndOverfullStreamsStopShort) {
  const Bytes data = TextBytes(5000, 9);
  const Bytes stream = EncodeBytes(data);
  // Cut inside the stream (a whole word short, so no padding bits can stand in for it).
  const Bytes cut(stream.begin(), stream.begin() + stream.size() / 2 / 4 * 4);
  const Bytes decoded = DecodeBytes(cut, data.size());
  EXPECT_LT(decoded.size(), data.size());
  EXPECT_EQ(decoded, Bytes(data.begin(), data.begin() + decoded.size()));

  // 257 distinct run lengths do not fit the run tree: decoding stops at the 257th.
  Bytes runs;
  for (std::size_t length = 1; length <= 257; ++length) {
    runs.insert(runs.end(), length, 0);
    runs.push_back(1);
  }
  const Bytes partial = DecodeBytes(EncodeBytes(runs, 1000), runs.size());
  EXPECT_LT(partial.size(), runs.size());
  EXPECT_GE(partial.size(), runs.size() - 258);
}

}  // namespace
}  // namespace esl_test
