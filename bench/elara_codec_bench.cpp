// Decoding speed of the archive codings on one corpus of about 16 MiB of mixed plain data, made
// here: twelve 640 x 480 24-bit bitmaps (gradients, flat rectangles, shaded discs), 3 MiB of text
// and 2 MiB of random bytes, each an entry of its own. Every benchmark decodes all entries once
// per iteration, in the archive's way (16 KiB requests, 64 KiB input blocks, from memory). The
// references run `xz -d` and `gzip -d` on the same data concatenated, compressed beforehand at
// their default levels, as child processes writing to /dev/null (through bash, whose `times`
// gives their processor time). The machine may be shared, so all figures are processor time.
// Ends with the plain-output MB/s of each and its ratio to `xz -d`, then the byte code and
// `xz -d` on each kind of data alone (bitmaps, text, random bytes), as their shares differ.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "library/files/elara_decode_context.h"
#include "library/files/elara_encode_context.h"
#include "library/files/frequency_model.h"
#include "library/files/memory_file.h"
#include "library/files/model_total_divider.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kChunkBytes = 16384;
constexpr char kPassword[] = "benchmark password";

std::uint64_t randomState = 0x9E3779B97F4A7C15ull;
std::uint32_t NextRandom() {
  randomState ^= randomState << 13;
  randomState ^= randomState >> 7;
  randomState ^= randomState << 17;
  return static_cast<std::uint32_t>(randomState >> 16);
}

Bytes Bitmap(int index) {
  const int width = 640;
  const int height = 480;
  const std::uint32_t rowBytes = width * 3;
  Bytes bytes(54 + rowBytes * height, 0);
  const std::uint32_t fileSize = static_cast<std::uint32_t>(bytes.size());
  const std::uint32_t header[] = {fileSize, 0, 54, 40, width, height};
  bytes[0] = 'B';
  bytes[1] = 'M';
  std::memcpy(&bytes[2], header, sizeof header);
  bytes[26] = 1;
  bytes[28] = 24;
  std::uint8_t* pixels = bytes.data() + 54;
  const int kind = index % 3;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = pixels + y * rowBytes + x * 3;
      const int t = kind == 0   ? x * 255 / width
                    : kind == 1 ? y * 255 / height
                                : (x + y) * 255 / (width + height);
      p[0] = static_cast<std::uint8_t>(t);
      p[1] = static_cast<std::uint8_t>(255 - t);
      p[2] = static_cast<std::uint8_t>((t * (index + 1)) & 0xFF);
    }
  }
  // Flat rectangles (buttons, panels) and shaded discs.
  for (int r = 0; r < 6; ++r) {
    const int x0 = static_cast<int>(NextRandom() % 560), y0 = static_cast<int>(NextRandom() % 400);
    const int w = 40 + static_cast<int>(NextRandom() % 200),
              h = 20 + static_cast<int>(NextRandom() % 120);
    const std::uint8_t colour[3] = {static_cast<std::uint8_t>(NextRandom()),
                                    static_cast<std::uint8_t>(NextRandom()),
                                    static_cast<std::uint8_t>(NextRandom())};
    for (int y = y0; y < std::min(height, y0 + h); ++y) {
      for (int x = x0; x < std::min(width, x0 + w); ++x) {
        std::memcpy(pixels + y * rowBytes + x * 3, colour, 3);
      }
    }
  }
  for (int d = 0; d < 3; ++d) {
    const int cx = static_cast<int>(NextRandom() % width),
              cy = static_cast<int>(NextRandom() % height);
    const int radius = 30 + static_cast<int>(NextRandom() % 60);
    for (int y = std::max(0, cy - radius); y < std::min(height, cy + radius); ++y) {
      for (int x = std::max(0, cx - radius); x < std::min(width, cx + radius); ++x) {
        const double distance = std::hypot(x - cx, y - cy);
        if (distance >= radius) continue;
        const auto shade = static_cast<std::uint8_t>(255 - distance * 200 / radius);
        std::uint8_t* p = pixels + y * rowBytes + x * 3;
        p[0] = shade;
        p[1] = static_cast<std::uint8_t>(shade / 2);
        p[2] = static_cast<std::uint8_t>(shade / 4);
      }
    }
  }
  return bytes;
}

Bytes Text(std::size_t count) {
  // Words with a skewed (Zipf-like) choice, sentences and paragraphs.
  std::vector<std::string> words;
  const char* const syllables[] = {"ka", "ri", "so", "ne", "to", "ma", "shi", "ra", "in", "el",
                                   "an", "or", "de", "lu", "ve", "th", "qu",  "ex", "po", "st"};
  for (int i = 0; i < 400; ++i) {
    std::string word;
    const int length = 1 + static_cast<int>(NextRandom() % 4);
    for (int s = 0; s < length; ++s) word += syllables[NextRandom() % 20];
    words.push_back(word);
  }
  Bytes bytes;
  bytes.reserve(count);
  int inSentence = 0;
  while (bytes.size() < count) {
    const std::uint32_t r = NextRandom() % 10000 + 1;
    const std::string& word = words[(400 * 400 / (r * 4 + 400)) % words.size()];
    bytes.insert(bytes.end(), word.begin(), word.end());
    if (++inSentence > 6 + static_cast<int>(NextRandom() % 10)) {
      bytes.push_back('.');
      bytes.push_back(NextRandom() % 5 == 0 ? '\n' : ' ');
      inSentence = 0;
    } else {
      bytes.push_back(' ');
    }
  }
  bytes.resize(count);
  return bytes;
}

Bytes RandomBytes(std::size_t count) {
  Bytes bytes(count);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(NextRandom());
  return bytes;
}

enum class Coding { Raw, ByteCode, Shuffle, Crypt };

// Which part of the corpus an entry belongs to; kAll selects every entry.
enum Kind { kBitmaps, kText, kRandom, kKinds, kAll = kKinds };
constexpr const char* kKindNames[kKinds] = {"bitmaps", "text", "random"};

struct Entry {
  Kind kind = kAll;
  Bytes plain;
  Bytes code;     // elara_code
  Bytes shuffle;  // bshf_crypt
  Bytes crypt;    // elara_crypt
};

Bytes Collect(ELARAEncodeContext& encoder) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(encoder.GetOutput().Data());
  return Bytes(data, data + encoder.GetOutput().Length());
}

Entry MakeEntry(Bytes plain) {
  Entry entry;
  const auto size = static_cast<std::uint32_t>(plain.size());
  ELARAEncodeContext code;
  if (code.PrepareArchiveCode().Failed() || code.Encode(plain.data(), size).Failed() ||
      code.Finish().Failed()) {
    std::abort();
  }
  entry.code = Collect(code);
  ELARAEncodeContext shuffle;
  if (shuffle.PrepareShuffle(kPassword).Failed() || shuffle.Encode(plain.data(), size).Failed() ||
      shuffle.Finish().Failed()) {
    std::abort();
  }
  entry.shuffle = Collect(shuffle);
  ELARAEncodeContext outer;
  ELARAEncodeContext inner;
  inner.AttachContext(&outer);
  if (outer.PrepareShuffle(kPassword).Failed() || inner.PrepareArchiveCode().Failed() ||
      inner.Encode(plain.data(), size).Failed() || inner.Finish().Failed()) {
    std::abort();
  }
  entry.crypt = Collect(outer);
  entry.plain = std::move(plain);
  return entry;
}

struct Corpus {
  std::vector<Entry> entries;
  std::size_t plainBytes = 0;
  std::string plainPath;
  // Per kind: plain bytes, and the file of that part alone (for the tools).
  std::size_t kindBytes[kKinds] = {};
  std::string kindPaths[kKinds];
};

// The path of the corpus file, or of one kind's part of it.
std::string PlainPath(const Corpus& corpus, Kind kind) {
  return kind == kAll ? corpus.plainPath : corpus.kindPaths[kind];
}

const Corpus& GetCorpus() {
  static const Corpus corpus = [] {
    Corpus made;
    std::vector<std::pair<Kind, Bytes>> plains;
    for (int i = 0; i < 12; ++i) plains.emplace_back(kBitmaps, Bitmap(i));
    for (int i = 0; i < 3; ++i) plains.emplace_back(kText, Text(1 << 20));
    for (int i = 0; i < 2; ++i) plains.emplace_back(kRandom, RandomBytes(1 << 20));
    const std::string stem =
        (std::filesystem::temp_directory_path() /
         ("elara_codec_bench_" +
          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())))
            .string();
    made.plainPath = stem + ".bin";
    std::FILE* file = std::fopen(made.plainPath.c_str(), "wb");
    std::FILE* kindFiles[kKinds] = {};
    for (int kind = 0; kind < kKinds; ++kind) {
      made.kindPaths[kind] = stem + "_" + kKindNames[kind] + ".bin";
      kindFiles[kind] = std::fopen(made.kindPaths[kind].c_str(), "wb");
    }
    std::size_t codeBytes = 0;
    for (auto& [kind, plain] : plains) {
      made.plainBytes += plain.size();
      made.kindBytes[kind] += plain.size();
      std::fwrite(plain.data(), 1, plain.size(), file);
      std::fwrite(plain.data(), 1, plain.size(), kindFiles[kind]);
      made.entries.push_back(MakeEntry(std::move(plain)));
      made.entries.back().kind = kind;
      codeBytes += made.entries.back().code.size();
    }
    std::fclose(file);
    std::string commands =
        "gzip -k -f '" + made.plainPath + "' && xz -k -f '" + made.plainPath + "'";
    for (int kind = 0; kind < kKinds; ++kind) {
      std::fclose(kindFiles[kind]);
      commands += " && xz -k -f '" + made.kindPaths[kind] + "'";
    }
    if (std::system(commands.c_str()) != 0) std::fprintf(stderr, "xz or gzip failed\n");
    std::printf("corpus: %zu plain bytes in %zu entries, elara_code %.1f%% of plain\n",
                made.plainBytes, made.entries.size(), 100.0 * codeBytes / made.plainBytes);
    return made;
  }();
  return corpus;
}

// Decodes every entry of `kind` once, as the archive does; aborts on a wrong byte count.
void DecodeAll(Coding coding, Bytes& out, Kind kind = kAll) {
  const Corpus& corpus = GetCorpus();
  for (const Entry& entry : corpus.entries) {
    if (kind != kAll && entry.kind != kind) continue;
    const Bytes& stored = coding == Coding::ByteCode  ? entry.code
                          : coding == Coding::Shuffle ? entry.shuffle
                          : coding == Coding::Crypt   ? entry.crypt
                                                      : entry.plain;
    EMemoryFile file;
    if (file.OpenView(stored.data(), static_cast<std::uint32_t>(stored.size())).Failed())
      std::abort();
    out.resize(entry.plain.size());
    const auto size = static_cast<std::uint32_t>(entry.plain.size());
    if (coding == Coding::Raw) {
      for (std::uint32_t done = 0; done < size;) {
        const std::uint32_t n = std::min(kChunkBytes, size - done);
        if (file.Read(out.data() + done, n) != n) std::abort();
        done += n;
      }
      continue;
    }
    ELARADecodeContext outer;
    ELARADecodeContext inner;
    outer.AttachFile(&file);
    ELARADecodeContext* last = &outer;
    if (coding == Coding::ByteCode) {
      if (outer.PrepareArchiveCode().Failed()) std::abort();
    } else {
      if (outer.PrepareShuffle(kPassword).Failed()) std::abort();
      if (coding == Coding::Crypt) {
        inner.AttachContext(&outer);
        if (inner.PrepareArchiveCode().Failed()) std::abort();
        last = &inner;
      }
    }
    for (std::uint32_t done = 0; done < size;) {
      const std::uint32_t n = std::min(kChunkBytes, size - done);
      if (last->Decode(out.data() + done, n) != n) std::abort();
      done += n;
    }
  }
}

void BM_Decode(benchmark::State& state, Coding coding) {
  const Corpus& corpus = GetCorpus();
  Bytes out;
  for (auto _ : state) {
    DecodeAll(coding, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.plainBytes));
}

// The byte code on one kind of data alone.
void BM_DecodeKind(benchmark::State& state, Kind kind) {
  const Corpus& corpus = GetCorpus();
  Bytes out;
  for (auto _ : state) {
    DecodeAll(Coding::ByteCode, out, kind);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.kindBytes[kind]));
}

double ClockHz() {
  static const double hz = [] {
    double megahertz = 0;
    if (std::FILE* file = std::fopen("/proc/cpuinfo", "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, file)) {
        if (std::sscanf(line, "cpu MHz : %lf", &megahertz) == 1) break;
      }
      std::fclose(file);
    }
    return megahertz * 1e6;
  }();
  return hz;
}

// The literal path alone: 1 MiB of random bytes, which the code stores almost entirely as
// literals escaping to the root model. Reports processor cycles per byte: processor time times
// the clock rate the kernel reports (cpu MHz of /proc/cpuinfo; 0 where it is not known).
void BM_RandomLiterals(benchmark::State& state) {
  static const Entry entry = [] {
    const std::uint64_t saved = randomState;
    randomState = 0x2545F4914F6CDD1Dull;  // its own bytes, leaving the corpus unchanged
    Entry made = MakeEntry(RandomBytes(1 << 20));
    randomState = saved;
    return made;
  }();
  const auto size = static_cast<std::uint32_t>(entry.plain.size());
  Bytes out(size);
  const std::clock_t start = std::clock();
  for (auto _ : state) {
    EMemoryFile file;
    if (file.OpenView(entry.code.data(), static_cast<std::uint32_t>(entry.code.size())).Failed())
      std::abort();
    ELARADecodeContext context;
    context.AttachFile(&file);
    if (context.PrepareArchiveCode().Failed()) std::abort();
    for (std::uint32_t done = 0; done < size;) {
      const std::uint32_t n = std::min(kChunkBytes, size - done);
      if (context.Decode(out.data() + done, n) != n) std::abort();
      done += n;
    }
    benchmark::DoNotOptimize(out.data());
  }
  const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  if (out != entry.plain) state.SkipWithError("decoded bytes differ");
  state.counters["cycles_per_byte"] =
      seconds * ClockHz() / (static_cast<double>(state.iterations()) * size);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// The arithmetic decoder's own chain, without the byte code around it: each decode of a fixed
// flat model of 257 entries (frequencies 1 to 12, as in the contexts of random bytes) waits for
// the one before through the coder's state. `search` finds the entry with the model's search;
// `lookup` with a table from every cumulative count to its entry, the fastest any search could
// be. The loop repeats the arithmetic of the decoder's DecodeIndex (a multiplication, a division
// by the range, two divisions by the total as multiplications, the renormalisation) over
// random input words; a target out of range is clamped, so every decode runs the whole chain.
// A random literal of the byte code takes about 1.3 decodes (the escapes to the root). Reports
// processor cycles per decode, as BM_RandomLiterals does per byte.
void BM_CoderChain(benchmark::State& state, bool lookup) {
  static FrequencyModel model;
  model.ResetModel();
  std::uint64_t seed = 0x853C49E6748FEA9Bull;
  const auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  std::vector<std::uint16_t> frequencies(kModelEntryLimit);
  for (std::uint16_t& frequency : frequencies) {
    frequency = static_cast<std::uint16_t>(1 + next() % 12);
  }
  std::sort(frequencies.begin(), frequencies.end(), std::greater<>());
  std::copy(frequencies.begin(), frequencies.end(), model.frequencies);
  model.Recount();
  std::vector<std::uint16_t> entryAt(model.total);
  std::vector<std::uint32_t> cumulativeOf(kModelEntryLimit);
  for (std::uint32_t i = 0, sum = 0; i < kModelEntryLimit; sum += model.frequencies[i++]) {
    cumulativeOf[i] = sum;
    std::fill_n(entryAt.begin() + sum, model.frequencies[i], static_cast<std::uint16_t>(i));
  }
  constexpr std::uint32_t kWords = 1u << 16;
  std::vector<std::uint32_t> words(kWords);
  for (std::uint32_t& word : words) word = static_cast<std::uint32_t>(next());
  constexpr int kDecodes = 1 << 20;
  std::uint32_t code = words[0];
  std::uint32_t range = 0xFFFF;
  std::uint32_t word = words[1];
  std::uint32_t left = 32;
  std::uint32_t nextWord = 2;
  std::uint64_t entries = 0;
  const std::clock_t start = std::clock();
  for (auto _ : state) {
    for (int i = 0; i < kDecodes; ++i) {
      const std::uint32_t total = model.total;
      const ModelTotalDivider divider(total);
      const std::uint32_t product = code * total;
      const std::uint32_t target = std::min(product / range, total - 1);
      std::uint32_t cumulative = 0;
      std::uint32_t index = 0;
      if (lookup) {
        index = entryAt[target];
        cumulative = cumulativeOf[index];
      } else {
        index = static_cast<std::uint32_t>(model.FindTarget(target, &cumulative));
      }
      const std::uint32_t frequency = model.frequencies[index];
      code -= divider.Ceiling(cumulative * range);
      range = std::max(divider.Floor(frequency * range), 1u);
      if (range < 0x8000) {
        const auto shift = static_cast<std::uint32_t>(std::countl_zero(range) - 16);
        std::uint32_t bits = 0;
        if (left >= shift) {
          bits = word >> (32 - shift);
          word <<= shift;
          left -= shift;
        } else {
          bits = left == 0 ? 0 : word >> (32 - left);
          const std::uint32_t needed = shift - left;
          word = words[nextWord++ % kWords];
          bits = (bits << needed) | (word >> (32 - needed));
          word <<= needed;
          left = 32 - needed;
        }
        code = (code << shift) | bits;
        range <<= shift;
      }
      entries += index;
    }
  }
  const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  benchmark::DoNotOptimize(entries);
  state.counters["cycles_per_decode"] =
      seconds * ClockHz() / (static_cast<double>(state.iterations()) * kDecodes);
  state.SetItemsProcessed(state.iterations() * kDecodes);
}

// Seconds of processor time (user + system) in a line of bash's `times`, e.g. "0m0.031s 0m0.002s".
double ParseTimes(const char* line) {
  double total = 0;
  int minutes = 0;
  double seconds = 0;
  for (const char* p = line; std::sscanf(p, "%dm%lfs", &minutes, &seconds) == 2;) {
    total += minutes * 60 + seconds;
    p = std::strchr(p, ' ');
    if (!p) break;
    ++p;
  }
  return total;
}

// The machine is shared, so the tool's processor time is what is compared (its wall time, which
// includes waiting for a processor, is kept as a counter). bash's `times` reports it for children.
void BM_Tool(benchmark::State& state, const char* command, const char* suffix, Kind kind) {
  const Corpus& corpus = GetCorpus();
  const std::string line = std::string("bash -c \"") + command + " -d -c '" +
                           PlainPath(corpus, kind) + suffix + "' > /dev/null; times\"";
  double wallSeconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::FILE* pipe = popen(line.c_str(), "r");
    char shell[128] = {};
    char children[128] = {};
    if (!pipe || !std::fgets(shell, sizeof shell, pipe) ||
        !std::fgets(children, sizeof children, pipe)) {
      state.SkipWithError("tool failed");
    }
    if (pipe) pclose(pipe);
    wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(std::max(ParseTimes(children), 1e-6));
  }
  state.counters["wall_ms"] = 1e3 * wallSeconds / static_cast<double>(state.iterations());
  const std::size_t bytes = kind == kAll ? corpus.plainBytes : corpus.kindBytes[kind];
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

BENCHMARK_CAPTURE(BM_Decode, raw, Coding::Raw)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, elara_code, Coding::ByteCode)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, bshf_crypt, Coding::Shuffle)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, elara_crypt, Coding::Crypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomLiterals)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CoderChain, search, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CoderChain, lookup, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tool, xz, "xz", ".xz", kAll)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tool, gzip, "gzip", ".gz", kAll)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeKind, bitmaps, kBitmaps)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeKind, text, kText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeKind, random, kRandom)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tool, xz_bitmaps, "xz", ".xz", kBitmaps)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tool, xz_text, "xz", ".xz", kText)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tool, xz_random, "xz", ".xz", kRandom)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration for the closing ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        // Processor time: our decoders' own, the tools' from `times` (their manual time).
        const std::string name = run.benchmark_name();
        const bool tool = name.rfind("BM_Tool", 0) == 0;
        const double seconds =
            (tool ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime()) / 1e3;  // from ms
        // "BM_DecodeKind/text" and "BM_Tool/xz_text/manual_time": one kind alone.
        bool kindRun = false;
        for (int kind = 0; kind < kKinds; ++kind) {
          const std::string kindName = kKindNames[kind];
          if (name == "BM_DecodeKind/" + kindName) {
            kindTimes[kind].code = seconds;
            kindRun = true;
          } else if (name.rfind("BM_Tool/xz_" + kindName + "/", 0) == 0) {
            kindTimes[kind].xz = seconds;
            kindRun = true;
          }
        }
        if (kindRun || (!tool && name.rfind("BM_Decode/", 0) != 0)) continue;
        // "BM_Decode/elara_code" -> "elara_code", "BM_Tool/xz/manual_time" -> "xz -d".
        std::string shortName = name.substr(name.find('/') + 1);
        if (name.rfind("BM_Tool", 0) == 0)
          shortName = shortName.substr(0, shortName.find('/')) + " -d";
        times[shortName] = seconds;
      }
    }
  }
  std::map<std::string, double> times;
  struct KindTimes {
    double code = 0;  // elara_code
    double xz = 0;    // xz -d
  };
  KindTimes kindTimes[kKinds];
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const Corpus& corpus = GetCorpus();
  const double megabytes = corpus.plainBytes / 1e6;
  const auto xz = reporter.times.find("xz -d");
  std::printf("\nplain output per second of processor time (ratio to xz -d):\n");
  for (const auto& [name, seconds] : reporter.times) {
    const double rate = megabytes / seconds;
    if (xz != reporter.times.end()) {
      std::printf("  %-12s %9.1f MB/s  %6.2f x xz -d\n", name.c_str(), rate, xz->second / seconds);
    } else {
      std::printf("  %-12s %9.1f MB/s\n", name.c_str(), rate);
    }
  }
  double codeSeconds = 0;
  for (const auto& times : reporter.kindTimes) codeSeconds += times.code;
  if (codeSeconds > 0) {
    std::printf("\nelara_code and xz -d on each kind alone (share of the byte code's time):\n");
    for (int kind = 0; kind < kKinds; ++kind) {
      const auto& times = reporter.kindTimes[kind];
      if (times.code <= 0) continue;
      const double kindMegabytes = corpus.kindBytes[kind] / 1e6;
      std::printf("  %-8s %5.1f MB  elara_code %7.1f MB/s (%3.0f%%)", kKindNames[kind],
                  kindMegabytes, kindMegabytes / times.code, 100 * times.code / codeSeconds);
      if (times.xz > 0) {
        std::printf("  xz -d %7.1f MB/s  %5.2f x xz -d", kindMegabytes / times.xz,
                    times.xz / times.code);
      }
      std::printf("\n");
    }
  }
  for (const char* suffix : {"", ".xz", ".gz"}) std::remove((corpus.plainPath + suffix).c_str());
  for (const std::string& path : corpus.kindPaths) {
    for (const char* suffix : {"", ".xz"}) std::remove((path + suffix).c_str());
  }
  benchmark::Shutdown();
  return 0;
}
