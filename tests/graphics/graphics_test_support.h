// Helpers shared by the graphics tests: scratch folders, files, ImageMagick, owned pictures.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "graphics/picture.h"
#include "graphics/zeroed_memory.h"

namespace graphics_test {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const auto candidate =
          std::filesystem::temp_directory_path() / ("esl-graphics-" + std::to_string(random()));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) path_ = candidate.string();
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

inline Bytes ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  WriteFileBytes(path, bytes.data(), bytes.size());
}

// Takes a zeroed block from an encoder, copies it and releases it. `size` is read after the
// encoder has run, so TakeBlock(Encode(..., &size), size) works.
inline Bytes TakeBlock(std::uint8_t* block, const std::uint32_t& size) {
  Bytes bytes(block, block + (block ? size : 0));
  FreeZeroed(block);
  return bytes;
}

inline bool RunCommand(const std::string& command) { return std::system(command.c_str()) == 0; }

// A Picture that no Screen owns; its planes go with it.
struct OwnedPicture {
  Picture picture{};
  OwnedPicture() {
    picture.bitsPerPixel = 24;
    picture.bytesPerPixel = 3;
  }
  ~OwnedPicture() { ReleasePicturePlanes(&picture); }
  OwnedPicture(const OwnedPicture&) = delete;
  OwnedPicture& operator=(const OwnedPicture&) = delete;
  Picture* operator->() { return &picture; }
  Picture* get() { return &picture; }
};

inline Bytes Plane(const std::uint8_t* plane, int width, int height) {
  return plane ? Bytes(plane, plane + static_cast<std::size_t>(width) * height) : Bytes();
}

// Checks that a test releases every zeroed block it took.
class LeakCheckedTest : public ::testing::Test {
 protected:
  void SetUp() override { blocksAtStart_ = ZeroedLiveBlockCount(); }
  void TearDown() override {
    EXPECT_EQ(ZeroedLiveBlockCount(), blocksAtStart_) << "zeroed blocks leaked";
  }

 private:
  std::size_t blocksAtStart_ = 0;
};

}  // namespace graphics_test
