// PNG reading and writing for the picture tool (libpng's simplified interface): images with
// straight (not premultiplied) alpha, 8 bits per channel. Any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace esl::tools {

// width x height pixels of red, green, blue, alpha bytes, top row first.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

[[nodiscard]] bool LooksLikePng(const std::uint8_t* bytes, std::size_t size);
// Decodes any PNG into RGBA. False with a message in *error for damaged data or a side outside
// 1 ... 16384 (checked before the pixels are allocated).
[[nodiscard]] bool DecodePng(const std::uint8_t* bytes, std::size_t size, RgbaImage* image,
                             std::string* error);
// Width, height and whether the PNG has an alpha channel (or a transparent colour), from its
// header. False with a message in *error.
[[nodiscard]] bool ReadPngHeader(const std::uint8_t* bytes, std::size_t size, int* width,
                                 int* height, bool* alpha, std::string* error);
// An RGBA PNG of the image. False with a message in *error.
[[nodiscard]] bool EncodePng(const RgbaImage& image, std::vector<std::uint8_t>* png,
                             std::string* error);

}  // namespace esl::tools
