// Writes Windows bitmap files in the layout the loaders read (graphics/image_loader.h): a 14-byte
// file header and a 40-byte information header, uncompressed rows stored bottom row first and
// padded to a multiple of 4 bytes. Output buffers are zeroed blocks released with FreeFileBytes.
// Any thread may call.
#pragma once

#include <cstdint>

// 24-bit from width x height blue-green-red pixels, top row first.
[[nodiscard]] std::uint8_t* EncodeBmp24(const std::uint8_t* pixels, int width, int height,
                                        std::uint32_t* byteCount);
// 32-bit: the pixels' three bytes and the alpha plane's byte (width x height, top row first).
[[nodiscard]] std::uint8_t* EncodeBmp32(const std::uint8_t* pixels, const std::uint8_t* alpha,
                                        int width, int height, std::uint32_t* byteCount);
// 8-bit with a grey palette (entry i is i, i, i): one byte per pixel from `plane`. This is how
// alpha companions are written.
[[nodiscard]] std::uint8_t* EncodeBmpGrey8(const std::uint8_t* plane, int width, int height,
                                           std::uint32_t* byteCount);
