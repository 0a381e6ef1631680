// Sections: key; position walk; permutation tables; blocks.
//
// Tables: the permutation of a key start is held in one of two forms, whichever the block path
// needs (a table is 520 bytes either way, so every key start of a key keeps one):
// - a Benes network over the block's 256 bits: 15 stages that each swap bit pairs a fixed
//   distance apart (128, 64, ..., 1, ..., 64, 128) where a mask says so. A block costs about 90
//   word operations with no lookups: 1.0 GB/s in two 16-byte halves, 1.8 GB/s in one AVX2
//   register. Building a table (walk and routing) takes about 12 us.
// - gather indices for AVX-512 VBMI and BITALG (a byte permute and a bit shuffle per output
//   word): 5.7 GiB/s in cache. Building a table takes about 2 us.
// Figures: processor time on the shared 2-core Xeon (archive_bench BM_ShuffleBlocks). Tried
// first: byte-indexed lookup tables over a three-stage Clos network (128 KiB per key start,
// 190 MB/s: the tables of a 32-byte key do not stay in cache) and the same with nibble tables
// (16 KiB, 480 MB/s).
#include "library/files/bshf_buffer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "library/core/heap.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr std::uint32_t kBlockBits = kShuffleBlockBytes * 8;
constexpr std::uint32_t kStages = 15;
constexpr std::uint32_t kStageDistance[kStages] = {128, 64, 32, 16, 8,  4,  2,  1,
                                                   2,   4,  8,  16, 32, 64, 128};

// The block as four little-endian 64-bit words, held as two halves of two words each (16-byte
// vectors where the compiler has them: one register per half on every 64-bit target); network
// bit v is bit v & 63 of word v >> 6.
#if defined(__GNUC__) || defined(__clang__)
using Half = std::uint64_t __attribute__((vector_size(16)));
#else
struct Half {
  std::uint64_t w[2];
  std::uint64_t& operator[](int i) { return w[i]; }
  std::uint64_t operator[](int i) const { return w[i]; }
  friend Half operator^(Half a, Half b) { return Half{{a.w[0] ^ b.w[0], a.w[1] ^ b.w[1]}}; }
  friend Half operator&(Half a, Half b) { return Half{{a.w[0] & b.w[0], a.w[1] & b.w[1]}}; }
  friend Half operator>>(Half a, int n) { return Half{{a.w[0] >> n, a.w[1] >> n}}; }
  friend Half operator<<(Half a, int n) { return Half{{a.w[0] << n, a.w[1] << n}}; }
  Half& operator^=(Half b) { return *this = *this ^ b; }
};
#endif

struct Lanes {
  Half low;   // words 0 and 1
  Half high;  // words 2 and 3
};

void Load(const std::uint8_t* bytes, Lanes& x) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&x.low, bytes, sizeof x.low);
    std::memcpy(&x.high, bytes + 16, sizeof x.high);
  } else {
    std::uint64_t words[4] = {};
    for (int w = 0; w < 4; ++w) {
      for (int i = 7; i >= 0; --i) words[w] = (words[w] << 8) | bytes[8 * w + i];
    }
    x.low = Half{words[0], words[1]};
    x.high = Half{words[2], words[3]};
  }
}

void Store(std::uint8_t* bytes, const Lanes& x) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(bytes, &x.low, sizeof x.low);
    std::memcpy(bytes + 16, &x.high, sizeof x.high);
  } else {
    const std::uint64_t words[4] = {x.low[0], x.low[1], x.high[0], x.high[1]};
    for (int w = 0; w < 4; ++w) {
      for (int i = 0; i < 8; ++i) bytes[8 * w + i] = static_cast<std::uint8_t>(words[w] >> (8 * i));
    }
  }
}

void LoadHalf(const std::uint64_t* words, Half& half) { std::memcpy(&half, words, sizeof half); }

// Network bit of block bit `position` (byte position >> 3, mask 0x80 >> (position & 7)).
std::uint32_t NetworkBit(std::uint32_t position) {
  return (position & ~63u) | ((position >> 3) & 7) * 8 | (7 - (position & 7));
}

// Swaps bits v and v + distance wherever mask bit v is set (distance < 64: inside each word).
template <int kDistance>
inline void SwapNear(Lanes& x, const std::uint64_t* mask) {
  Half low;
  Half high;
  LoadHalf(mask, low);
  LoadHalf(mask + 2, high);
  const Half t = ((x.low >> kDistance) ^ x.low) & low;
  const Half u = ((x.high >> kDistance) ^ x.high) & high;
  x.low ^= t ^ (t << kDistance);
  x.high ^= u ^ (u << kDistance);
}

// Distance 64 swaps bits between the two words of each half; the mask carries its bits in both.
inline void SwapWords(Lanes& x, const std::uint64_t* mask) {
  Half low;
  Half high;
  LoadHalf(mask, low);
  LoadHalf(mask + 2, high);
  const Half lowPartner{x.low[1], x.low[0]};
  const Half highPartner{x.high[1], x.high[0]};
  x.low ^= (x.low ^ lowPartner) & low;
  x.high ^= (x.high ^ highPartner) & high;
}

// Distance 128 swaps bits between the halves; the mask carries its bits in both.
inline void SwapHalves(Lanes& x, const std::uint64_t* mask) {
  Half low;
  LoadHalf(mask, low);
  const Half t = (x.low ^ x.high) & low;
  x.low ^= t;
  x.high ^= t;
}

// Packs 256 switch flags (0 or 1) into a mask. Eight flags at a time: multiplying their bytes by
// 0x0102040810204080 gathers flag k into bit 56 + k, without carries.
void PackFlags(const std::uint8_t (&flags)[kBlockBits], std::uint64_t (&mask)[4]) {
  for (std::uint32_t w = 0; w < 4; ++w) {
    std::uint64_t word = 0;
    for (std::uint32_t b = 0; b < 8; ++b) {
      std::uint64_t eight = 0;
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&eight, flags + 64 * w + 8 * b, sizeof eight);
      } else {
        for (std::uint32_t k = 0; k < 8; ++k) {
          eight |= std::uint64_t{flags[64 * w + 8 * b + k]} << (8 * k);
        }
      }
      word |= ((eight * 0x0102040810204080ull) >> 56) << (8 * b);
    }
    mask[w] = word;
  }
}

// Sets the switches that move network bit j to network bit destination[j]. Level by level: at
// depth d the bits form sub-networks of size 256 >> d, each routing its local bits (destination
// holds local indices) through a first switch stage, two halves, and a last switch stage.
void Route(const std::uint8_t (&network)[kBlockBits], std::uint64_t (&masks)[kStages][4]) {
  // Switch flags are plain byte stores, packed per stage at the end: setting mask bits in place
  // chained every update through one memory word and mispredicted on the coin-flip conditions.
  std::uint8_t destination[kBlockBits];
  std::memcpy(destination, network, sizeof destination);
  for (std::uint32_t depth = 0, size = kBlockBits; size >= 2; ++depth, size /= 2) {
    const std::uint32_t half = size / 2;
    std::uint8_t first[kBlockBits] = {};
    std::uint8_t last[kBlockBits] = {};
    if (size == 2) {
      for (std::uint32_t base = 0; base < kBlockBits; base += 2) {
        first[base] = destination[base] == 1 ? 1 : 0;
      }
      PackFlags(first, masks[depth]);
      break;
    }
    std::uint8_t next[kBlockBits];
    for (std::uint32_t base = 0; base < kBlockBits; base += size) {
      const std::uint8_t* local = destination + base;
      std::uint8_t source[kBlockBits];  // local bit whose destination is the index
      for (std::uint32_t j = 0; j < size; ++j) source[local[j]] = static_cast<std::uint8_t>(j);
      // Side of every bit: the first switch sends the two bits of a pair j, j + half to
      // different halves, and the last switch takes the two bits bound for o, o + half from
      // different halves. These constraints form even cycles, which the loop colours alternately.
      std::int8_t side[kBlockBits];
      std::memset(side, -1, size);
      for (std::uint32_t start = 0; start < half; ++start) {
        for (std::uint32_t j = start; side[j] < 0;) {
          side[j] = 0;
          const std::uint32_t pair = j ^ half;
          side[pair] = 1;
          j = source[local[pair] ^ half];
        }
      }
      for (std::uint32_t j = 0; j < half; ++j) {
        // Bit j goes to the upper half when its side says so: the first switch of pair j swaps.
        const std::uint32_t swap = side[j] == 1 ? 1 : 0;
        first[base + j] = static_cast<std::uint8_t>(swap);
        const std::uint8_t lowerBound = local[j + swap * half];
        const std::uint8_t upperBound = local[j + (1 - swap) * half];
        next[base + j] = static_cast<std::uint8_t>(lowerBound & (half - 1));
        next[base + half + j] = static_cast<std::uint8_t>(upperBound & (half - 1));
        // The last switch of pair o, o + half swaps when the bit the lower half delivers at o
        // is bound for o + half.
        last[base + (lowerBound & (half - 1))] = lowerBound >= half ? 1 : 0;
      }
    }
    PackFlags(first, masks[depth]);
    PackFlags(last, masks[kStages - 1 - depth]);
    std::memcpy(destination, next, sizeof destination);
  }
}

// The position walk of WalkPositions with occupancy masks instead of bit-by-bit steps (a sixth
// of the time; tables are built from it, and the tests and the fuzz target hold it to the walk):
// skipping full bytes finds the next byte with a free bit, and stepping past bit 7 to the byte
// after the next one finds the next non-full byte of the same parity.
void QuickWalk(const std::uint8_t* key, std::uint32_t length, std::uint32_t keyStart,
               std::uint8_t (&positions)[kBlockBits]) {
  std::uint8_t used[kShuffleBlockBytes] = {};
  std::uint32_t freeBytes = 0xFFFFFFFFu;  // bit b: byte b has a free bit
  std::uint32_t k = keyStart;
  std::uint32_t p = 0;
  for (std::uint32_t i = 0; i < kBlockBits; ++i) {
    p = (p + key[k]) & 0xFF;
    k = k + 1 >= length ? 0 : k + 1;
    std::uint32_t byte = p >> 3;
    std::uint32_t offset = p & 7;
    if (!(freeBytes >> byte & 1)) {
      byte = (byte + 1 +
              static_cast<std::uint32_t>(
                  std::countr_zero(std::rotr(freeBytes, static_cast<int>(byte + 1))))) &
             31;
    }
    const std::uint32_t here = ~used[byte] & (0xFFu >> offset);
    if (here != 0) {
      offset = static_cast<std::uint32_t>(std::countl_zero(static_cast<std::uint8_t>(here)));
    } else {
      const std::uint32_t sameParity =
          std::rotr(freeBytes, static_cast<int>((byte + 2) & 31)) & 0x55555555u;
      byte = (byte + 2 + static_cast<std::uint32_t>(std::countr_zero(sameParity))) & 31;
      offset = static_cast<std::uint32_t>(
          std::countl_zero(static_cast<std::uint8_t>(~used[byte] & 0xFFu)));
    }
    used[byte] = static_cast<std::uint8_t>(used[byte] | (0x80u >> offset));
    if (used[byte] == 0xFF) freeBytes &= ~(1u << byte);
    p = byte * 8 + offset;
    positions[i] = static_cast<std::uint8_t>(p);
  }
}

}  // namespace

struct EVIBshfBuffer::Permutation {
  // Which of the two forms below the table holds: the switch network serves the portable and
  // the AVX2 paths, the gather indices the AVX-512 path.
  enum class Form : std::uint8_t { Network, Gather };
  // Output bit k of 64-bit word j (k = 8 * byte + bit, least significant first) is bit
  // bitSelect[64 * j + k] & 63 of the eight input bytes byteSelect[64 * j + (k & ~7) .. + 7].
  struct GatherIndices {
    std::uint8_t byteSelect[kBlockBits];
    std::uint8_t bitSelect[kBlockBits];
  };

  // Plain words and bytes: the library heap does not align blocks for vector loads.
  union {
    std::uint64_t masks[kStages][4];
    GatherIndices gather;
  };
  Form form;

  // Builds the table that moves block bit s to block bit destination[s].
  void Build(const std::uint8_t destination[kBlockBits], Form wanted);
  void BuildNetwork(const std::uint8_t destination[kBlockBits]);
  void BuildGather(const std::uint8_t destination[kBlockBits]);
  void Apply(const std::uint8_t* source, std::uint8_t* target) const;
};

void EVIBshfBuffer::Permutation::Build(const std::uint8_t destination[kBlockBits], Form wanted) {
  form = wanted;
  if (wanted == Form::Gather) {
    BuildGather(destination);
  } else {
    BuildNetwork(destination);
  }
}

void EVIBshfBuffer::Permutation::BuildGather(const std::uint8_t destination[kBlockBits]) {
  std::uint8_t origin[kBlockBits];  // the input bit that lands on each block bit
  for (std::uint32_t s = 0; s < kBlockBits; ++s)
    origin[destination[s]] = static_cast<std::uint8_t>(s);
  for (std::uint32_t j = 0; j < 4; ++j) {
    for (std::uint32_t k = 0; k < 64; ++k) {
      // Word j holds block bytes 8j..8j+7 little-endian: bit k is block bit 8 (8j + k / 8) +
      // 7 - k % 8. The permute puts the input byte holding it at byte k of the register, in
      // 64-bit lane k / 8, where the bit shuffle finds it at bit 8 (k % 8) + its place in that
      // byte.
      const std::uint32_t s = origin[64 * j + (k & ~7u) + (7 - (k & 7))];
      gather.byteSelect[64 * j + k] = static_cast<std::uint8_t>(s >> 3);
      gather.bitSelect[64 * j + k] = static_cast<std::uint8_t>((k & 7) * 8 + (7 - (s & 7)));
    }
  }
}

void EVIBshfBuffer::Permutation::BuildNetwork(const std::uint8_t destination[kBlockBits]) {
  std::uint8_t network[kBlockBits];
  for (std::uint32_t s = 0; s < kBlockBits; ++s) {
    network[NetworkBit(s)] = static_cast<std::uint8_t>(NetworkBit(destination[s]));
  }
  std::uint64_t raw[kStages][4] = {};
  Route(network, raw);
  for (std::uint32_t stage = 0; stage < kStages; ++stage) {
    const std::uint32_t distance = kStageDistance[stage];
    // Stages across words act on both words of a pair: mirror the mask.
    if (distance == 64) {
      raw[stage][1] = raw[stage][0];
      raw[stage][3] = raw[stage][2];
    } else if (distance == 128) {
      raw[stage][2] = raw[stage][0];
      raw[stage][3] = raw[stage][1];
    }
  }
  std::memcpy(masks, raw, sizeof masks);
}

void EVIBshfBuffer::Permutation::Apply(const std::uint8_t* source, std::uint8_t* target) const {
  Lanes x;
  Load(source, x);
  SwapHalves(x, masks[0]);
  SwapWords(x, masks[1]);
  SwapNear<32>(x, masks[2]);
  SwapNear<16>(x, masks[3]);
  SwapNear<8>(x, masks[4]);
  SwapNear<4>(x, masks[5]);
  SwapNear<2>(x, masks[6]);
  SwapNear<1>(x, masks[7]);
  SwapNear<2>(x, masks[8]);
  SwapNear<4>(x, masks[9]);
  SwapNear<8>(x, masks[10]);
  SwapNear<16>(x, masks[11]);
  SwapNear<32>(x, masks[12]);
  SwapWords(x, masks[13]);
  SwapHalves(x, masks[14]);
  Store(target, x);
}

namespace {

// The loops below take the table array with its element type deduced, so that they can live
// beside their helpers here while Permutation stays private to the class.

template <typename Table>
void NetworkBlocks(Table* const* tables, std::uint32_t tableCount, std::uint32_t keyStart,
                   const std::uint8_t* source, std::uint8_t* target, std::uint32_t blockCount) {
  for (std::uint32_t b = 0; b < blockCount; ++b) {
    tables[keyStart]->Apply(source + b * kShuffleBlockBytes, target + b * kShuffleBlockBytes);
    keyStart = keyStart + 1 == tableCount ? 0 : keyStart + 1;
  }
}

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define ESL_SHUFFLE_WIDE 1
// The network with the whole block in one 32-byte register, for processors with AVX2: half the
// instructions of the two-half form.
using Wide = std::uint64_t __attribute__((vector_size(32)));

template <int kDistance>
__attribute__((target("avx2"))) inline void WideNear(Wide& x, const std::uint64_t* words) {
  Wide mask;
  std::memcpy(&mask, words, sizeof mask);
  const Wide t = ((x >> kDistance) ^ x) & mask;
  x ^= t ^ (t << kDistance);
}

__attribute__((target("avx2"))) inline void WideWords(Wide& x, const std::uint64_t* words) {
  Wide mask;
  std::memcpy(&mask, words, sizeof mask);
  x ^= (x ^ __builtin_shufflevector(x, x, 1, 0, 3, 2)) & mask;
}

__attribute__((target("avx2"))) inline void WideHalves(Wide& x, const std::uint64_t* words) {
  Wide mask;
  std::memcpy(&mask, words, sizeof mask);
  x ^= (x ^ __builtin_shufflevector(x, x, 2, 3, 0, 1)) & mask;
}

template <typename Table>
__attribute__((target("avx2"))) void WideNetworkBlocks(
    Table* const* tables, std::uint32_t tableCount, std::uint32_t keyStart,
    const std::uint8_t* source, std::uint8_t* target, std::uint32_t blockCount) {
  static_assert(std::endian::native == std::endian::little);
  for (std::uint32_t b = 0; b < blockCount; ++b) {
    const std::uint64_t(*masks)[4] = tables[keyStart]->masks;
    keyStart = keyStart + 1 == tableCount ? 0 : keyStart + 1;
    Wide x;
    std::memcpy(&x, source + b * kShuffleBlockBytes, sizeof x);
    WideHalves(x, masks[0]);
    WideWords(x, masks[1]);
    WideNear<32>(x, masks[2]);
    WideNear<16>(x, masks[3]);
    WideNear<8>(x, masks[4]);
    WideNear<4>(x, masks[5]);
    WideNear<2>(x, masks[6]);
    WideNear<1>(x, masks[7]);
    WideNear<2>(x, masks[8]);
    WideNear<4>(x, masks[9]);
    WideNear<8>(x, masks[10]);
    WideNear<16>(x, masks[11]);
    WideNear<32>(x, masks[12]);
    WideWords(x, masks[13]);
    WideHalves(x, masks[14]);
    std::memcpy(target + b * kShuffleBlockBytes, &x, sizeof x);
  }
}

// Gathers instead of a network, for processors with AVX-512 VBMI and BITALG: for each output
// word, one byte permute puts beside each output bit the input byte holding it, and one bit
// shuffle picks the bit out of every byte. Eight instructions on the permute port per block
// against about seventy for the network.
template <typename Table>
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512bitalg"))) void GatherBlocks(
    Table* const* tables, std::uint32_t tableCount, std::uint32_t keyStart,
    const std::uint8_t* source, std::uint8_t* target, std::uint32_t blockCount) {
  static_assert(std::endian::native == std::endian::little);
  for (std::uint32_t b = 0; b < blockCount; ++b) {
    const auto& gather = tables[keyStart]->gather;
    keyStart = keyStart + 1 == tableCount ? 0 : keyStart + 1;
    // Byte selectors stay below 32, so the upper copy of the block is never picked; it is there
    // only to fill the register.
    const __m512i block = _mm512_broadcast_i64x4(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + b * kShuffleBlockBytes)));
    // Each word goes straight to its place: collecting the four first and copying them as one
    // 32-byte load made that load wait on four narrower stores (55% of the speed).
    std::uint8_t* to = target + b * kShuffleBlockBytes;
    for (std::uint32_t j = 0; j < 4; ++j) {
      const __m512i bytes =
          _mm512_permutexvar_epi8(_mm512_loadu_si512(gather.byteSelect + 64 * j), block);
      const std::uint64_t word = _cvtmask64_u64(
          _mm512_bitshuffle_epi64_mask(bytes, _mm512_loadu_si512(gather.bitSelect + 64 * j)));
      std::memcpy(to + 8 * j, &word, sizeof word);
    }
  }
}

bool IsSupported(ShuffleBlockPath path) {
  switch (path) {
    case ShuffleBlockPath::Portable:
      return true;
    case ShuffleBlockPath::Avx2:
      return __builtin_cpu_supports("avx2");
    case ShuffleBlockPath::Avx512Gather:
      return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
             __builtin_cpu_supports("avx512bitalg");
  }
  return false;
}
#else
bool IsSupported(ShuffleBlockPath path) { return path == ShuffleBlockPath::Portable; }
#endif

ShuffleBlockPath WidestPath() {
  for (const ShuffleBlockPath path : {ShuffleBlockPath::Avx512Gather, ShuffleBlockPath::Avx2}) {
    if (IsSupported(path)) return path;
  }
  return ShuffleBlockPath::Portable;
}

ShuffleBlockPath& SelectedPath() {
  static ShuffleBlockPath path = WidestPath();
  return path;
}

}  // namespace

ShuffleBlockPath EVIBshfBuffer::GetBlockPath() { return SelectedPath(); }

bool EVIBshfBuffer::SetBlockPath(ShuffleBlockPath path) {
  if (!IsSupported(path)) return false;
  SelectedPath() = path;
  return true;
}

void EVIBshfBuffer::RunBlocks(ShuffleBlockPath path, const std::uint8_t* source,
                              std::uint8_t* target, std::uint32_t blockCount) const {
#if defined(ESL_SHUFFLE_WIDE)
  if (path == ShuffleBlockPath::Avx512Gather) {
    GatherBlocks(tables, table_count, key_start, source, target, blockCount);
    return;
  }
  if (path == ShuffleBlockPath::Avx2) {
    WideNetworkBlocks(tables, table_count, key_start, source, target, blockCount);
    return;
  }
#endif
  (void)path;
  NetworkBlocks(tables, table_count, key_start, source, target, blockCount);
}

// --- Key ---------------------------------------------------------------------------------------

EVIBshfBuffer::~EVIBshfBuffer() { FreeTables(); }

void EVIBshfBuffer::FreeTables() {
  for (std::uint32_t i = 0; i < table_count; ++i) (void)eslHeapFree(nullptr, tables[i]);
  (void)eslHeapFree(nullptr, tables);
  tables = nullptr;
  table_count = 0;
}

EslResult EVIBshfBuffer::PrepareKey(const char* password) {
  const char* text = (password && password[0] != '\0') ? password : kDefaultShufflePassword;
  EString derived;
  if (!derived.Assign(text, std::strlen(text))) return EslGeneralError;
  if (derived.Length() < kShuffleMinimumKeyLength) {
    if (!derived.Append('\x1B')) return EslGeneralError;
    const std::size_t seedLength = derived.Length();
    for (std::size_t i = seedLength; i < kShuffleMinimumKeyLength; ++i) {
      const auto next = static_cast<char>(static_cast<std::uint8_t>(derived[i - 1]) +
                                          static_cast<std::uint8_t>(derived[i % seedLength]));
      if (!derived.Append(next)) return EslGeneralError;
    }
  }
  key_start = 0;
  // The same key again keeps the tables built so far: an archive's entries share one password.
  if (tables && derived == key) return EslSuccess;
  FreeTables();
  if (!key.Assign(derived.Data(), derived.Length())) return EslGeneralError;
  // Without the slot array, blocks are walked one by one: slower, same result.
  if (key.Length() <= kMaxTabledKeyLength) {
    const auto count = static_cast<std::uint32_t>(key.Length());
    tables = static_cast<Permutation**>(
        eslHeapAllocate(nullptr, count * sizeof(Permutation*), kHeapZeroFill));
    if (tables) table_count = count;
  }
  return EslSuccess;
}

void EVIBshfBuffer::AdvanceKeyStart() {
  key_start = key_start + 1 >= key.Length() ? 0 : key_start + 1;
}

// --- Position walk -----------------------------------------------------------------------------

void EVIBshfBuffer::WalkPositions(std::uint32_t keyStart, std::uint8_t positions[256]) {
  const auto length = static_cast<std::uint32_t>(key.Length());
  const auto* keyBytes = reinterpret_cast<const std::uint8_t*>(key.Data());
  std::uint32_t k = keyStart;
  std::memset(used_bits, 0, sizeof used_bits);
  std::uint32_t p = 0;
  for (std::uint32_t i = 0; i < kBlockBits; ++i) {
    p = (p + keyBytes[k]) & 0xFF;
    k = k + 1 >= length ? 0 : k + 1;
    while (used_bits[p >> 3] == 0xFF) p = (p + 8) & 0xFF;
    while (used_bits[p >> 3] & (0x80u >> (p & 7))) {
      p = (p + 1) & 0xFF;
      // Past bit 7: continue at bit 0 of the byte after the next one.
      if ((p & 7) == 0) p = (p + 8) & 0xFF;
    }
    used_bits[p >> 3] = static_cast<std::uint8_t>(used_bits[p >> 3] | (0x80u >> (p & 7)));
    positions[i] = static_cast<std::uint8_t>(p);
  }
}

// --- Permutation tables ------------------------------------------------------------------------

bool EVIBshfBuffer::PrepareTables(std::uint32_t count, ShuffleBlockPath path) {
  if (!tables) return false;
  const auto form = path == ShuffleBlockPath::Avx512Gather ? Permutation::Form::Gather
                                                           : Permutation::Form::Network;
  for (std::uint32_t i = 0, k = key_start; i < count; ++i, k = k + 1 == table_count ? 0 : k + 1) {
    if (tables[k] && tables[k]->form == form) continue;
    if (!tables[k]) {
      tables[k] = static_cast<Permutation*>(eslHeapAllocate(nullptr, sizeof(Permutation), 0));
      if (!tables[k]) return false;
    }
    std::uint8_t positions[kBlockBits];
    QuickWalk(reinterpret_cast<const std::uint8_t*>(key.Data()),
              static_cast<std::uint32_t>(key.Length()), k, positions);
    tables[k]->Build(positions, form);
  }
  return true;
}

// --- Blocks ------------------------------------------------------------------------------------

void EVIBshfBuffer::DecodeBlockByWalk() {
  if (key.IsEmpty()) return;
  std::uint8_t positions[kBlockBits];
  WalkPositions(key_start, positions);
  AdvanceKeyStart();
  std::memset(output_block, 0, sizeof output_block);
  for (std::uint32_t i = 0; i < kBlockBits; ++i) {
    if (input_block[i >> 3] & (0x80u >> (i & 7))) {
      const std::uint32_t p = positions[i];
      output_block[p >> 3] = static_cast<std::uint8_t>(output_block[p >> 3] | (0x80u >> (p & 7)));
    }
  }
}

void EVIBshfBuffer::DecodeBlock() { DecodeBlocks(input_block, output_block, 1); }

void EVIBshfBuffer::DecodeBlocks(const std::uint8_t* source, std::uint8_t* target,
                                 std::uint32_t blockCount) {
  if (key.IsEmpty()) return;
  const ShuffleBlockPath path = GetBlockPath();
  for (std::uint32_t done = 0; done < blockCount;) {
    const std::uint32_t run = blockCount - done;
    if (PrepareTables(std::min(run, table_count), path)) {
      RunBlocks(path, source + std::size_t{done} * kShuffleBlockBytes,
                target + std::size_t{done} * kShuffleBlockBytes, run);
      key_start = static_cast<std::uint32_t>((std::uint64_t{key_start} + run) % table_count);
      return;
    }
    // Without tables (a key too long for them, or no memory left) the block is walked.
    const std::uint8_t* from = source + std::size_t{done} * kShuffleBlockBytes;
    std::uint8_t* to = target + std::size_t{done} * kShuffleBlockBytes;
    if (from != input_block) std::memcpy(input_block, from, kShuffleBlockBytes);
    DecodeBlockByWalk();
    if (to != output_block) std::memcpy(to, output_block, kShuffleBlockBytes);
    ++done;
  }
}

void EVIBshfBuffer::EncodeBlock() { EncodeBlocks(input_block, output_block, 1); }

void EVIBshfBuffer::EncodeBlocks(const std::uint8_t* source, std::uint8_t* target,
                                 std::uint32_t blockCount) {
  if (key.IsEmpty()) return;
  // Shuffling is only used to make archives; it walks every block.
  std::uint8_t positions[kBlockBits];
  for (std::uint32_t b = 0; b < blockCount; ++b) {
    const std::uint8_t* from = source + b * kShuffleBlockBytes;
    std::uint8_t block[kShuffleBlockBytes] = {};
    WalkPositions(key_start, positions);
    AdvanceKeyStart();
    for (std::uint32_t i = 0; i < kBlockBits; ++i) {
      const std::uint32_t p = positions[i];
      if (from[p >> 3] & (0x80u >> (p & 7))) {
        block[i >> 3] = static_cast<std::uint8_t>(block[i >> 3] | (0x80u >> (i & 7)));
      }
    }
    std::memcpy(target + b * kShuffleBlockBytes, block, kShuffleBlockBytes);
  }
}
