// Pins the byte-code decoder to its arithmetic. Small vectors are worked out by hand; longer
// streams are checked against ReferenceDecoder below, a slow and literal second reading of the
// code that shares nothing with the library's decoder or encoder (its own models, bit reader and
// context tree), so that an encoder and a decoder sharing one misreading cannot both pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "library/core/system_texts.h"
#include "library/files/elara_decode_context.h"
#include "library/files/elara_encode_context.h"
#include "library/files/frequency_model.h"
#include "platform/debug_trace.h"
#include "tests/files/elara_test_support.h"

namespace esl_test {
namespace {

// --- Reference decoder ---------------------------------------------------------------------------

struct RefEntry {
  std::uint32_t frequency;
  int symbol;  // -1 = escape
};

struct RefModel {
  std::uint32_t total = 0;
  std::vector<RefEntry> entries;
  std::array<std::uint32_t, 128> counter{};
  std::array<int, 128> child;
  RefModel() { child.fill(-1); }

  static RefModel Fresh() {
    RefModel model;
    for (int s = 0; s < 256; ++s) model.entries.push_back({1, s});
    model.entries.push_back({1, -1});
    model.total = 257;
    return model;
  }

  void Increase(std::size_t i) {
    RefEntry moved = entries[i];
    moved.frequency += 1;
    std::size_t j = i;
    while (j > 0 && entries[j - 1].frequency < moved.frequency) {
      entries[j] = entries[j - 1];
      --j;
    }
    entries[j] = moved;
    total += 1;
    if (total >= 8192) {
      total = 0;
      for (RefEntry& entry : entries) {
        entry.frequency = (entry.frequency + 1) / 2;
        total += entry.frequency;
      }
      for (std::uint32_t& c : counter) c >>= 1;
      ++halvings;
    }
  }

  bool Add(int symbol) {
    if (entries.size() >= 257) return false;
    entries.push_back({1, symbol});
    total += 1;
    return true;
  }

  int halvings = 0;
};

struct RefCopy {
  int selector;
  int length;
  int distance;  // how far back the copy starts (0 for repeats)
};

class ReferenceDecoder {
 public:
  explicit ReferenceDecoder(const Bytes& input) {
    Bytes padded = input;
    while (padded.size() % 4 != 0) padded.push_back(0);
    for (std::size_t i = 0; i < padded.size(); i += 4) {
      words_.push_back((std::uint32_t{padded[i]} << 24) | (std::uint32_t{padded[i + 1]} << 16) |
                       (std::uint32_t{padded[i + 2]} << 8) | padded[i + 3]);
    }
    history_.assign(65536, 0);
    for (auto& list : occurrences_) list.fill(0);
    occurrenceNext_.fill(0);
    root_ = RefModel::Fresh();
    selector_ = RefModel::Fresh();
    far_ = RefModel::Fresh();
    near_ = RefModel::Fresh();
    code_ = GetBits(32);
    range_ = 0xFFFF;
  }

  // Decodes up to `count` bytes; fewer when the stream ends or fails.
  Bytes Run(std::size_t count) {
    Bytes out;
    while (out.size() < count) {
      if (copyCount_ > 0) {
        std::uint8_t last = history_[static_cast<std::uint16_t>(historyLength_ - 1)];
        while (copyCount_ > 0 && out.size() < count) {
          if (copyPosition_ >= 0) {
            last = history_[static_cast<std::size_t>(copyPosition_)];
            copyPosition_ = (copyPosition_ + 1) % 65536;
          }
          Emit(last, out);
          --copyCount_;
        }
        continue;
      }
      RefModel* model = &root_;
      int depth = 0;
      int back = 0;
      while (depth < 4) {
        const std::uint8_t r = recent_[(recentIndex_ + 3 - back) % 4];
        ++back;
        const int index = model->child[r >> kShift[depth]];
        if (index == -1) break;
        model = &pool_[static_cast<std::size_t>(index)];
        ++depth;
      }
      const int i = DecodeIndex(*model);
      if (i < 0) break;
      int s = model->entries[static_cast<std::size_t>(i)].symbol;
      model->Increase(static_cast<std::size_t>(i));
      if (s == -1 && model != &root_) {
        const int rootIndex = DecodeIndex(root_);
        if (rootIndex < 0) break;
        s = root_.entries[static_cast<std::size_t>(rootIndex)].symbol;
        root_.Increase(static_cast<std::size_t>(rootIndex));
        if (s != -1) {
          if (!model->Add(s)) {
            modelFull = true;
            break;
          }
          ++escapedLiterals;
        }
      }
      if (s != -1) {
        Emit(static_cast<std::uint8_t>(s), out);
        Grow(*model, depth, static_cast<std::uint8_t>(s));
        continue;
      }
      const int selector = DecodeSymbol(selector_);
      if (selector < 0) break;
      const int length = DecodeSymbol(selector != 0 ? far_ : near_);
      if (length < 0) break;
      copyCount_ = length;
      const std::uint8_t last = history_[static_cast<std::uint16_t>(historyLength_ - 1)];
      if (selector == 0) {
        copyPosition_ = -1;
        copies.push_back({0, length, 0});
      } else {
        const std::uint32_t slot =
            (occurrenceNext_[last] + 256u - static_cast<std::uint32_t>(selector)) % 256u;
        copyPosition_ = static_cast<int>((occurrences_[last][slot] + 1) % 65536);
        copies.push_back(
            {selector, length, (static_cast<int>(historyLength_) - copyPosition_ + 65536) % 65536});
      }
    }
    return out;
  }

  std::size_t PoolUsed() const { return pool_.size(); }
  int RootHalvings() const { return root_.halvings; }

  std::vector<RefCopy> copies;
  int escapedLiterals = 0;
  bool modelFull = false;

 private:
  static constexpr int kShift[4] = {1, 3, 4, 5};
  static constexpr std::uint32_t kThreshold[4] = {1, 8, 16, 32};

  bool LoadWord() {
    if (nextWord_ >= words_.size()) return false;
    word_ = words_[nextWord_++];
    bitsLeft_ = 32;
    return true;
  }
  bool Bit(std::uint32_t* bit) {
    if (bitsLeft_ == 0 && !LoadWord()) return false;
    *bit = word_ >> 31;
    word_ <<= 1;
    --bitsLeft_;
    return true;
  }
  std::uint32_t GetBits(int n) {
    std::uint32_t value = 0;
    for (int k = 0; k < n; ++k) {
      std::uint32_t bit = 0;
      if (!Bit(&bit)) return 0;
      value = (value << 1) | bit;
    }
    return value;
  }

  int DecodeIndex(RefModel& model) {
    if (bitsLeft_ == 0 && !LoadWord()) return -1;
    std::uint32_t target = static_cast<std::uint32_t>(code_ * model.total) / range_;
    std::uint32_t cumulative = 0;
    std::size_t i = 0;
    for (; i < model.entries.size(); ++i) {
      if (model.entries[i].frequency > target) break;
      target -= model.entries[i].frequency;
      cumulative += model.entries[i].frequency;
    }
    if (i == model.entries.size()) return -1;
    const std::uint32_t frequency = model.entries[i].frequency;
    const std::uint32_t newRange = frequency * range_ / model.total;
    std::uint32_t low = cumulative * range_ / model.total;
    if (cumulative * range_ % model.total != 0) low += 1;
    if (newRange == 0) return -1;
    code_ -= low;
    range_ = newRange;
    while (range_ < 0x8000) {
      std::uint32_t bit = 0;
      if (!Bit(&bit)) return -1;
      range_ <<= 1;
      code_ = (code_ << 1) | bit;
    }
    return static_cast<int>(i);
  }

  int DecodeSymbol(RefModel& model) {
    const int i = DecodeIndex(model);
    if (i < 0) return -1;
    const int s = model.entries[static_cast<std::size_t>(i)].symbol;
    model.Increase(static_cast<std::size_t>(i));
    return s;
  }

  void Emit(std::uint8_t b, Bytes& out) {
    recent_[recentIndex_] = b;
    recentIndex_ = (recentIndex_ + 1) % 4;
    occurrences_[b][occurrenceNext_[b]] = historyLength_;
    occurrenceNext_[b] = (occurrenceNext_[b] + 1) % 256;
    history_[historyLength_] = b;
    historyLength_ = (historyLength_ + 1) % 65536;
    out.push_back(b);
  }

  void Grow(RefModel& model, int d, std::uint8_t s) {
    if (pool_.size() >= 2048 || d >= 4) return;
    model.counter[s >> kShift[d]] += 1;
    if (model.counter[s >> kShift[d]] < kThreshold[d]) return;
    RefModel* parent = &root_;
    for (int j = 0; j <= d; ++j) {
      const std::uint8_t r = recent_[(recentIndex_ + 3 - j) % 4];
      int& slot = parent->child[r >> kShift[j]];
      if (slot != -1) {
        parent = &pool_[static_cast<std::size_t>(slot)];
        continue;
      }
      RefModel created;
      for (const RefEntry& entry : model.entries) {
        if (entry.symbol != -1 && entry.frequency >= 16) {
          created.entries.push_back({entry.frequency >> 4, entry.symbol});
          created.total += entry.frequency >> 4;
        }
      }
      created.entries.push_back({1, -1});
      created.total += 1;
      slot = static_cast<int>(pool_.size());
      // `model` and `parent` may live in pool_: reserve keeps them in place.
      pool_.push_back(created);
      return;
    }
  }

  std::vector<std::uint32_t> words_;
  std::size_t nextWord_ = 0;
  std::uint32_t word_ = 0;
  std::uint32_t bitsLeft_ = 0;
  std::uint32_t code_ = 0;
  std::uint32_t range_ = 0;

  RefModel root_;
  std::vector<RefModel> pool_ = [] {
    std::vector<RefModel> pool;
    pool.reserve(2048);
    return pool;
  }();
  RefModel selector_, far_, near_;
  std::array<std::uint8_t, 4> recent_{};
  int recentIndex_ = 0;
  std::vector<std::uint8_t> history_;
  std::uint32_t historyLength_ = 0;
  std::array<std::array<std::uint32_t, 256>, 256> occurrences_;
  std::array<std::uint32_t, 256> occurrenceNext_;
  int copyCount_ = 0;
  int copyPosition_ = 0;
};

class ElaraReferenceTest : public HeapCheckedTest {};

// The library decoder's output for `count` bytes of `coded`, asked in one request.
Bytes LibraryDecode(const Bytes& coded, std::size_t count) {
  return Decode(Coding::ByteCode, coded, count, nullptr, count == 0 ? 1 : count);
}

// --- Frequency models ----------------------------------------------------------------------------

TEST_F(ElaraReferenceTest, FrequencyModelCountsByHand) {
  FrequencyModel model;
  model.ResetModel();
  EXPECT_EQ(model.total, 257u);
  EXPECT_EQ(model.count, 257u);
  EXPECT_EQ(model.symbols[0], 0);
  EXPECT_EQ(model.symbols[256], kEscapeSymbol);

  // Symbol 200 passes every entry of frequency 1; the others keep their order.
  model.IncreaseFrequency(200);
  EXPECT_EQ(model.symbols[0], 200);
  EXPECT_EQ(model.frequencies[0], 2);
  EXPECT_EQ(model.symbols[1], 0);
  EXPECT_EQ(model.symbols[200], 199);
  EXPECT_EQ(model.symbols[201], 201);
  // Symbol 7 reaches 2 and stops behind 200, which also has 2.
  model.IncreaseFrequency(8);
  EXPECT_EQ(model.symbols[0], 200);
  EXPECT_EQ(model.symbols[1], 7);
  EXPECT_EQ(model.total, 259u);
}

TEST_F(ElaraReferenceTest, FreshModelIsHalvedAfter7935Increases) {
  FrequencyModel model;
  model.ResetModel();
  for (int i = 0; i < 7934; ++i) model.IncreaseFrequency(0);
  EXPECT_EQ(model.total, 8191u);
  model.IncreaseFrequency(0);
  // 7936 -> 3968, the 256 ones stay 1.
  EXPECT_EQ(model.frequencies[0], 3968);
  EXPECT_EQ(model.frequencies[1], 1);
  EXPECT_EQ(model.total, 3968u + 256u);
  EXPECT_EQ(model.count, 257u);
}

TEST_F(ElaraReferenceTest, AddSymbolReachingTheLimitDoesNotStopHalving) {
  FrequencyModel model;
  model.ResetToEscape();
  for (int i = 0; i < 8189; ++i) model.IncreaseFrequency(0);
  EXPECT_EQ(model.total, 8190u);
  ASSERT_TRUE(model.AddSymbol(1));
  ASSERT_TRUE(model.AddSymbol(2));
  EXPECT_EQ(model.total, 8192u);  // no halving from AddSymbol
  model.IncreaseFrequency(1);     // 8193: halved, where "equals 8192" would never halve again
  EXPECT_EQ(model.frequencies[0], 4095);  // (8190 + 1) / 2
  EXPECT_EQ(model.total, 4095u + 1u + 1u);
}

TEST_F(ElaraReferenceTest, AddSymbolStopsAt257Entries) {
  FrequencyModel model;
  model.ResetToEscape();
  for (int s = 0; s < 256; ++s) ASSERT_TRUE(model.AddSymbol(static_cast<std::int16_t>(s)));
  EXPECT_EQ(model.count, 257u);
  EXPECT_FALSE(model.AddSymbol(7));
  EXPECT_EQ(model.count, 257u);
  EXPECT_EQ(model.total, 257u);
}

TEST_F(ElaraReferenceTest, FrequencyModelFollowsTheReferenceModel) {
  // Random increases and additions, compared entry by entry, with the search through the group
  // sums compared against a plain walk at every step.
  TestRandom random(21);
  FrequencyModel model;
  model.ResetToEscape();
  RefModel reference;
  reference.entries.push_back({1, -1});
  reference.total = 1;
  int nextSymbol = 0;
  for (int step = 0; step < 40000; ++step) {
    if (nextSymbol < 256 && random.Next() % 20 == 0) {
      ASSERT_TRUE(model.AddSymbol(static_cast<std::int16_t>(nextSymbol)));
      ASSERT_TRUE(reference.Add(nextSymbol));
      ++nextSymbol;
    } else {
      // Skewed choice, so that frequencies spread out and halvings happen.
      const std::uint32_t r = random.Next();
      const std::uint32_t index =
          r % 8 == 0 ? r % model.count : (r >> 8) % std::min<std::uint32_t>(model.count, 3u);
      model.IncreaseFrequency(index);
      reference.Increase(index);
    }
    ASSERT_EQ(model.total, reference.total) << "step " << step;
    ASSERT_EQ(model.count, reference.entries.size());
    const std::uint32_t target = random.Next() % model.total;
    std::uint32_t cumulative = 0;
    const std::int32_t found = model.FindTarget(target, &cumulative);
    std::uint32_t walk = target;
    std::uint32_t before = 0;
    std::size_t expected = 0;
    while (walk >= reference.entries[expected].frequency) {
      walk -= reference.entries[expected].frequency;
      before += reference.entries[expected].frequency;
      ++expected;
    }
    ASSERT_EQ(found, static_cast<std::int32_t>(expected)) << "step " << step;
    ASSERT_EQ(cumulative, before);
  }
  for (std::uint32_t i = 0; i < model.count; ++i) {
    EXPECT_EQ(model.frequencies[i], reference.entries[i].frequency);
    EXPECT_EQ(model.symbols[i], reference.entries[i].symbol);
  }
  EXPECT_GT(reference.halvings, 0);
}

// --- Bit input and arithmetic
// ----------------------------------------------------------------------

TEST_F(ElaraReferenceTest, SymbolIndicesWorkedOutByHand) {
  // code 0x00008000, range 0xFFFF, total 257: target 32768 * 257 / 65535 = 128; low 128 * 255
  // = 32640, range 255, code 128, shifted by 8 with 0xAB: code 0x80AB, range 0xFF00.
  // Next: target 0x80AB * 257 / 0xFF00 = 129; range 254, low ceil(129 * 65280 / 257) = 32768,
  // code 171, shifted by 8 with 0xCD: code 0xABCD, range 0xFE00. Next: 0xABCD * 257 / 0xFE00 = 173.
  const std::uint8_t stream[] = {0x00, 0x00, 0x80, 0x00, 0xAB, 0xCD, 0xEF, 0x01};
  static_assert(sizeof stream == 8);
  EMemoryFile file;
  ASSERT_TRUE(file.OpenView(stream, sizeof stream).Succeeded());
  ELARADecodeContext context;
  context.AttachFile(&file);
  context.RestartArithmetic();
  FrequencyModel model;
  model.ResetModel();
  EXPECT_EQ(context.DecodeSymbolIndex(model), 128);
  EXPECT_EQ(context.DecodeSymbolIndex(model), 129);
  EXPECT_EQ(context.DecodeSymbolIndex(model), 173);
  // The same bytes through the byte code: the first byte comes from the fresh root.
  Bytes first = LibraryDecode(Bytes(stream, stream + sizeof stream), 1);
  EXPECT_EQ(first, Bytes{128});
}

TEST_F(ElaraReferenceTest, InputEndingInsideASymbolFailsIt) {
  // After the first symbol the coder needs 8 more bits, and the input has none.
  const std::uint8_t stream[] = {0x00, 0x00, 0x80, 0x00};
  EMemoryFile file;
  ASSERT_TRUE(file.OpenView(stream, sizeof stream).Succeeded());
  ELARADecodeContext context;
  context.AttachFile(&file);
  context.RestartArithmetic();
  FrequencyModel model;
  model.ResetModel();
  EXPECT_EQ(context.DecodeSymbolIndex(model), -1);
}

TEST_F(ElaraReferenceTest, GetBitsReadsBigEndianWordsAndZeroPadsAShortEnd) {
  const std::uint8_t stream[] = {0x12, 0x34, 0x56, 0x78, 0x9A};  // last word reads 9A 00 00 00
  EMemoryFile file;
  ASSERT_TRUE(file.OpenView(stream, sizeof stream).Succeeded());
  ELARADecodeContext context(4);
  context.AttachFile(&file);
  EXPECT_EQ(context.GetBits(4), 0x1u);
  EXPECT_EQ(context.GetBits(8), 0x23u);
  EXPECT_EQ(context.GetBits(24), 0x456789u);  // crosses into the second word
  EXPECT_EQ(context.GetBits(28), 0xA000000u);
  EXPECT_EQ(context.GetBits(1), 0u);  // input ended
}

TEST_F(ElaraReferenceTest, ReadNextDataWithoutSourceReturnsZeroAndTraces) {
  std::vector<std::string> lines;
  auto previous = platform::SetTraceSink([&](const char* line) { lines.emplace_back(line); });
  ELARADecodeContext context;
  std::uint8_t buffer[8];
  EXPECT_EQ(context.ReadNextData(buffer, sizeof buffer), 0u);
  EXPECT_TRUE(context.PrepareArchiveCode().Succeeded());
  EXPECT_EQ(context.Decode(buffer, sizeof buffer), 0u);
  platform::SetTraceSink(previous);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], esl::texts::kReadNextDataNotOverridden);
}

// A context that fills every byte it is asked for, and records what it was asked.
class FillingContext : public ELARADecodeContext {
 public:
  explicit FillingContext(std::uint32_t size) : ELARADecodeContext(size) {}
  std::uint32_t ReadNextData(std::uint8_t* buffer, std::uint32_t bytes) override {
    asked.push_back(bytes);
    std::memset(buffer, 0, bytes);
    return calls++ < 2 ? bytes : 0;
  }
  std::vector<std::uint32_t> asked;
  int calls = 0;
};

TEST_F(ElaraReferenceTest, InputBufferHoldsTheRoundedSizeItAsksFor) {
  // Under AddressSanitizer a 5-byte buffer asked to take 8 would fault.
  FillingContext context(5);
  EXPECT_EQ(context.GetBits(32), 0u);
  ASSERT_EQ(context.asked.size(), 1u);
  EXPECT_EQ(context.asked[0], 8u);
}

// --- Byte code against the reference ------------------------------------------------------------

struct Stream {
  const char* name;
  Bytes plain;  // empty: `coded` is not a stream of ours
  Bytes coded;
};

Stream Encoded(const char* name, const Bytes& plain, const ElaraEncodeOptions& options = {}) {
  return {name, plain, EncodeByteCode(plain, options)};
}

TEST_F(ElaraReferenceTest, DecoderMatchesTheReferenceOnEncodedStreams) {
  const Stream streams[] = {
      Encoded("text", TextBytes(5000, 31)),
      Encoded("runs", RunBytes(5000, 32)),
      Encoded("gradient", GradientBytes(12000, 40)),
      Encoded("random", RandomBytes(3000, 33)),
      Encoded("literals_only", TextBytes(3000, 34), {0, false, 4}),
      Encoded("one_byte_copies", RunBytes(3000, 35), {255, true, 1}),
  };
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.name);
    ReferenceDecoder reference(s.coded);
    const Bytes expected = reference.Run(s.plain.size());
    EXPECT_EQ(expected, s.plain);
    EXPECT_EQ(LibraryDecode(s.coded, s.plain.size()), s.plain);
  }
}

TEST_F(ElaraReferenceTest, DecoderMatchesTheReferenceOnArbitraryBytes) {
  // Streams that no encoder made: both readings must agree on every byte and on where they stop.
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    Bytes coded = RandomBytes(64 + seed * 13, seed + 100);
    // A small first word keeps the code inside the range for a while.
    coded[0] = 0;
    coded[1] = 0;
    ReferenceDecoder reference(coded);
    const Bytes expected = reference.Run(4000);
    EXPECT_EQ(LibraryDecode(coded, 4000), expected);
  }
}

TEST_F(ElaraReferenceTest, TruncatedStreamsStopWhereTheReferenceStops) {
  // Cut at a word boundary, every byte before the failure is right; cut inside a word, the
  // zero padding may change the last bytes first, as it does for the reference.
  const Bytes plain = TextBytes(4000, 36);
  const Bytes coded = EncodeByteCode(plain);
  const std::size_t aligned = coded.size() / 8 * 4;
  for (std::size_t cut : {std::size_t{5}, std::size_t{8}, aligned, aligned + 3, coded.size() - 6}) {
    SCOPED_TRACE(cut);
    const Bytes part(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(cut));
    ReferenceDecoder reference(part);
    const Bytes expected = reference.Run(plain.size());
    EXPECT_LT(expected.size(), plain.size());
    if (cut % 4 == 0) {
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), plain.begin()));
    }
    EXPECT_EQ(LibraryDecode(part, plain.size()), expected);
  }
}

TEST_F(ElaraReferenceTest, ShortLastWordReadsAsZeroPadded) {
  const Bytes plain = TextBytes(777, 37);
  Bytes coded = EncodeByteCode(plain);
  ASSERT_NE(coded.size() % 4, 0u);
  Bytes padded = coded;
  while (padded.size() % 4 != 0) padded.push_back(0);
  EXPECT_EQ(LibraryDecode(coded, plain.size()), plain);
  EXPECT_EQ(LibraryDecode(padded, plain.size()), plain);
}

TEST_F(ElaraReferenceTest, RepeatWithSelectorZeroRepeatsTheLastByte) {
  const Bytes plain = Slice("xyzzzzzz");  // z, then 5 repeats of it
  const Bytes coded = EncodeByteCode(plain);
  ReferenceDecoder reference(coded);
  EXPECT_EQ(reference.Run(plain.size()), plain);
  ASSERT_EQ(reference.copies.size(), 1u);
  EXPECT_EQ(reference.copies[0].selector, 0);
  EXPECT_EQ(reference.copies[0].length, 5);
  EXPECT_EQ(LibraryDecode(coded, plain.size()), plain);
}

TEST_F(ElaraReferenceTest, OccurrenceCopyMayOverlapWhatItProduces) {
  // After "cabc" the second most recent 'c' is at 0: the copy starts at 1, three bytes back, and
  // runs on through the bytes it writes.
  Bytes plain = Slice("c");
  for (int i = 0; i < 40; ++i) plain.insert(plain.end(), {'a', 'b', 'c'});
  const Bytes coded = EncodeByteCode(plain);
  ReferenceDecoder reference(coded);
  EXPECT_EQ(reference.Run(plain.size()), plain);
  ASSERT_FALSE(reference.copies.empty());
  const RefCopy& copy = reference.copies[0];
  EXPECT_GE(copy.selector, 1);
  EXPECT_EQ(copy.distance, 3);
  EXPECT_GT(copy.length, copy.distance);
  EXPECT_EQ(LibraryDecode(coded, plain.size()), plain);
}

TEST_F(ElaraReferenceTest, EscapeThenAddSymbolTeachesTheContext) {
  // "ab" twice: the second 'b' follows 'a' in a context that learnt it after an escape.
  const Bytes plain = Slice("abababab");
  const Bytes coded = EncodeByteCode(plain, {0, false, 4});
  ReferenceDecoder reference(coded);
  EXPECT_EQ(reference.Run(plain.size()), plain);
  EXPECT_GT(reference.escapedLiterals, 0);
  EXPECT_EQ(LibraryDecode(coded, plain.size()), plain);
}

TEST_F(ElaraReferenceTest, PoolLimitAndHalvingOnALongStream) {
  const Bytes plain = [] {
    Bytes bytes = RandomBytes(60000, 38);
    const Bytes text = TextBytes(30000, 39);
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
  }();
  const Bytes coded = EncodeByteCode(plain);
  ReferenceDecoder reference(coded);
  EXPECT_EQ(reference.Run(plain.size()), plain);
  EXPECT_EQ(reference.PoolUsed(), 2048u);
  EXPECT_GT(reference.RootHalvings(), 0);
  EXPECT_EQ(LibraryDecode(coded, plain.size()), plain);
}

TEST_F(ElaraReferenceTest, StreamAskingForA258thEntryFailsThere) {
  // All-zero input keeps decoding the escape of a context followed by a 0 from the root, adding
  // 0 to the context again each time, until the context is full.
  const Bytes coded(4096, 0);
  ReferenceDecoder reference(coded);
  const Bytes expected = reference.Run(100000);
  EXPECT_TRUE(reference.modelFull);
  EXPECT_GT(expected.size(), 256u);
  EXPECT_EQ(LibraryDecode(coded, 100000), expected);
}

TEST_F(ElaraReferenceTest, CopyStopsAtTheRequestedCount) {
  const Bytes plain = Bytes(1000, 'q');
  const Bytes coded = EncodeByteCode(plain);
  EMemoryFile file;
  ASSERT_TRUE(file.OpenView(coded.data(), static_cast<std::uint32_t>(coded.size())).Succeeded());
  ELARADecodeContext context;
  context.AttachFile(&file);
  ASSERT_TRUE(context.PrepareArchiveCode().Succeeded());
  // Every request ends inside a 255-byte repeat; the bytes after it must stay untouched.
  std::size_t done = 0;
  for (std::uint32_t asked : {1u, 3u, 100u, 300u, 596u}) {
    std::uint8_t buffer[700];
    std::memset(buffer, 0xEE, sizeof buffer);
    ASSERT_EQ(context.Decode(buffer, asked), asked);
    EXPECT_EQ(buffer[asked], 0xEE);
    for (std::uint32_t i = 0; i < asked; ++i) ASSERT_EQ(buffer[i], 'q');
    done += asked;
  }
  EXPECT_EQ(done, plain.size());
}

TEST_F(ElaraReferenceTest, AttachmentsThatCloseACycleAreRefused) {
  ELARADecodeContext a, b, c;
  EXPECT_FALSE(a.AttachContext(&a));
  ASSERT_TRUE(b.AttachContext(&a));
  ASSERT_TRUE(c.AttachContext(&b));
  EXPECT_FALSE(a.AttachContext(&b)) << "a -> b -> a";
  EXPECT_FALSE(a.AttachContext(&c)) << "a -> c -> b -> a";
  EXPECT_EQ(a.GetSourceContext(), nullptr);
  // Reading the chain ends at the detached context instead of recursing.
  std::uint8_t buffer[16];
  EXPECT_EQ(c.ReadNextData(buffer, sizeof buffer), 0u);

  ELARAEncodeContext x, y;
  ASSERT_TRUE(y.AttachContext(&x));
  EXPECT_FALSE(x.AttachContext(&y)) << "x -> y -> x";
  EXPECT_FALSE(x.AttachContext(&x));
}

}  // namespace
}  // namespace esl_test
