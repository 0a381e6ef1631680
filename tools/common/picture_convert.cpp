/*
 * Reads and writes the tools' pictures: BMP, PNG and NCF files, plus an optional 8-bit alpha
 * companion whose name has '@' before the extension. Reading checks headers first, so size and
 * compression limits apply before any pixels are decoded. Decoding goes through the library's
 * bitmap loaders into a HeldPicture, which ToRgba turns into RGBA. Writing goes the other way,
 * from RGBA to a 24- or 32-bit bitmap plus an optional grey companion, which CompressFilesToNcf
 * can then compress. Library-allocated blocks are owned by HeldBytes or copied out and freed by
 * Take.
 */
#include "tools/common/picture_convert.h"

#include <algorithm>
#include <cstring>

#include "graphics/bmp_writer.h"
#include "graphics/image_loader.h"
#include "graphics/lzss_encoder.h"
#include "graphics/picture.h"
#include "platform/text_encoding.h"
#include "tools/common/stdio_file.h"

namespace esl::tools {

namespace {

// A Picture of the tool's own; its planes go with it.
struct HeldPicture {
  Picture picture{};
  // The library's decoders fill this Picture; ToRgba reads its pixels as 3-byte triples, matching
  // this setup.
  HeldPicture() {
    picture.bitsPerPixel = 24;
    picture.bytesPerPixel = 3;
  }
  // Planes are released with the library's call, so copying is deleted to keep a single owner.
  ~HeldPicture() { ReleasePicturePlanes(&picture); }
  HeldPicture(const HeldPicture&) = delete;
  HeldPicture& operator=(const HeldPicture&) = delete;
};

// A zeroed block from the library, released when it goes.
struct HeldBytes {
  std::uint8_t* bytes = nullptr;
  std::uint32_t size = 0;
  // Frees through the library's own release call, also when no block was ever assigned.
  ~HeldBytes() { FreeFileBytes(bytes); }
};

bool LooksLikeBmp(const std::uint8_t* bytes, std::size_t size) {
  return size >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

// Bitmap bytes as they are, or decompressed from an NCF file into *held.
bool BitmapBytes(const std::uint8_t* bytes, std::size_t size, HeldBytes* held,
                 const std::uint8_t** bitmap, std::size_t* bitmapSize, std::string* error) {
  // A 'BM' signature passes the bytes through unchanged; anything else is treated as NCF and
  // decompressed into held, which owns the result.
  if (LooksLikeBmp(bytes, size)) {
    *bitmap = bytes;
    *bitmapSize = size;
    return true;
  }
  held->bytes = DecodeNcfBytes(bytes, size, &held->size);
  if (!held->bytes) {
    *error = "neither a bitmap, a PNG nor an NCF file with possible sizes";
    return false;
  }
  *bitmap = held->bytes;
  *bitmapSize = held->size;
  return true;
}

std::string BitmapProblem(const std::uint8_t* bitmap, std::size_t size, BmpPurpose purpose) {
  const BmpReport report = CheckBmp(bitmap, size, purpose);
  // Runs the library checker again only to name the problem and the byte offset where it was
  // found.
  return std::string(DescribeBmpStatus(report.status)) + " (at byte " +
         std::to_string(report.offset) + ")";
}

void ToRgba(const Picture& picture, DecodedPicture* out) {
  const std::size_t pixelCount =
      static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
  // Alpha counts only when the library marked it (hasAlpha 1) and supplied a plane; otherwise
  // every pixel gets alpha 255.
  out->hasAlpha = picture.hasAlpha == 1 && picture.drawAlpha;
  out->image.width = picture.width;
  out->image.height = picture.height;
  out->image.rgba.resize(pixelCount * 4);
  for (std::size_t i = 0; i < pixelCount; ++i) {
    // Pixels are stored blue, green, red: a triple 10,20,30 without alpha becomes RGBA
    // 30,20,10,255.
    out->image.rgba[i * 4] = picture.pixels[i * 3 + 2];
    out->image.rgba[i * 4 + 1] = picture.pixels[i * 3 + 1];
    out->image.rgba[i * 4 + 2] = picture.pixels[i * 3];
    out->image.rgba[i * 4 + 3] = out->hasAlpha ? picture.drawAlpha[i] : 255;
  }
}

std::uint32_t LoadLe32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The header of a bitmap: its first kBmpHeaderBytes bytes (`size` counts the whole file).
bool ReadBmpHeader(const std::uint8_t* bytes, std::size_t size, PictureHeader* header,
                   std::string* error) {
  if (size < kBmpHeaderBytes) {
    *error = BitmapProblem(bytes, size, BmpPurpose::Picture);
    return false;
  }
  // Standard BMP info header fields, little-endian: width at 18, height at 22, bit count at 28,
  // compression at 30. A negative height fails the size check.
  const auto width = static_cast<std::int32_t>(LoadLe32(bytes + 18));
  const auto height = static_cast<std::int32_t>(LoadLe32(bytes + 22));
  if (width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide) {
    *error = std::string(DescribeBmpStatus(BmpStatus::BadSize)) + " (at byte 18)";
    return false;
  }
  const std::uint32_t compression = LoadLe32(bytes + 30);
  // 3 (bit fields) only describes where the colours of 32-bit pixels sit.
  if (compression != 0 && compression != 3) {
    // 1 and 2 are the run-length forms, named only to make the message clearer.
    const char* name = compression == 1 ? " (RLE8)" : compression == 2 ? " (RLE4)" : "";
    *error = "unsupported compression " + std::to_string(compression) + name + " (at byte 30)";
    return false;
  }
  header->width = width;
  header->height = height;
  // Only a 32-bit bitmap has alpha by its header; for others ReadPictureFileHeader lets a
  // companion decide.
  header->alpha = (bytes[28] | bytes[29] << 8) == 32;
  return true;
}

std::string PixelCountProblem(const PictureHeader& header) {
  return std::to_string(header.width) + " x " + std::to_string(header.height) +
         " pixels: more than the " + std::to_string(kMaxToolPicturePixels) +
         " (4096 x 4096) the tool converts";
}

// The picture file at `path` (Shift-JIS), or with ".bmp" the ".ncf" beside it; empty when neither
// can be read.
std::vector<std::uint8_t> ReadPictureBytes(const std::string& path) {
  HeldBytes raw;
  raw.bytes = ReadWholeFile(path.c_str(), &raw.size);
  // The extension starts at the first dot of the last component, so "dir/a.b.bmp" has ".b.bmp" and
  // gets no .ncf fallback.
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find('.', slash == std::string::npos ? 0 : slash + 1);
  if (!raw.bytes && dot != std::string::npos &&
      (path.compare(dot, std::string::npos, ".bmp") == 0 ||
       path.compare(dot, std::string::npos, ".BMP") == 0)) {
    raw.bytes = ReadWholeFile((path.substr(0, dot) + ".ncf").c_str(), &raw.size);
  }
  // The library block is copied out and freed by raw, so callers hold no library memory; an
  // unreadable or empty file gives an empty vector.
  return raw.bytes ? std::vector<std::uint8_t>(raw.bytes, raw.bytes + raw.size)
                   : std::vector<std::uint8_t>();
}

// Why the file at `utf8Path` cannot be read, in the system's words.
std::string ReadFailure(const std::string& utf8Path) {
  StdioFile file;
  // The file is opened again only to fetch the system's error code; if it opens now, the generic
  // text is all there is.
  if (file.OpenForReading(utf8Path.c_str())) return "cannot read the file";
  return std::string("cannot read the file: ") + std::strerror(file.GetLastError());
}

// Copies a library block into a vector and frees it; the block must not be used afterwards.
std::vector<std::uint8_t> Take(std::uint8_t* block, std::uint32_t size) {
  std::vector<std::uint8_t> bytes(block, block + size);
  FreeFileBytes(block);
  return bytes;
}

}  // namespace

bool ReadPictureHeader(const std::uint8_t* bytes, std::size_t size, PictureHeader* header,
                       std::string* error) {
  if (LooksLikePng(bytes, size)) {
    if (!ReadPngHeader(bytes, size, &header->width, &header->height, &header->alpha, error)) {
      return false;
    }
  } else if (LooksLikeBmp(bytes, size)) {
    if (!ReadBmpHeader(bytes, size, header, error)) return false;
  } else {
    // An NCF file: only the bitmap's header is decompressed.
    std::uint8_t bitmap[kBmpHeaderBytes] = {};
    // The words at bytes 32 and 36 are read as the decompressed bitmap size and the compressed
    // length. A file shorter than kNcfHeaderBytes gives 0 for both and fails on declared.
    const std::uint32_t declared = size >= kNcfHeaderBytes ? LoadLe32(bytes + 32) : 0;
    const std::uint32_t compressed = size >= kNcfHeaderBytes ? LoadLe32(bytes + 36) : 0;
    // compressed must fit in the bytes after the NCF header, and it is capped at 0x7FFFFFFF so the
    // int cast stays in range. Decoding must yield exactly kBmpHeaderBytes bytes, and they must
    // start with 'BM'.
    if (declared < kBmpHeaderBytes || compressed > size - kNcfHeaderBytes ||
        LzssDecode(static_cast<int>(std::min<std::uint32_t>(compressed, 0x7FFFFFFF)),
                   bytes + kNcfHeaderBytes, bitmap, 0, sizeof(bitmap)) != sizeof(bitmap) ||
        !LooksLikeBmp(bitmap, sizeof(bitmap))) {
      *error = "neither a bitmap, a PNG nor an NCF file with possible sizes";
      return false;
    }
    // declared is passed as the size, so ReadBmpHeader's length check applies to the whole
    // decompressed bitmap even though only its header was decoded.
    if (!ReadBmpHeader(bitmap, declared, header, error)) return false;
  }
  return true;
}

bool CheckPixelCount(const PictureHeader& header, std::string* error) {
  // Multiplied as 64-bit values; with the limit of 4096 x 4096, a 4096 x 4097 picture (16781312
  // pixels) is refused.
  if (static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height) <=
      kMaxToolPicturePixels) {
    return true;
  }
  *error = PixelCountProblem(header);
  return false;
}

bool ReadPictureFileHeader(const std::string& utf8Path, PictureHeader* header, std::string* error) {
  const std::string path = platform::Utf8ToShiftJis(utf8Path);
  // The file is opened by its Shift-JIS name, so a path with characters Shift-JIS lacks is refused
  // rather than opened under a replaced name.
  if (platform::ShiftJisToUtf8(path) != utf8Path) {
    *error = "the path cannot be written in Shift-JIS, the system's file-name encoding";
    return false;
  }
  const std::vector<std::uint8_t> bytes = ReadPictureBytes(path);
  if (bytes.empty()) {
    *error = ReadFailure(utf8Path);
    return false;
  }
  if (!ReadPictureHeader(bytes.data(), bytes.size(), header, error)) return false;
  // PNGs and 32-bit bitmaps carry their own alpha; only other pictures consult a companion.
  if (header->alpha || LooksLikePng(bytes.data(), bytes.size())) return true;
  const std::string companionPath = CompanionPath(path);
  const std::vector<std::uint8_t> companion =
      companionPath.empty() ? std::vector<std::uint8_t>() : ReadPictureBytes(companionPath);
  PictureHeader alpha;
  std::string ignored;
  if (!companion.empty() &&
      ReadPictureHeader(companion.data(), companion.size(), &alpha, &ignored)) {
    // A companion sets alpha only when its size matches the picture's; an unreadable companion is
    // ignored and alpha stays false.
    header->alpha = alpha.width == header->width && alpha.height == header->height;
  }
  return true;
}

bool DecodePictureBytes(const std::uint8_t* bytes, std::size_t size, const std::uint8_t* companion,
                        std::size_t companionSize, DecodedPicture* picture, std::string* error) {
  PictureHeader header;
  // header is reused for the companion below; after that check, only whether each header was valid
  // matters.
  if (!ReadPictureHeader(bytes, size, &header, error) || !CheckPixelCount(header, error)) {
    return false;
  }
  if (companion && companionSize > 0 &&
      (!ReadPictureHeader(companion, companionSize, &header, error) ||
       !CheckPixelCount(header, error))) {
    *error = "alpha companion: " + *error;
    return false;
  }
  if (LooksLikePng(bytes, size)) {
    if (!DecodePng(bytes, size, &picture->image, error)) return false;
    picture->hasAlpha = false;
    // Starting at index 3, the first A byte, a PNG counts as having alpha only if some pixel is
    // not fully opaque.
    for (std::size_t i = 3; i < picture->image.rgba.size(); i += 4) {
      if (picture->image.rgba[i] != 255) picture->hasAlpha = true;
    }
    return true;
  }
  HeldPicture held;
  // The companion's alpha plane goes into held.picture before the colour bitmap, and hasAlpha is
  // set so that ToRgba uses it.
  if (companion && companionSize > 0) {
    // heldCompanion is freed at the end of this block, once the alpha plane has been decoded out
    // of it.
    HeldBytes heldCompanion;
    const std::uint8_t* bitmap = nullptr;
    std::size_t bitmapSize = 0;
    if (!BitmapBytes(companion, companionSize, &heldCompanion, &bitmap, &bitmapSize, error)) {
      *error = "alpha companion: " + *error;
      return false;
    }
    if (!DecodeAlphaBmpInto(nullptr, bitmap, bitmapSize, &held.picture)) {
      *error = "alpha companion: " + BitmapProblem(bitmap, bitmapSize, BmpPurpose::Alpha);
      return false;
    }
    held.picture.hasAlpha = 1;
  }
  HeldBytes heldPicture;
  const std::uint8_t* bitmap = nullptr;
  std::size_t bitmapSize = 0;
  if (!BitmapBytes(bytes, size, &heldPicture, &bitmap, &bitmapSize, error)) return false;
  if (!DecodeBmpInto(nullptr, bitmap, bitmapSize, &held.picture)) {
    *error = BitmapProblem(bitmap, bitmapSize, BmpPurpose::Picture);
    return false;
  }
  ToRgba(held.picture, picture);
  return true;
}

bool LoadPictureFile(const std::string& utf8Path, DecodedPicture* picture, std::string* error) {
  const std::string path = platform::Utf8ToShiftJis(utf8Path);
  if (platform::ShiftJisToUtf8(path) != utf8Path) {
    *error = "the path cannot be written in Shift-JIS, the system's file-name encoding";
    return false;
  }
  // Pictures too large to convert, and compressed bitmaps, are refused before their pixels are
  // decoded; so are companions.
  PictureHeader header;
  const std::vector<std::uint8_t> bytes = ReadPictureBytes(path);
  // A file that cannot be read is not refused here; the loader below tries it, and the failure is
  // explained afterwards.
  if (!bytes.empty() && (!ReadPictureHeader(bytes.data(), bytes.size(), &header, error) ||
                         !CheckPixelCount(header, error))) {
    return false;
  }
  const std::string companionPath = CompanionPath(path);
  const std::vector<std::uint8_t> companionFile =
      companionPath.empty() ? std::vector<std::uint8_t>() : ReadPictureBytes(companionPath);
  if (!companionFile.empty() &&
      (!ReadPictureHeader(companionFile.data(), companionFile.size(), &header, error) ||
       !CheckPixelCount(header, error))) {
    *error = "alpha companion: " + *error;
    return false;
  }
  // The file is read again only to choose the PNG path; bitmaps and NCF files go to the library
  // loader, which is given just the path.
  HeldBytes raw;
  raw.bytes = ReadWholeFile(path.c_str(), &raw.size);
  if (raw.bytes && LooksLikePng(raw.bytes, raw.size)) {
    return DecodePictureBytes(raw.bytes, raw.size, nullptr, 0, picture, error);
  }
  HeldPicture held;
  if (LoadPictureFromFiles(nullptr, path.c_str(), &held.picture) == 1) {
    ToRgba(held.picture, picture);
    // The companion is looked up again only to warn when it exists but the load produced no alpha.
    const std::string companion = platform::Utf8ToShiftJis(CompanionPath(utf8Path));
    HeldBytes companionBytes;
    companionBytes.bytes = ReadWholeFile(companion.c_str(), &companionBytes.size);
    if (companionBytes.bytes && !picture->hasAlpha) {
      picture->warning =
          "the alpha companion was ignored (another size, or not an 8- or 24-bit bitmap)";
    }
    return true;
  }

  // Explain the failure by the loader's own rules.
  const std::size_t slash = path.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.find('.', nameStart);
  if (dot == std::string::npos) {
    *error = "the file name needs an extension (such as .bmp)";
    return false;
  }
  // The length of the name before its last dot: "a/b.c.bmp" gives 5 - 2 = 3.
  if (path.rfind('.') - nameStart > 127) {
    *error = "the file name is longer than 127 bytes before its extension";
    return false;
  }
  const std::string extension = path.substr(dot);
  // Only a lower-case ".ncf" counts as compressed; a missing ".bmp" or ".BMP" falls back to the
  // .ncf beside it, as in ReadPictureBytes.
  bool compressed = extension == ".ncf";
  if (!raw.bytes && (extension == ".bmp" || extension == ".BMP")) {
    raw.bytes = ReadWholeFile((path.substr(0, dot) + ".ncf").c_str(), &raw.size);
    compressed = true;
  }
  if (!raw.bytes) {
    *error = ReadFailure(utf8Path);
    return false;
  }
  HeldBytes decompressed;
  const std::uint8_t* bitmap = raw.bytes;
  std::size_t bitmapSize = raw.size;
  if (compressed) {
    decompressed.bytes = DecodeNcfBytes(raw.bytes, raw.size, &decompressed.size);
    if (!decompressed.bytes) {
      *error = "not an NCF file with possible sizes";
      return false;
    }
    bitmap = decompressed.bytes;
    bitmapSize = decompressed.size;
  }
  const BmpReport report = CheckBmp(bitmap, bitmapSize, BmpPurpose::Picture);
  *error = report.status == BmpStatus::Ok ? std::string("cannot load the picture")
                                          : BitmapProblem(bitmap, bitmapSize, BmpPurpose::Picture);
  return false;
}

bool EncodeBitmapFiles(const RgbaImage& image, AlphaOutput alpha, PictureFiles* files,
                       std::string* error) {
  const std::size_t pixelCount =
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  // An rgba buffer of the wrong length is also reported as empty; pixelCount 0 covers a zero width
  // or height.
  if (image.rgba.size() != pixelCount * 4 || pixelCount == 0) {
    *error = "empty image";
    return false;
  }
  std::vector<std::uint8_t> pixels(pixelCount * 3), plane(pixelCount);
  bool translucent = false;
  for (std::size_t i = 0; i < pixelCount; ++i) {
    // Each RGBA pixel is split into a BGR triple and a separate alpha plane; translucent records
    // whether any alpha is below 255.
    pixels[i * 3] = image.rgba[i * 4 + 2];
    pixels[i * 3 + 1] = image.rgba[i * 4 + 1];
    pixels[i * 3 + 2] = image.rgba[i * 4];
    plane[i] = image.rgba[i * 4 + 3];
    translucent = translucent || plane[i] != 255;
  }
  // Auto writes a grey companion only when some pixel is translucent; an image entirely at alpha
  // 255 gets a plain 24-bit bitmap.
  if (alpha == AlphaOutput::Auto) alpha = translucent ? AlphaOutput::Companion : AlphaOutput::None;
  std::uint32_t size = 0;
  std::uint8_t* block =
      alpha == AlphaOutput::Embedded
          ? EncodeBmp32(pixels.data(), plane.data(), image.width, image.height, &size)
          : EncodeBmp24(pixels.data(), image.width, image.height, &size);
  if (!block) {
    *error = "cannot make the bitmap (size outside 1 ... 16384, or out of memory)";
    return false;
  }
  files->picture = Take(block, size);
  // Cleared so a reused PictureFiles keeps no companion from an earlier call.
  files->companion.clear();
  if (alpha == AlphaOutput::Companion) {
    block = EncodeBmpGrey8(plane.data(), image.width, image.height, &size);
    if (!block) {
      *error = "cannot make the alpha companion (out of memory)";
      return false;
    }
    files->companion = Take(block, size);
  }
  return true;
}

bool CompressFilesToNcf(PictureFiles* files, std::string* error) {
  // Each non-empty file is replaced by its NCF form in place, and an empty companion stays empty.
  // If the companion fails, the picture is already compressed.
  for (std::vector<std::uint8_t>* file : {&files->picture, &files->companion}) {
    if (file->empty()) continue;
    std::uint32_t size = 0;
    std::uint8_t* ncf =
        EncodeNcfBytes(file->data(), static_cast<std::uint32_t>(file->size()), &size);
    if (!ncf) {
      *error = "cannot compress (too large, or out of memory)";
      return false;
    }
    *file = Take(ncf, size);
  }
  return true;
}

std::string CompanionPath(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.find('.', nameStart);
  // A name without an extension has no companion path; otherwise '@' goes before the name's first
  // dot, so "dir/a.bmp" gives "dir/a@.bmp".
  if (dot == std::string::npos) return std::string();
  return path.substr(0, dot) + "@" + path.substr(dot);
}

}  // namespace esl::tools
