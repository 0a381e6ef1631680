// Helpers shared by the file-object tests: a fixture that checks the library heap for leaks, a
// scratch folder, byte patterns and small container builders.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "library/core/heap.h"
#include "library/files/emc_writer.h"
#include "library/files/memory_file.h"

namespace esl_test {

using Bytes = std::vector<std::uint8_t>;

// Every test starts and ends with the same number of live library-heap blocks.
class HeapCheckedTest : public ::testing::Test {
 protected:
  void SetUp() override { liveBlocks_ = eslHeapLiveBlockCount(nullptr); }
  void TearDown() override {
    EXPECT_EQ(eslHeapLiveBlockCount(nullptr), liveBlocks_) << "library heap blocks leaked";
  }

 private:
  std::size_t liveBlocks_ = 0;
};

// A fresh folder under the system's temporary folder, removed with its content.
class ScratchFolder {
 public:
  ScratchFolder() {
    static std::atomic<int> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ =
        std::filesystem::temp_directory_path() /
        ("esl_files_" + std::string(info ? info->name() : "test") + "_" +
         std::to_string(counter++) + "_" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // An ASCII file name inside the folder, as the text the library takes.
  std::string File(const char* name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Bytes whose value tells their position: byte i is (i * 7 + 3) mod 251.
inline Bytes Pattern(std::size_t count, std::size_t start = 0) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<std::uint8_t>(((start + i) * 7 + 3) % 251);
  }
  return bytes;
}

// Everything `file` holds, read from position 0.
inline Bytes ReadAll(ESLFileObject& file) {
  Bytes bytes(file.GetLength());
  (void)file.Seek(0, SeekOrigin::Begin);
  bytes.resize(file.Read(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
  return bytes;
}

// The content of a memory file, without moving it.
inline Bytes Content(EMemoryFile& file) {
  return Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// A 64-byte container header with the given magic byte 5 and reserved word.
inline Bytes HeaderBytes(std::uint8_t magicByte5 = 0x1A, std::uint32_t reserved = 0,
                         std::uint32_t fileType = 0x02000400) {
  Bytes bytes(64, 0);
  const char magic[] = "Velna";
  for (int i = 0; i < 5; ++i) bytes[i] = static_cast<std::uint8_t>(magic[i]);
  bytes[5] = magicByte5;
  for (int i = 0; i < 4; ++i) {
    bytes[8 + i] = static_cast<std::uint8_t>(fileType >> (8 * i));
    bytes[12 + i] = static_cast<std::uint8_t>(reserved >> (8 * i));
  }
  return bytes;
}

// A 16-byte record header with any length value (for damaged containers).
inline Bytes RecordHeaderBytes(const char (&tag)[9], std::uint64_t length) {
  Bytes bytes(tag, tag + 8);
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  return bytes;
}

// Checks that the committed seed file at `path` holds `bytes`, the seed our writers make now. With
// ESL_UPDATE_CORPUS=1 in the environment the file is rewritten first.
inline void CheckCommittedSeed(const std::string& path, const Bytes& bytes) {
  if (std::getenv("ESL_UPDATE_CORPUS") != nullptr) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::ifstream in(path, std::ios::binary);
  const Bytes stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(stored, bytes) << path << " (ESL_UPDATE_CORPUS=1 rewrites it)";
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace esl_test
