/*
 * Builds uncompressed bitmap files in memory. StartBmp sizes one zeroed block for the headers, an
 * optional 1024-byte palette and rows padded to 4 bytes, then fills the file and information
 * headers. Each encoder then copies picture rows into place through StoredRow, which reverses
 * their order. Because the block starts zeroed, row padding, the fourth byte of each palette entry
 * and the header fields left unset all read as zero. The total size is reported through byteCount
 * only when the caller passes one.
 */
#include "graphics/bmp_writer.h"

#include <cstddef>
#include <cstring>

#include "graphics/image_loader.h"
#include "graphics/picture.h"
#include "graphics/zeroed_memory.h"

namespace {

// Little-endian; only the low 16 bits of value are stored.
void PutU16(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

// Low half first, so the four bytes come out in little-endian order.
void PutU32(std::uint8_t* at, std::uint32_t value) {
  PutU16(at, value & 0xFFFF);
  PutU16(at + 2, value >> 16);
}

// Allocates the file and fills both headers; rows start at the returned file's offset 54, or
// 54 + 1024 with a palette. Null for sizes outside 1 ... kMaxPictureSide or no memory.
std::uint8_t* StartBmp(int width, int height, int bitsPerPixel, std::size_t* rowBytes,
                       std::uint32_t* byteCount) {
  if (width < 1 || width > kMaxPictureSide || height < 1 || height > kMaxPictureSide) {
    return nullptr;
  }
  // Only the 8-bit grey form carries a palette of 256 four-byte entries.
  const std::size_t paletteBytes = bitsPerPixel == 8 ? 1024 : 0;
  *rowBytes = (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel / 8) + 3) &
              ~std::size_t{3};
  // Rows are padded first: a width of 3 at 24 bits is 9 pixel bytes, padded to 12, so height 2
  // gives 24 image bytes.
  const std::size_t imageBytes = *rowBytes * static_cast<std::size_t>(height);
  const std::size_t fileBytes = kBmpHeaderBytes + paletteBytes + imageBytes;
  // The zeroed block leaves the compression field and the remaining header fields at 0.
  auto* file = static_cast<std::uint8_t*>(AllocateZeroed(fileBytes));
  if (!file) return nullptr;
  file[0] = 'B';
  file[1] = 'M';
  PutU32(file + 2, static_cast<std::uint32_t>(fileBytes));
  PutU32(file + 10, static_cast<std::uint32_t>(kBmpHeaderBytes + paletteBytes));
  PutU32(file + 14, 40);
  PutU32(file + 18, static_cast<std::uint32_t>(width));
  // A positive height marks rows as stored bottom first, which is the order StoredRow writes.
  PutU32(file + 22, static_cast<std::uint32_t>(height));
  PutU16(file + 26, 1);
  PutU16(file + 28, static_cast<std::uint32_t>(bitsPerPixel));
  PutU32(file + 34, static_cast<std::uint32_t>(imageBytes));
  PutU32(file + 38, 2835);  // 72 dots per inch
  PutU32(file + 42, 2835);
  // The count of colours used is written only when a palette is present.
  if (paletteBytes) PutU32(file + 46, 256);
  *byteCount = static_cast<std::uint32_t>(fileBytes);
  return file;
}

// The start of the stored row that holds picture row `row` (rows are stored bottom first).
std::uint8_t* StoredRow(std::uint8_t* file, std::size_t rowsOffset, std::size_t rowBytes,
                        int height, int row) {
  // With height 4, picture row 0 lands in stored row 3 and picture row 3 in stored row 0.
  return file + rowsOffset + static_cast<std::size_t>(height - 1 - row) * rowBytes;
}

}  // namespace

std::uint8_t* EncodeBmp24(const std::uint8_t* pixels, int width, int height,
                          std::uint32_t* byteCount) {
  std::size_t rowBytes = 0;
  std::uint32_t size = 0;
  // Checked before StartBmp, so a null input leaves nothing to free.
  if (!pixels) return nullptr;
  std::uint8_t* file = StartBmp(width, height, 24, &rowBytes, &size);
  if (!file) return nullptr;
  const std::size_t pictureRowBytes = static_cast<std::size_t>(width) * 3;
  for (int row = 0; row < height; ++row) {
    std::memcpy(StoredRow(file, kBmpHeaderBytes, rowBytes, height, row),
                pixels + static_cast<std::size_t>(row) * pictureRowBytes, pictureRowBytes);
  }
  if (byteCount) *byteCount = size;
  return file;
}

std::uint8_t* EncodeBmp32(const std::uint8_t* pixels, const std::uint8_t* alpha, int width,
                          int height, std::uint32_t* byteCount) {
  std::size_t rowBytes = 0;
  std::uint32_t size = 0;
  if (!pixels || !alpha) return nullptr;
  std::uint8_t* file = StartBmp(width, height, 32, &rowBytes, &size);
  if (!file) return nullptr;
  const std::size_t columns = static_cast<std::size_t>(width);
  for (int row = 0; row < height; ++row) {
    std::uint8_t* stored = StoredRow(file, kBmpHeaderBytes, rowBytes, height, row);
    const std::size_t first = static_cast<std::size_t>(row) * columns;
    for (std::size_t x = 0; x < columns; ++x) {
      // Each stored pixel takes the three colour bytes followed by the alpha byte; 4-byte pixels
      // never need row padding.
      std::memcpy(stored + x * 4, pixels + (first + x) * 3, 3);
      stored[x * 4 + 3] = alpha[first + x];
    }
  }
  if (byteCount) *byteCount = size;
  return file;
}

std::uint8_t* EncodeBmpGrey8(const std::uint8_t* plane, int width, int height,
                             std::uint32_t* byteCount) {
  std::size_t rowBytes = 0;
  std::uint32_t size = 0;
  if (!plane) return nullptr;
  std::uint8_t* file = StartBmp(width, height, 8, &rowBytes, &size);
  if (!file) return nullptr;
  for (int i = 0; i < 256; ++i) {
    // Entry i gets i in all three colour bytes; its fourth byte stays zero from the allocation.
    std::memset(file + kBmpHeaderBytes + static_cast<std::size_t>(i) * 4, i, 3);
  }
  const std::size_t columns = static_cast<std::size_t>(width);
  for (int row = 0; row < height; ++row) {
    // Rows begin after the headers and the 1024-byte palette.
    std::memcpy(StoredRow(file, kBmpHeaderBytes + 1024, rowBytes, height, row),
                plane + static_cast<std::size_t>(row) * columns, columns);
  }
  if (byteCount) *byteCount = size;
  return file;
}
