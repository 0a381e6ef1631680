// Helpers of the archive tests: archives built with the writer, opened from memory, patched in
// place, and plain data that exercises both paths of the byte code.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "library/files/elara_archive.h"
#include "library/files/elara_archive_writer.h"
#include "library/files/memory_file.h"
#include "tests/files/file_test_support.h"

namespace esl_test {

// Byte offsets inside an archive without prefix bytes.
inline constexpr std::size_t kBodyStart = 64;
// The root directory's count field (after the "DirEntry" record header).
inline constexpr std::size_t kRootCountAt = kBodyStart + 16;
// The first root entry's fixed fields.
inline constexpr std::size_t kFirstEntryAt = kRootCountAt + 4;
inline constexpr std::size_t kBytesField = 0;
inline constexpr std::size_t kAttributeField = 8;
inline constexpr std::size_t kEncodingField = 12;
inline constexpr std::size_t kOffsetField = 16;
inline constexpr std::size_t kExtraLengthField = 32;

struct TestEntry {
  std::string name;
  Bytes data;
  ArchiveEncoding encoding = ArchiveEncoding::Raw;
};

// Plain data with long repeats, short matches, literals and noise, so that a coded entry uses
// literals, escapes and both kinds of copy command.
inline Bytes MixedData(std::size_t count, std::uint32_t seed = 1) {
  Bytes bytes;
  bytes.reserve(count);
  std::uint32_t state = seed;
  const char text[] = "The quick brown fox jumps over the lazy dog. ";
  while (bytes.size() < count) {
    state = state * 1103515245u + 12345u;
    switch ((state >> 16) % 4) {
      case 0:  // a run of one byte
        bytes.insert(bytes.end(), 40 + (state >> 8) % 200, static_cast<std::uint8_t>(state >> 24));
        break;
      case 1:  // text, which repeats from earlier
        bytes.insert(bytes.end(), text, text + sizeof(text) - 1);
        break;
      case 2:  // noise
        for (int i = 0; i < 64; ++i) {
          state = state * 1103515245u + 12345u;
          bytes.push_back(static_cast<std::uint8_t>(state >> 16));
        }
        break;
      default: {  // a copy of an earlier stretch
        const Bytes earlier = Pattern(100, state % 1000);
        bytes.insert(bytes.end(), earlier.begin(), earlier.end());
      }
    }
  }
  bytes.resize(count);
  return bytes;
}

// An archive holding `entries` in the root, written with `options`.
inline Bytes BuildArchive(const std::vector<TestEntry>& entries,
                          const ArchiveWriterOptions& options = {}) {
  std::vector<ArchiveEntryInfo> infos(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    infos[i].name = entries[i].name.c_str();
    infos[i].bytes = entries[i].data.size();
    infos[i].encoding = entries[i].encoding;
  }
  EMemoryFile file;
  EXPECT_TRUE(file.Create(0).Succeeded());
  {
    ELARAArchiveWriter writer(file, options);
    EXPECT_EQ(writer.Begin(infos.data(), static_cast<std::uint32_t>(infos.size())), EslSuccess);
    for (const TestEntry& entry : entries) {
      EXPECT_EQ(writer.WriteEntry(entry.data.data(), entry.data.size()), EslSuccess);
    }
    EXPECT_EQ(writer.Finish(), EslSuccess);
  }
  return Content(file);
}

// An archive opened over bytes held by the fixture.
class OpenedArchive {
 public:
  explicit OpenedArchive(Bytes bytes, std::uint32_t skip = 0) : bytes_(std::move(bytes)) {
    (void)view_.OpenView(bytes_.data(), static_cast<std::uint32_t>(bytes_.size()));
    (void)view_.Seek(static_cast<std::int32_t>(skip), SeekOrigin::Begin);
    openResult_ = archive_.Open(&view_);
  }
  ELARAArchive* operator->() { return &archive_; }
  ELARAArchive& operator*() { return archive_; }
  EslResult OpenResult() const { return openResult_; }

 private:
  Bytes bytes_;
  EMemoryFile view_;
  ELARAArchive archive_;
  EslResult openResult_;
};

// The whole open entry, read in one call as the launcher does.
inline Bytes ReadEntry(ELARAArchive& archive) {
  Bytes bytes(archive.GetLength());
  (void)archive.Seek(0, SeekOrigin::Begin);
  bytes.resize(archive.Read(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
  return bytes;
}

inline void PutLe32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void PutLe64(Bytes& bytes, std::size_t at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint64_t GetLe64(const Bytes& bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | bytes[at + i];
  return value;
}

// Where the first root entry's "filedata" record header starts.
inline std::size_t FirstRecordAt(const Bytes& archive) {
  return kBodyStart + GetLe64(archive, kFirstEntryAt + kOffsetField);
}

}  // namespace esl_test
