// Filling Pictures from Windows bitmap files (8-bit palette, 24-bit, 32-bit with alpha), from
// their LZSS-compressed form (".ncf"), and from "@" alpha companions.
//
// Bitmap layout read: width (i32) at 18, height (i32) at 22, bits per pixel (u16) at 28; rows
// stored bottom row first, each padded to a multiple of 4 bytes. 8-bit: palette of 256 blue,
// green, red, reserved entries at 54, rows at the bits offset (u32 at 10). 24- and 32-bit: rows
// at 54 whatever the bits offset says. Width and height must be 1 ... kMaxPictureSide.
//
// NCF layout: 32 bytes not read, decompressed size (u32) at 32, compressed size (u32) at 36,
// LZSS data from 40; the decompressed data is a bitmap file.
//
// Byte buffers handed out here are zeroed blocks (graphics/zeroed_memory.h), released with
// FreeFileBytes. Paths are Shift-JIS. Window thread for the Picture functions; LzssDecode and the
// byte-level functions may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/picture.h"
#include "graphics/zeroed_memory.h"

class Screen;

// Largest file ReadWholeFile accepts and largest decompressed size of an NCF file.
inline constexpr std::uint32_t kMaxPictureFileBytes =
    static_cast<std::uint32_t>(kMaxZeroedBlockBytes);
inline constexpr std::size_t kNcfHeaderBytes = 40;
inline constexpr std::size_t kBmpHeaderBytes = 54;

// The whole file, read with read sharing; its length goes to *byteCount when byteCount is not
// null. Null when the file cannot be opened or read, or is larger than kMaxPictureFileBytes.
[[nodiscard]] std::uint8_t* ReadWholeFile(const char* path, std::uint32_t* byteCount = nullptr);
// The decompressed contents of an NCF file (DecodeNcfBytes), or null.
[[nodiscard]] std::uint8_t* ReadNcfFile(const char* path, std::uint32_t* byteCount = nullptr);
// Decompresses NCF file bytes into a new buffer of the declared decompressed size; bytes the
// stream does not produce stay zero. Null when the header is cut, the compressed size runs past
// the data, the decompressed size is 0, above kMaxPictureFileBytes or more than the compressed
// data can produce (9 bytes out per byte in), or memory ran out.
[[nodiscard]] std::uint8_t* DecodeNcfBytes(const std::uint8_t* bytes, std::size_t byteCount,
                                           std::uint32_t* decodedCount = nullptr);
// Releases a buffer from the functions above (null is ignored): 1.
int FreeFileBytes(void* bytes);

// LZSS with a 4096-byte ring window (starting fully zeroed, write position 4078), matches of
// 3 ... 18 bytes, flag bytes read least significant bit first (1 literal, 0 match). Produces
// bytes until the next input byte would lie beyond `inputSize` or `skip` + `outputSize` bytes
// were produced; the first `skip` produced bytes are not stored. Writes at most `outputSize`
// bytes and returns how many it wrote. Reentrant: every call has its own window.
[[nodiscard]] std::uint32_t LzssDecode(int inputSize, const std::uint8_t* input,
                                       std::uint8_t* output, unsigned skip, int outputSize);

// Why a bitmap was refused, and where: the byte offset of the field or pixel at fault.
enum class BmpStatus {
  Ok,
  TooShort,            // the 54-byte headers are cut
  BadSize,             // width or height below 1 or above kMaxPictureSide
  UnsupportedDepth,    // bits per pixel not among those accepted
  RowsOutsideData,     // the rows (or the bits offset) run past the data
  PaletteOutsideData,  // a pixel names a palette entry past the data
  OutOfMemory,
};
enum class BmpPurpose { Picture, Alpha };  // Picture: 8, 24, 32 bits; Alpha: 8, 24 bits
struct BmpReport {
  BmpStatus status;
  std::size_t offset;
};
// Checks a bitmap in memory as DecodeBmpInto (or DecodeAlphaBmpInto) would read it.
[[nodiscard]] BmpReport CheckBmp(const void* bmpBytes, std::size_t byteCount, BmpPurpose purpose);
[[nodiscard]] const char* DescribeBmpStatus(BmpStatus status);

// Decodes a bitmap in memory into `picture` (3 bytes per pixel, top row first): 1, or 0 with the
// picture unchanged for null or malformed data or an unsupported depth. A 32-bit bitmap's fourth
// bytes replace `alpha` and set hasAlpha. Planes of another size than the new picture are
// dropped: an alpha companion of another size leaves the picture without alpha (hasAlpha 0).
// With hasAlpha 1, drawAlpha becomes a copy of alpha. `screen` may be null.
[[nodiscard]] int DecodeBmpInto(Screen* screen, const void* bmpBytes, std::size_t byteCount,
                                Picture* picture);
// Decodes an 8- or 24-bit alpha companion into `picture`'s alpha plane (the blue byte of each
// pixel, or of its palette entry) and takes its width and height: 1, or 0 with the picture
// unchanged. Pixels and drawAlpha of another size are dropped. Does not set hasAlpha.
[[nodiscard]] int DecodeAlphaBmpInto(Screen* screen, const void* bmpBytes, std::size_t byteCount,
                                     Picture* picture);

// Loads the picture file `path` and its alpha companion (the path with "@" before the first "."
// of the file name: cg/start_n.bmp -> cg/start_n@.bmp). ".ncf" files are decompressed; ".bmp" and
// ".BMP" fall back to the same name with ".ncf"; other extensions are read as they are. A
// companion that decodes sets hasAlpha 1, else hasAlpha becomes 0. The picture's name becomes
// the file-name part without extension. 1 when the picture itself loaded; 0 otherwise (the
// companion may already be in the picture). Refused (0, picture unchanged): a file name without
// "." or a name part longer than 127 bytes.
[[nodiscard]] int LoadPictureFromFiles(Screen* screen, const char* path, Picture* picture);
