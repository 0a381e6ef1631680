// Our LZSS encoder: the stream that LzssDecode (graphics/image_loader.h) reads, and NCF files
// around it. Matches refer only to bytes already produced, never to the window's starting
// contents, so the stream decodes the same whatever a decoder's window starts with.
// Output buffers are zeroed blocks released with FreeFileBytes. Any thread may call.
#pragma once

#include <cstdint>

// Compresses `inputSize` bytes (at most kMaxPictureFileBytes); the stream's length goes to
// *encodedSize. Null for null input with a non-zero size, a size over the limit, or no memory.
[[nodiscard]] std::uint8_t* LzssEncode(const std::uint8_t* input, std::uint32_t inputSize,
                                       std::uint32_t* encodedSize);
// An NCF file holding `data` (usually a bitmap file): 32 zero bytes, the decompressed and
// compressed sizes, then the LZSS stream. Null as for LzssEncode, or for empty data.
[[nodiscard]] std::uint8_t* EncodeNcfBytes(const std::uint8_t* data, std::uint32_t dataSize,
                                           std::uint32_t* ncfSize);
