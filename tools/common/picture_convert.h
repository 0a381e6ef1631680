// Conversions between the system's pictures (bitmaps, NCF files, "@" alpha companions) and RGBA
// images, for the picture tool. Pictures are read through the library's own loaders, so a file
// reads here exactly as the launcher would read it. Any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/picture_png.h"

namespace esl::tools {

// The most pixels a picture may have for the tool to convert it (4096 x 4096): converting takes
// about 15 bytes a pixel.
inline constexpr std::uint64_t kMaxToolPicturePixels = 4096ull * 4096ull;

// What a picture's header says, read without decoding its pixels.
struct PictureHeader {
  int width = 0;
  int height = 0;
  bool alpha = false;  // a PNG with an alpha channel or a 32-bit bitmap; companions not counted
};

// Reads the header of picture bytes (a PNG, a bitmap or an NCF file); a bitmap must be stored
// without compression. False with a message in *error.
[[nodiscard]] bool ReadPictureHeader(const std::uint8_t* bytes, std::size_t size,
                                     PictureHeader* header, std::string* error);
// False, with a message naming the limit in *error, for more than kMaxToolPicturePixels pixels.
[[nodiscard]] bool CheckPixelCount(const PictureHeader& header, std::string* error);
// The same for the picture file at `utf8Path` by the launcher's rules (".bmp" falls back to
// ".ncf"); alpha also counts a companion of the picture's size.
[[nodiscard]] bool ReadPictureFileHeader(const std::string& utf8Path, PictureHeader* header,
                                         std::string* error);

struct DecodedPicture {
  RgbaImage image;        // alpha 255 everywhere when the picture has none
  bool hasAlpha = false;  // from a companion or a 32-bit bitmap
  std::string warning;    // something the user should know, such as an ignored companion
};

// Decodes picture bytes from any source (files, standard input, archive entries): a PNG, a
// bitmap ("BM"), or else an NCF file. `companion` (null or empty for none) holds an alpha
// companion's bitmap or NCF bytes. Both are checked with ReadPictureHeader and CheckPixelCount
// first. False with a
// message in *error naming what was wrong and, for bitmaps, at which byte.
[[nodiscard]] bool DecodePictureBytes(const std::uint8_t* bytes, std::size_t size,
                                      const std::uint8_t* companion, std::size_t companionSize,
                                      DecodedPicture* picture, std::string* error);

// Reads the picture file at `utf8Path` with its companion by the launcher's rules (".bmp" falls
// back to ".ncf"; the companion has "@" before the first "." of the file name). A PNG file is
// read as PNG. The picture and its companion are checked as by DecodePictureBytes. False with a
// message in *error.
[[nodiscard]] bool LoadPictureFile(const std::string& utf8Path, DecodedPicture* picture,
                                   std::string* error);

enum class AlphaOutput {
  Auto,       // a companion when some pixel is not fully opaque, else none
  Companion,  // 24-bit picture and an 8-bit grey companion
  Embedded,   // one 32-bit bitmap
  None,       // 24-bit picture, alpha dropped
};

struct PictureFiles {
  std::vector<std::uint8_t> picture;
  std::vector<std::uint8_t> companion;  // empty: no companion
};

// Bitmap files for an image. False with a message in *error.
[[nodiscard]] bool EncodeBitmapFiles(const RgbaImage& image, AlphaOutput alpha, PictureFiles* files,
                                     std::string* error);
// Compresses each file (picture and companion) into an NCF file.
[[nodiscard]] bool CompressFilesToNcf(PictureFiles* files, std::string* error);

// "@" before the first "." of the file-name part: "cg/bg.bmp" -> "cg/bg@.bmp". Empty when the
// file name has no ".".
[[nodiscard]] std::string CompanionPath(const std::string& path);

}  // namespace esl::tools
