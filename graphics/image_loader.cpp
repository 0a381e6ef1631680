// Sections: file reading; LZSS and NCF; bitmap layout and rows; decoding into pictures;
// loading a picture with its companion.
#include "graphics/image_loader.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "platform/file.h"

namespace {

std::uint16_t ReadU16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

std::uint32_t ReadU32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Reinterprets the bits, so a stored negative height (a top-first file) comes out negative and is
// rejected as a bad size.
std::int32_t ReadI32(const std::uint8_t* bytes) {
  return static_cast<std::int32_t>(ReadU32(bytes));
}

}  // namespace

// ---- File reading ----

std::uint8_t* ReadWholeFile(const char* path, std::uint32_t* byteCount) {
  if (!path) return nullptr;
  const platform::FileHandle file =
      platform::OpenFile(path, platform::kFileRead | platform::kFileShareRead);
  if (file == platform::kInvalidFile) return nullptr;
  const std::uint64_t size = platform::GetFileSize(file);
  std::uint8_t* bytes = nullptr;
  // Files above kMaxPictureFileBytes get no buffer; bytes stays null, but the file is still closed
  // below.
  if (size <= kMaxPictureFileBytes) {
    bytes = static_cast<std::uint8_t*>(AllocateZeroed(static_cast<std::size_t>(size)));
  }
  std::uint32_t got = 0;
  if (bytes) {
    // ReadFile may return fewer bytes than asked, so reading repeats; a read of 0 ends the loop
    // with got short of size, which fails below.
    while (got < size) {
      const std::uint32_t read =
          platform::ReadFile(file, bytes + got, static_cast<std::uint32_t>(size) - got);
      if (read == 0) break;
      got += read;
    }
  }
  platform::CloseFile(file);
  if (!bytes || got != size) {  // too large, no memory, or the file shrank while being read
    FreeZeroed(bytes);
    return nullptr;
  }
  if (byteCount) *byteCount = got;
  return bytes;
}

std::uint8_t* ReadNcfFile(const char* path, std::uint32_t* byteCount) {
  std::uint32_t fileBytes = 0;
  // The raw file is always freed; the decoded block, or null, is what the caller receives.
  std::uint8_t* file = ReadWholeFile(path, &fileBytes);
  if (!file) return nullptr;
  std::uint8_t* decoded = DecodeNcfBytes(file, fileBytes, byteCount);
  FreeZeroed(file);
  return decoded;
}

// Releases the blocks handed out by the readers, the decoders and the bitmap encoders; the result
// is always 1.
int FreeFileBytes(void* bytes) {
  FreeZeroed(bytes);
  return 1;
}

// ---- LZSS and NCF ----

namespace {
constexpr unsigned kLzssWindowBytes = 4096;
constexpr unsigned kLzssWindowMask = kLzssWindowBytes - 1;
constexpr unsigned kLzssLongestMatch = 18;
constexpr unsigned kLzssShortestMatch = 3;
// Each compressed byte yields at most 9 bytes: a flag byte and 8 two-byte matches of 18 bytes
// come to 144 bytes out of 17 in.
constexpr std::uint64_t kNcfMaxExpansion = 9;
}  // namespace

std::uint32_t LzssDecode(int inputSize, const std::uint8_t* input, std::uint8_t* output,
                         unsigned skip, int outputSize) {
  if (inputSize <= 0 || outputSize <= 0 || !input || !output) return 0;
  // A window of its own, fully zeroed, for every call: no decode depends on an earlier one.
  std::uint8_t window[kLzssWindowBytes] = {};
  // Writing starts 18 bytes before the end of the window, and the window is zeroed, so a match
  // that points at bytes not yet written yields zeros.
  unsigned writePosition = kLzssWindowBytes - kLzssLongestMatch;
  const std::size_t inputEnd = static_cast<std::size_t>(inputSize);
  // The limit includes the skipped bytes: skip 10 with outputSize 5 stops after 15 bytes,
  // discarding the first 10.
  const std::uint64_t produceLimit = std::uint64_t{skip} + static_cast<std::uint64_t>(outputSize);
  std::uint64_t produced = 0;
  std::size_t in = 0;
  unsigned flags = 0;
  // Every byte enters the window, so later matches can see it, but only bytes past the skip are
  // stored, at produced - skip.
  auto emit = [&](std::uint8_t value) {
    window[writePosition] = value;
    writePosition = (writePosition + 1) & kLzssWindowMask;
    if (produced >= skip) output[produced - skip] = value;
    ++produced;
  };
  while (produced < produceLimit) {
    // A flag byte is loaded with 0xFF00 above it; bit 8 stays set through 7 shifts and clears on
    // the 8th, which triggers the next load. Flags are read low bit first, 1 for a literal and 0
    // for a match.
    flags >>= 1;
    if ((flags & 0x100) == 0) {
      if (in >= inputEnd) break;
      flags = input[in++] | 0xFF00u;
    }
    if (flags & 1) {
      if (in >= inputEnd) break;
      emit(input[in++]);
      continue;
    }
    if (in + 2 > inputEnd) break;  // a match cut by the end of the input produces nothing
    const unsigned low = input[in];
    const unsigned high = input[in + 1];
    in += 2;
    // A 12-bit window position comes from the first byte plus the high nibble of the second, and
    // the length from its low nibble plus 3: bytes 0x34 0x52 give position 0x534 and length 5.
    const unsigned position = low | (high & 0xF0) << 4;
    const unsigned length = (high & 0x0F) + kLzssShortestMatch;
    for (unsigned k = 0; k < length && produced < produceLimit; ++k) {
      // The window is read while it is being written, so a match that overlaps its own output
      // repeats recent bytes.
      emit(window[(position + k) & kLzssWindowMask]);
    }
  }
  // Counts only the bytes written to output, not the skipped ones.
  return produced > skip ? static_cast<std::uint32_t>(produced - skip) : 0;
}

std::uint8_t* DecodeNcfBytes(const std::uint8_t* bytes, std::size_t byteCount,
                             std::uint32_t* decodedCount) {
  // The header holds the decoded size at offset 32 and the compressed size at 36; the compressed
  // stream follows the header.
  if (!bytes || byteCount < kNcfHeaderBytes) return nullptr;
  const std::uint32_t decodedSize = ReadU32(bytes + 32);
  const std::uint32_t compressedSize = ReadU32(bytes + 36);
  // The decoded size is bounded by 9 times the compressed size: 100 compressed bytes allow at most
  // 900 decoded bytes.
  if (compressedSize > byteCount - kNcfHeaderBytes || decodedSize == 0 ||
      decodedSize > kMaxPictureFileBytes ||
      decodedSize > std::uint64_t{compressedSize} * kNcfMaxExpansion) {
    return nullptr;
  }
  // The block is zeroed and LzssDecode's count is ignored, so a stream that ends early leaves
  // zeros, yet the full decodedSize is still reported.
  auto* decoded = static_cast<std::uint8_t*>(AllocateZeroed(decodedSize));
  if (!decoded) return nullptr;
  // LzssDecode takes an int size, so the count is clamped to INT_MAX.
  const int inputSize = static_cast<int>(std::min<std::uint32_t>(compressedSize, INT_MAX));
  (void)LzssDecode(inputSize, bytes + kNcfHeaderBytes, decoded, 0, static_cast<int>(decodedSize));
  if (decodedCount) *decodedCount = decodedSize;
  return decoded;
}

// ---- Bitmap layout and rows ----

namespace {

constexpr std::size_t kPaletteOffset = 54;
constexpr std::size_t kPaletteEntries = 256;

struct BmpLayout {
  int width;
  int height;
  int bitsPerPixel;
  std::size_t rowsOffset;      // first stored row (the picture's bottom row)
  std::size_t rowBytes;        // padded to a multiple of 4
  std::size_t paletteEntries;  // 8-bit: palette entries whose colour bytes lie inside the data
};

BmpReport ParseBmpLayout(const std::uint8_t* bytes, std::size_t byteCount, BmpPurpose purpose,
                         BmpLayout* layout) {
  if (byteCount < kBmpHeaderBytes) return {BmpStatus::TooShort, byteCount};
  const std::int32_t width = ReadI32(bytes + 18);
  const std::int32_t height = ReadI32(bytes + 22);
  const int bitsPerPixel = ReadU16(bytes + 28);
  // Each report carries the offset of the field at fault (here 18, 22, 28, 10) or the data length.
  if (width < 1 || width > kMaxPictureSide) return {BmpStatus::BadSize, 18};
  if (height < 1 || height > kMaxPictureSide) return {BmpStatus::BadSize, 22};
  // Alpha companions may be 8- or 24-bit; only pictures may be 32-bit.
  const bool depthAccepted = bitsPerPixel == 8 || bitsPerPixel == 24 ||
                             (bitsPerPixel == 32 && purpose == BmpPurpose::Picture);
  if (!depthAccepted) return {BmpStatus::UnsupportedDepth, 28};

  // Only 8-bit files take the row offset from the header; other depths assume rows start right
  // after the headers.
  const std::uint64_t rowsOffset = bitsPerPixel == 8 ? ReadU32(bytes + 10) : kBmpHeaderBytes;
  // Computed in 64 bits so the products cannot wrap: width 3 at 24 bits gives 9 pixel bytes and 12
  // per row, so height 2 ends 21 bytes after rowsOffset.
  const std::uint64_t pixelBytes = std::uint64_t(width) * std::uint64_t(bitsPerPixel / 8);
  const std::uint64_t rowBytes = (pixelBytes + 3) & ~std::uint64_t{3};
  // The last stored row needs only its pixel bytes, not its padding.
  const std::uint64_t rowsEnd = rowsOffset + rowBytes * std::uint64_t(height - 1) + pixelBytes;
  if (rowsOffset > byteCount) return {BmpStatus::RowsOutsideData, 10};
  if (rowsEnd > byteCount) return {BmpStatus::RowsOutsideData, byteCount};

  std::size_t paletteEntries = 0;
  // Counts the entries at fixed offset 54 whose three colour bytes lie inside the data: entry i
  // needs 4i + 3 bytes past offset 54. For example, 1084 bytes give (1027 / 4) + 1 = 257 entries,
  // capped at 256.
  if (bitsPerPixel == 8 && byteCount >= kPaletteOffset + 3) {
    paletteEntries = std::min(kPaletteEntries, (byteCount - kPaletteOffset - 3) / 4 + 1);
  }
  *layout = BmpLayout{width,
                      height,
                      bitsPerPixel,
                      static_cast<std::size_t>(rowsOffset),
                      static_cast<std::size_t>(rowBytes),
                      paletteEntries};
  return {BmpStatus::Ok, 0};
}

// Converts every pixel, top row first: colour into `pixels` (3 bytes each) and coverage into
// `alpha` (the fourth byte of 32-bit pixels, else the blue byte); either may be null. Fails on a
// palette index past the data, at that pixel's offset.
BmpReport ConvertRows(const std::uint8_t* bytes, const BmpLayout& layout, std::uint8_t* pixels,
                      std::uint8_t* alpha) {
  const std::size_t width = static_cast<std::size_t>(layout.width);
  for (int row = 0; row < layout.height; ++row) {
    // Rows are stored bottom first, so picture row 0 comes from the last stored row.
    const std::size_t storedRow = static_cast<std::size_t>(layout.height - 1 - row);
    const std::size_t rowOffset = layout.rowsOffset + storedRow * layout.rowBytes;
    const std::uint8_t* stored = bytes + rowOffset;
    std::uint8_t* pixelRow = pixels ? pixels + static_cast<std::size_t>(row) * width * 3 : nullptr;
    std::uint8_t* alphaRow = alpha ? alpha + static_cast<std::size_t>(row) * width : nullptr;
    switch (layout.bitsPerPixel) {
      case 8:
        for (std::size_t x = 0; x < width; ++x) {
          const std::size_t index = stored[x];
          // An index may pass the row bounds yet still name an entry outside the data; that case
          // is caught here, per pixel.
          if (index >= layout.paletteEntries) {
            return {BmpStatus::PaletteOutsideData, rowOffset + x};
          }
          const std::uint8_t* entry = bytes + kPaletteOffset + index * 4;
          if (pixelRow) std::memcpy(pixelRow + x * 3, entry, 3);
          // The alpha comes from the entry's first (blue) byte; with a grey palette this equals
          // the index.
          if (alphaRow) alphaRow[x] = entry[0];
        }
        break;
      case 24:
        if (pixelRow) std::memcpy(pixelRow, stored, width * 3);
        if (alphaRow) {
          for (std::size_t x = 0; x < width; ++x) alphaRow[x] = stored[x * 3];
        }
        break;
      default:  // 32
        for (std::size_t x = 0; x < width; ++x) {
          if (pixelRow) std::memcpy(pixelRow + x * 3, stored + x * 4, 3);
          if (alphaRow) alphaRow[x] = stored[x * 4 + 3];
        }
        break;
    }
  }
  return {BmpStatus::Ok, 0};
}

}  // namespace

// The same parse as the decoders. Only 8-bit files are also run through ConvertRows, with no
// outputs, because palette indices are the one per-pixel check.
BmpReport CheckBmp(const void* bmpBytes, std::size_t byteCount, BmpPurpose purpose) {
  if (!bmpBytes) return {BmpStatus::TooShort, 0};
  const auto* bytes = static_cast<const std::uint8_t*>(bmpBytes);
  BmpLayout layout;
  const BmpReport report = ParseBmpLayout(bytes, byteCount, purpose, &layout);
  if (report.status != BmpStatus::Ok) return report;
  return layout.bitsPerPixel == 8 ? ConvertRows(bytes, layout, nullptr, nullptr) : report;
}

const char* DescribeBmpStatus(BmpStatus status) {
  switch (status) {
    case BmpStatus::Ok:
      return "ok";
    case BmpStatus::TooShort:
      return "the bitmap headers are cut short";
    case BmpStatus::BadSize:
      return "width or height outside 1 ... 16384";
    case BmpStatus::UnsupportedDepth:
      return "unsupported bits per pixel";
    case BmpStatus::RowsOutsideData:
      return "the pixel rows run past the end of the data";
    case BmpStatus::PaletteOutsideData:
      return "a pixel names a palette entry past the end of the data";
    case BmpStatus::OutOfMemory:
      return "out of memory";
  }
  return "unknown problem";
}

// ---- Decoding into pictures ----

int DecodeBmpInto(Screen*, const void* bmpBytes, std::size_t byteCount, Picture* picture) {
  // Decodes a bitmap into picture and replaces its pixels. A 32-bit file brings its own alpha;
  // otherwise an existing alpha plane, such as one a companion set, is kept only when the sizes
  // match.
  if (!bmpBytes || !picture) return 0;
  const auto* bytes = static_cast<const std::uint8_t*>(bmpBytes);
  BmpLayout layout;
  if (ParseBmpLayout(bytes, byteCount, BmpPurpose::Picture, &layout).status != BmpStatus::Ok) {
    return 0;
  }
  const std::size_t pixelCount =
      static_cast<std::size_t>(layout.width) * static_cast<std::size_t>(layout.height);
  const bool sameSize = picture->width == layout.width && picture->height == layout.height;
  const bool alphaFromFile = layout.bitsPerPixel == 32;
  // An alpha plane of another size (a companion that does not fit) cannot be kept.
  const bool keepAlpha = !alphaFromFile && picture->alpha != nullptr && sameSize;
  // A draw copy of the alpha is made when the file brings alpha, or when kept alpha is marked in
  // use by hasAlpha == 1.
  const bool blends = alphaFromFile || (picture->hasAlpha == 1 && keepAlpha);

  auto* pixels = static_cast<std::uint8_t*>(AllocateZeroed(pixelCount * 3));
  auto* alpha = alphaFromFile ? static_cast<std::uint8_t*>(AllocateZeroed(pixelCount)) : nullptr;
  auto* drawAlpha = blends ? static_cast<std::uint8_t*>(AllocateZeroed(pixelCount)) : nullptr;
  // Allocation is all or nothing: if any block is missing, or conversion fails, all three are
  // freed and picture is left unchanged.
  const bool allocated = pixels && (alpha || !alphaFromFile) && (drawAlpha || !blends);
  if (!allocated || ConvertRows(bytes, layout, pixels, alpha).status != BmpStatus::Ok) {
    FreeZeroed(pixels);
    FreeZeroed(alpha);
    FreeZeroed(drawAlpha);
    return 0;
  }

  if (alphaFromFile) {
    FreeZeroed(picture->alpha);
    picture->alpha = alpha;
    picture->hasAlpha = 1;
  } else if (!keepAlpha) {
    FreeZeroed(picture->alpha);
    picture->alpha = nullptr;
    picture->hasAlpha = 0;
  }
  picture->height = layout.height;
  picture->width = layout.width;
  picture->stride = layout.width * 3;
  // The old pixels are released only after the new ones are complete.
  FreeZeroed(picture->pixels);
  picture->pixels = pixels;
  if (blends) {
    // drawAlpha is a separate copy of alpha, not a second pointer to the same block.
    std::memcpy(drawAlpha, picture->alpha, pixelCount);
    FreeZeroed(picture->drawAlpha);
    picture->drawAlpha = drawAlpha;
  } else if (!sameSize) {
    FreeZeroed(picture->drawAlpha);
    picture->drawAlpha = nullptr;
  }
  return 1;
}

// Reads only 8- or 24-bit companions into picture->alpha, taking the blue byte or the palette
// entry's first byte as coverage.
int DecodeAlphaBmpInto(Screen*, const void* bmpBytes, std::size_t byteCount, Picture* picture) {
  if (!bmpBytes || !picture) return 0;
  const auto* bytes = static_cast<const std::uint8_t*>(bmpBytes);
  BmpLayout layout;
  if (ParseBmpLayout(bytes, byteCount, BmpPurpose::Alpha, &layout).status != BmpStatus::Ok) {
    return 0;
  }
  const std::size_t pixelCount =
      static_cast<std::size_t>(layout.width) * static_cast<std::size_t>(layout.height);
  auto* alpha = static_cast<std::uint8_t*>(AllocateZeroed(pixelCount));
  if (!alpha || ConvertRows(bytes, layout, nullptr, alpha).status != BmpStatus::Ok) {
    FreeZeroed(alpha);
    return 0;
  }
  // Because a size change drops pixels and drawAlpha, the loader reads the companion before the
  // picture.
  if (picture->width != layout.width || picture->height != layout.height) {
    // The picture takes the companion's size; planes of the old size go.
    FreeZeroed(picture->pixels);
    FreeZeroed(picture->drawAlpha);
    picture->pixels = nullptr;
    picture->drawAlpha = nullptr;
  }
  FreeZeroed(picture->alpha);
  picture->alpha = alpha;
  picture->width = layout.width;
  picture->height = layout.height;
  picture->stride = layout.width * 3;
  return 1;
}

// ---- Loading a picture with its companion ----

namespace {

// Shift-JIS lead byte ranges; the byte after a lead byte belongs to the same character.
bool IsShiftJisLeadByte(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// Where the file-name part of a path starts, and its first and last ".". False without ".".
struct PathParts {
  std::size_t nameStart;
  std::size_t firstDot;
  std::size_t lastDot;
};

bool SplitPicturePath(const std::string& path, PathParts* parts) {
  // Finds the start of the file-name part after the last '/' or '\', skipping each trail byte.
  std::size_t nameStart = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (IsShiftJisLeadByte(c)) {
      ++i;  // the trail byte may be 0x5C, which is not a separator there
    } else if (c == '/' || c == '\\') {
      nameStart = i + 1;
    }
  }
  // The first dot is looked for only in the name part, so dots in directory names are ignored. The
  // last dot comes from the whole path, but it can be no earlier than this one.
  const std::size_t firstDot = path.find('.', nameStart);
  if (firstDot == std::string::npos) return false;
  *parts = PathParts{nameStart, firstDot, path.rfind('.')};
  return true;
}

// Reads a picture or companion file by its extension (from `dot`): ".ncf" decompressed;
// ".bmp" and ".BMP" read, falling back to the same name with ".ncf"; anything else read as is.
std::uint8_t* ReadPictureBytes(const std::string& path, std::size_t dot, std::uint32_t* byteCount) {
  // Everything from dot to the end, so with the first dot, "pic.a.bmp" gives ".a.bmp" and none of
  // the named cases apply.
  const std::string extension = path.substr(dot);
  if (extension == ".ncf") return ReadNcfFile(path.c_str(), byteCount);
  std::uint8_t* bytes = ReadWholeFile(path.c_str(), byteCount);
  // A missing bitmap is looked for as the same name with ".ncf".
  if (!bytes && (extension == ".bmp" || extension == ".BMP")) {
    bytes = ReadNcfFile((path.substr(0, dot) + ".ncf").c_str(), byteCount);
  }
  return bytes;
}

}  // namespace

int LoadPictureFromFiles(Screen* screen, const char* path, Picture* picture) {
  if (!path || !picture) return 0;
  const std::string picturePath(path);
  PathParts parts;
  if (!SplitPicturePath(picturePath, &parts)) return 0;
  // The name runs from its start to the last dot: "dir/pic.bmp" gives "pic", 3 bytes, and one more
  // byte is needed for the terminator.
  const std::size_t nameLength = parts.lastDot - parts.nameStart;
  if (nameLength >= sizeof(picture->name)) return 0;

  // "@" goes before the first dot, so "dir/pic.bmp" becomes "dir/pic@.bmp"; its dot moves one
  // place, hence firstDot + 1.
  const std::string companionPath =
      picturePath.substr(0, parts.firstDot) + "@" + picturePath.substr(parts.firstDot);
  std::uint32_t byteCount = 0;
  std::uint8_t* bytes = ReadPictureBytes(companionPath, parts.firstDot + 1, &byteCount);
  if (bytes) {
    const int decoded = DecodeAlphaBmpInto(screen, bytes, byteCount, picture);
    FreeFileBytes(bytes);
    // Only a companion that decoded gives the picture alpha.
    picture->hasAlpha = decoded ? 1 : 0;
  } else {
    picture->hasAlpha = 0;
  }
  // The name and hasAlpha set here stay as they are even if the picture file then fails to read.
  std::memcpy(picture->name, path + parts.nameStart, nameLength);
  picture->name[nameLength] = '\0';

  bytes = ReadPictureBytes(picturePath, parts.firstDot, &byteCount);
  if (!bytes) return 0;
  // Pixels are dropped before decoding, so a failed decode leaves picture without pixels.
  FreeZeroed(picture->pixels);
  picture->pixels = nullptr;
  const int result = DecodeBmpInto(screen, bytes, byteCount, picture);
  FreeFileBytes(bytes);
  return result;
}
