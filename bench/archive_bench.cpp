// Whole-entry loading through ELARAArchive::OpenEntry, the launcher's way (open, GetLength, one
// Read of the whole entry, CloseEntry), for each encoding on one corpus of about 16 MiB of mixed
// plain data made here: twelve 640 x 480 24-bit bitmaps (gradients, flat rectangles, noise
// specks), 3 MiB of text and 2 MiB of random bytes, one entry each. The archives are built once
// with the archive writer and read from memory. Reported: MB/s of plain output, and the stored
// size beside the plain size.
//
// One run on the 2-core development machine (Release, 16.3 MB plain): raw 10.9 GiB/s (the record
// is read in place), elara_code 29 MiB/s (3.7 MB stored), bshf_crypt 419 MiB/s, elara_crypt
// 34 MiB/s. Beside the decode contexts alone (elara_codec_bench: bshf_crypt 772 MB/s on its own
// corpus), whole-entry loading added the check word, one copy into the entry's memory and fresh
// contexts per entry, whose shuffle rebuilt its permutation tables each time. Now the archive keeps
// its contexts and the password's tables and decodes into the entry's memory: bshf_crypt went
// from 383 to 550-830 MiB/s in processor time, measured side by side with a load average of 9-14
// on the 2 cores (the rest is page faults of each entry's fresh memory and the shuffle itself).
// Then the AVX-512 gather path, the entry's pages populated in one call and a wider check word:
// bshf_crypt median of 5 at 1.52 GiB/s against 870 MiB/s before, side by side at a load of 3-4.
// What remains is about equal thirds: the kernel backing and releasing each entry's fresh pages,
// copies (the source into the context's buffer, the entry out to the caller), and the shuffle.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "library/files/bshf_buffer.h"
#include "library/files/elara_archive.h"
#include "library/files/elara_archive_writer.h"
#include "library/files/memory_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr char kPassword[] = "benchmark password";

std::uint32_t NextRandom(std::uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return static_cast<std::uint32_t>(state >> 16);
}

Bytes Bitmap(int index, std::uint64_t& random) {
  const std::uint32_t width = 640;
  const std::uint32_t height = 480;
  const std::uint32_t rowBytes = width * 3;
  Bytes bytes(54 + rowBytes * height, 0);
  bytes[0] = 'B';
  bytes[1] = 'M';
  const std::uint32_t fields[] = {
      static_cast<std::uint32_t>(bytes.size()), 0, 54, 40, width, height};
  std::memcpy(&bytes[2], fields, sizeof(fields));
  bytes[26] = 1;
  bytes[28] = 24;
  std::uint8_t* pixels = bytes.data() + 54;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = pixels + y * rowBytes + x * 3;
      const std::uint32_t t = (index % 2 ? x : y) * 255 / width;
      p[0] = static_cast<std::uint8_t>(t);
      p[1] = static_cast<std::uint8_t>(255 - t);
      p[2] = static_cast<std::uint8_t>(t * (index + 1));
    }
  }
  for (int r = 0; r < 8; ++r) {
    const std::uint32_t x0 = NextRandom(random) % 500, y0 = NextRandom(random) % 380;
    const std::uint32_t colour = NextRandom(random);
    for (std::uint32_t y = y0; y < y0 + 100; ++y) {
      for (std::uint32_t x = x0; x < x0 + 140; ++x)
        std::memcpy(pixels + y * rowBytes + x * 3, &colour, 3);
    }
  }
  for (int speck = 0; speck < 20000; ++speck) {
    pixels[NextRandom(random) % (rowBytes * height)] ^=
        static_cast<std::uint8_t>(NextRandom(random));
  }
  return bytes;
}

Bytes Text(std::size_t count, std::uint64_t& random) {
  const char* const words[] = {"the",   "archive", "entry",  "picture", "launcher",
                               "of",    "and",     "window", "button",  "start",
                               "sound", "stream",  "a",      "to",      "is"};
  Bytes bytes;
  while (bytes.size() < count) {
    const char* word = words[NextRandom(random) % 15];
    bytes.insert(bytes.end(), word, word + std::strlen(word));
    bytes.push_back(NextRandom(random) % 9 == 0 ? '\n' : ' ');
  }
  bytes.resize(count);
  return bytes;
}

struct Corpus {
  std::vector<Bytes> entries;
  std::uint64_t plainBytes = 0;
};

const Corpus& GetCorpus() {
  static const Corpus corpus = [] {
    Corpus made;
    std::uint64_t random = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 12; ++i) made.entries.push_back(Bitmap(i, random));
    made.entries.push_back(Text(3u << 20, random));
    Bytes noise(2u << 20);
    for (std::uint8_t& byte : noise) byte = static_cast<std::uint8_t>(NextRandom(random));
    made.entries.push_back(noise);
    for (const Bytes& entry : made.entries) made.plainBytes += entry.size();
    return made;
  }();
  return corpus;
}

// The corpus as one archive in `encoding`, built on first use.
const Bytes& GetArchive(ArchiveEncoding encoding) {
  static std::vector<std::pair<ArchiveEncoding, Bytes>> archives;
  for (const auto& [built, bytes] : archives) {
    if (built == encoding) return bytes;
  }
  const Corpus& corpus = GetCorpus();
  std::vector<std::string> names;
  std::vector<ArchiveEntryInfo> listing(corpus.entries.size());
  for (std::size_t i = 0; i < corpus.entries.size(); ++i)
    names.push_back("entry" + std::to_string(i));
  for (std::size_t i = 0; i < corpus.entries.size(); ++i) {
    listing[i].name = names[i].c_str();
    listing[i].bytes = corpus.entries[i].size();
    listing[i].encoding = encoding;
  }
  EMemoryFile file;
  // Room for the whole archive up front: growing by small writes copies it over and over.
  (void)file.Create(static_cast<std::uint32_t>(corpus.plainBytes * 11 / 10 + (1u << 20)));
  ArchiveWriterOptions options;
  options.password = kPassword;
  ELARAArchiveWriter writer(file, options);
  (void)writer.Begin(listing.data(), static_cast<std::uint32_t>(listing.size()));
  for (const Bytes& entry : corpus.entries) (void)writer.WriteEntry(entry.data(), entry.size());
  (void)writer.Finish();
  archives.emplace_back(encoding, Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength()));
  return archives.back().second;
}

void BM_OpenEntry(benchmark::State& state, ArchiveEncoding encoding) {
  const Corpus& corpus = GetCorpus();
  const Bytes& archiveBytes = GetArchive(encoding);
  EMemoryFile source;
  (void)source.OpenView(archiveBytes.data(), static_cast<std::uint32_t>(archiveBytes.size()));
  ELARAArchive archive;
  if (archive.Open(&source).Failed()) {
    state.SkipWithError("the archive does not open");
    return;
  }
  Bytes buffer;
  for (auto _ : state) {
    for (std::uint32_t i = 0; i < corpus.entries.size(); ++i) {
      if (archive.OpenEntryAt(i, kPassword).Failed()) {
        state.SkipWithError("an entry does not open");
        return;
      }
      buffer.resize(archive.GetLength());
      const std::uint32_t read =
          archive.Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
      benchmark::DoNotOptimize(read);
      (void)archive.CloseEntry();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.plainBytes));
  state.counters["stored_MB"] = static_cast<double>(archiveBytes.size()) / 1e6;
  state.counters["plain_MB"] = static_cast<double>(corpus.plainBytes) / 1e6;
}

// The shuffle alone on each block path the processor has: 64 KiB of blocks kept in cache,
// unshuffled over and over with one 32-byte key (tables built before timing).
void BM_ShuffleBlocks(benchmark::State& state, ShuffleBlockPath path) {
  const ShuffleBlockPath widest = EVIBshfBuffer::GetBlockPath();
  if (!EVIBshfBuffer::SetBlockPath(path)) {
    state.SkipWithError("this processor lacks the path");
    return;
  }
  constexpr std::uint32_t kBlocks = 2048;
  Bytes source(kBlocks * kShuffleBlockBytes);
  std::uint64_t random = 7;
  for (std::uint8_t& byte : source) byte = static_cast<std::uint8_t>(NextRandom(random));
  Bytes target(source.size());
  EVIBshfBuffer buffer;
  (void)buffer.PrepareKey(kPassword);
  buffer.DecodeBlocks(source.data(), target.data(), kBlocks);
  for (auto _ : state) {
    buffer.DecodeBlocks(source.data(), target.data(), kBlocks);
    benchmark::DoNotOptimize(target.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
  (void)EVIBshfBuffer::SetBlockPath(widest);
}

BENCHMARK_CAPTURE(BM_ShuffleBlocks, portable, ShuffleBlockPath::Portable);
BENCHMARK_CAPTURE(BM_ShuffleBlocks, avx2, ShuffleBlockPath::Avx2);
BENCHMARK_CAPTURE(BM_ShuffleBlocks, avx512_gather, ShuffleBlockPath::Avx512Gather);

BENCHMARK_CAPTURE(BM_OpenEntry, raw, ArchiveEncoding::Raw)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenEntry, elara_code, ArchiveEncoding::ElaraCode)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenEntry, bshf_crypt, ArchiveEncoding::BshfCrypt)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenEntry, elara_crypt, ArchiveEncoding::ElaraCrypt)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
