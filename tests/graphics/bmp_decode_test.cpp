/*
 * Tests the bitmap decoder on files written by ImageMagick, on hand-built files and on files from
 * the project's own encoders. DecodeBmpInto fills a whole picture, DecodeAlphaBmpInto fills only
 * its alpha plane from a companion bitmap, and CheckBmp reports why a file is refused and at which
 * byte. Each test decodes into an OwnedPicture and compares its pixel plane (three bytes per
 * pixel, blue then green then red, top row first), its alpha plane and its drawAlpha plane. Many
 * tests call both decoders on one picture in turn, so the result depends on what the earlier call
 * left there.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "graphics/bmp_writer.h"
#include "graphics/image_loader.h"
#include "tests/graphics/graphics_test_support.h"

namespace {

using namespace graphics_test;

// Every test here inherits the zeroed-block count check, so a test that leaves a block live fails
// at teardown even if its own expectations pass.
class BmpDecode : public LeakCheckedTest {};

// One picture made by ImageMagick's convert command, together with the depth the test requires the
// file to have.
struct MagickCase {
  const char* name;
  // The text is joined directly to the output path with no space, so it must end in a format
  // prefix such as "BMP3:".
  const char* convertArguments;  // the output file name follows
  // Checked against byte 28 of the written file, the low byte of the header's bit count, so a case
  // fails early if convert chose another depth.
  int bitsPerPixel;
};

// Bitmaps from ImageMagick, checked against ImageMagick's own reading of the same file.
TEST_F(BmpDecode, MatchesImageMagick) {
  // The widths exercise each amount of row padding: 8-bit width 37 needs 3 padding bytes and width
  // 6 needs 2, while 24-bit widths 1, 2, 5 and 37 give rows of 3, 6, 15 and 111 bytes, padded to
  // 4, 8, 16 and 112. 32-bit rows never need padding.
  const MagickCase cases[] = {
      {"8-bit palette, width 37",
       "rose: -crop 37x9+3+3 +repage -colors 100 -type Palette -compress none BMP3:", 8},
      {"8-bit palette, width 6",
       "rose: -crop 6x20+20+10 +repage -colors 100 -type Palette -compress none BMP3:", 8},
      {"24-bit, width 1", "rose: -crop 1x3+10+10 +repage -type TrueColor BMP3:", 24},
      {"24-bit, width 2", "rose: -crop 2x4+10+10 +repage -type TrueColor BMP3:", 24},
      {"24-bit, width 5", "rose: -crop 5x3+10+10 +repage -type TrueColor BMP3:", 24},
      {"24-bit, width 37", "rose: -crop 37x9+3+3 +repage -type TrueColor BMP3:", 24},
      {"32-bit with alpha, width 13",
       "rose: -crop 13x5+0+0 +repage -alpha set -channel A -fx '(i+j*w)/(w*h)' +channel "
       "-define bmp3:alpha=true BMP3:",
       32},
      {"32-bit with alpha, width 3",
       "rose: -crop 3x7+9+9 +repage -alpha set -channel A -fx 'j/h' +channel "
       "-define bmp3:alpha=true BMP3:",
       32},
  };
  // One folder serves all cases; each case overwrites the same two files.
  TempFolder folder;
  for (const MagickCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bmpPath = folder / "picture.bmp";
    const std::string rawPath = folder / "picture.rgba";
    // The first command writes the bitmap. The second has ImageMagick read that bitmap back as raw
    // 8-bit RGBA, which becomes the reference.
    ASSERT_TRUE(RunCommand(std::string("convert ") + c.convertArguments + bmpPath));
    ASSERT_TRUE(RunCommand("convert " + bmpPath + " -depth 8 rgba:" + rawPath));
    const Bytes bmp = ReadFileBytes(bmpPath);
    const Bytes rgba = ReadFileBytes(rawPath);
    // 54 is the 14-byte file header plus the 40-byte information header, so byte 28 exists before
    // it is read.
    ASSERT_GT(bmp.size(), 54u);
    ASSERT_EQ(bmp[28], c.bitsPerPixel) << "ImageMagick wrote another depth";

    OwnedPicture picture;
    // A return of 1 means the picture was decoded and filled in.
    ASSERT_EQ(DecodeBmpInto(nullptr, bmp.data(), bmp.size(), picture.get()), 1);
    // The product is taken in size_t because width is cast before the multiply.
    const std::size_t pixelCount = static_cast<std::size_t>(picture->width) * picture->height;
    ASSERT_EQ(rgba.size(), pixelCount * 4);
    // The decoded stride is width times 3 whatever the file's depth and padding. For example,
    // width 37 gives 111, while the file row holds 112 bytes.
    EXPECT_EQ(picture->stride, picture->width * 3);
    Bytes expectedPixels, expectedAlpha;
    for (std::size_t i = 0; i < pixelCount; ++i) {
      // The raw file holds R, G, B, A; the decoded plane holds B, G, R, so bytes 2, 1, 0 are taken
      // in that order.
      expectedPixels.insert(expectedPixels.end(), {rgba[i * 4 + 2], rgba[i * 4 + 1], rgba[i * 4]});
      expectedAlpha.push_back(rgba[i * 4 + 3]);
    }
    EXPECT_EQ(Bytes(picture->pixels, picture->pixels + pixelCount * 3), expectedPixels);
    // Only a 32-bit file carries alpha. Its plane becomes both alpha and drawAlpha.
    if (c.bitsPerPixel == 32) {
      EXPECT_EQ(picture->hasAlpha, 1);
      EXPECT_EQ(Plane(picture->alpha, picture->width, picture->height), expectedAlpha);
      EXPECT_EQ(Plane(picture->drawAlpha, picture->width, picture->height), expectedAlpha);
    } else {
      // An 8-bit or 24-bit file leaves no alpha plane at all.
      EXPECT_EQ(picture->hasAlpha, 0);
      EXPECT_EQ(picture->alpha, nullptr);
    }

    // Companions: the alpha is the blue byte of each pixel (or of its palette entry).
    OwnedPicture companion;
    // A 32-bit file is refused as a companion, so its case stops here.
    const int decodedAlpha = DecodeAlphaBmpInto(nullptr, bmp.data(), bmp.size(), companion.get());
    if (c.bitsPerPixel == 32) {
      EXPECT_EQ(decodedAlpha, 0);
      continue;
    }
    ASSERT_EQ(decodedAlpha, 1);
    Bytes blue;
    // Byte 2 of each raw pixel is blue. For the 8-bit files it is the blue of the pixel's palette
    // entry.
    for (std::size_t i = 0; i < pixelCount; ++i) blue.push_back(rgba[i * 4 + 2]);
    EXPECT_EQ(Plane(companion->alpha, companion->width, companion->height), blue);
    // The companion decoder fills the plane but leaves hasAlpha at 0.
    EXPECT_EQ(companion->hasAlpha, 0) << "the caller sets hasAlpha";
  }
}

// A 5 x 2 24-bit bitmap: rows of 15 pixel bytes padded to 16, stored bottom row first.
TEST_F(BmpDecode, RowsArePaddedToFourBytes) {
  // The header declares file size 86, rows at 54, a 40-byte information header, width 5, height 2,
  // one plane, 24 bits and 32 image bytes. The 0xEE padding must never reach the output.
  const std::uint8_t file[] = {'B', 'M', 86, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
                               40, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 32, 0,
                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                               0,  // information header
                               // bottom row, then padding
                               20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 0xEE,
                               // top row, then padding
                               1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xEE};
  // Ties the array to the 54 header bytes plus two 16-byte rows.
  static_assert(sizeof(file) == 54 + 2 * 16);
  OwnedPicture picture;
  ASSERT_EQ(DecodeBmpInto(nullptr, file, sizeof(file), picture.get()), 1);
  // The top row (1 to 15) comes first although it is stored second, and neither padding byte
  // appears.
  const Bytes expected = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                          20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34};
  EXPECT_EQ(Bytes(picture->pixels, picture->pixels + 30), expected);
}

// An 8-bit bitmap reads its palette at 54 and its rows at the bits offset, wherever that is.
TEST_F(BmpDecode, EightBitRowsStartAtTheBitsOffset) {
  // The grey encoder puts 256 four-byte palette entries at 54, so its rows start at 1078 = 54 +
  // 1024.
  const std::uint8_t plane[] = {0, 1, 2, 3};  // 2 x 2
  std::uint32_t size = 0;
  Bytes bmp = TakeBlock(EncodeBmpGrey8(plane, 2, 2, &size), size);
  // Six bytes of 0xAA go in at 1078, and bytes 10 and 11 of the bits offset become 1084. If the
  // decoder read rows at 1078, it would take 0xAA as an index.
  bmp.insert(bmp.begin() + 1078, 6, 0xAA);  // six bytes between palette and rows
  bmp[10] = static_cast<std::uint8_t>((1078 + 6) & 0xFF);
  bmp[11] = static_cast<std::uint8_t>((1078 + 6) >> 8);
  // An entry's first byte is blue. Changing entry 3 shows that pixel 3 is looked up in the palette
  // rather than copied from its index.
  bmp[54 + 4 * 3] = 200;  // palette entry 3: blue 200
  OwnedPicture picture;
  ASSERT_EQ(DecodeBmpInto(nullptr, bmp.data(), bmp.size(), picture.get()), 1);
  // Index i maps to (i, i, i), except entry 3, which now gives 200, 3, 3.
  EXPECT_EQ(Bytes(picture->pixels, picture->pixels + 12),
            (Bytes{0, 0, 0, 1, 1, 1, 2, 2, 2, 200, 3, 3}));
}

// Bitmaps that must be refused, with the picture left as it was.
TEST_F(BmpDecode, RefusesMalformedBitmaps) {
  // A 2 x 2 24-bit picture has rows of 6 bytes padded to 8, so the file is 54 + 16 = 70 bytes.
  const std::uint8_t pixels[2 * 2 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::uint32_t size = 0;
  const Bytes valid = TakeBlock(EncodeBmp24(pixels, 2, 2, &size), size);
  ASSERT_EQ(valid.size(), 54u + 16);
  // Copies the valid file and writes value little-endian over width bytes at offset. Use width 2
  // for the 16-bit bit-count field.
  auto patched = [&](std::size_t offset, std::uint32_t value, int width = 4) {
    Bytes bytes = valid;
    for (int i = 0; i < width; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
  };
  // Keeps only the first length bytes of the valid file.
  auto cut = [&](std::size_t length) { return Bytes(valid.begin(), valid.begin() + length); };
  // 1 x 1, 8-bit, rows at 54 inside the palette area; the file ends after the row, so only
  // palette entry 0 lies inside the data.
  Bytes eightBit = patched(28, 8, 2);
  // 58 = 54 header bytes plus one 4-byte row, made of one index byte and three padding bytes.
  eightBit = Bytes(eightBit.begin(), eightBit.begin() + 58);
  // Sets the low bytes of width and height, which were 2, to 1.
  for (int field : {18, 22}) eightBit[field] = 1;
  // Index 0 selects the palette entry at 54 to 57, which lies inside the 58 bytes.
  eightBit[54] = 0;
  Bytes badIndex = eightBit;
  // Index 200 selects the entry at 54 + 800, far past the end of the data.
  badIndex[54] = 200;

  // offset is the byte at which CheckBmp is expected to report the fault.
  struct Case {
    const char* name;
    Bytes bytes;
    BmpPurpose purpose;
    BmpStatus status;
    std::size_t offset;
  };
  // Worked offsets: "last row cut" needs 68 bytes, because the last row's 6 pixel bytes suffice
  // without padding, so 67 fails at 67. "huge size" asks for 16384 rows of a 70-byte file and is
  // reported at the data's end, 70.
  const Case cases[] = {
      {"headers cut", cut(53), BmpPurpose::Picture, BmpStatus::TooShort, 53},
      {"zero width", patched(18, 0), BmpPurpose::Picture, BmpStatus::BadSize, 18},
      {"negative height (top row first)", patched(22, static_cast<std::uint32_t>(-2)),
       BmpPurpose::Picture, BmpStatus::BadSize, 22},
      {"width above the limit", patched(18, 16385), BmpPurpose::Picture, BmpStatus::BadSize, 18},
      {"16 bits per pixel", patched(28, 16, 2), BmpPurpose::Picture, BmpStatus::UnsupportedDepth,
       28},
      {"32-bit companion", patched(28, 32, 2), BmpPurpose::Alpha, BmpStatus::UnsupportedDepth, 28},
      {"last row cut", cut(67), BmpPurpose::Picture, BmpStatus::RowsOutsideData, 67},
      {"huge size, little data", patched(22, 16384), BmpPurpose::Picture,
       BmpStatus::RowsOutsideData, 70},
      {"8-bit bits offset past the data",
       [&] {
         // A bits offset of 0xFFFFFFF0, written over bytes 10 to 13, which lies far past the 58
         // bytes; the fault is reported at the offset field.
         Bytes b = eightBit;
         b[10] = 0xF0;
         b[11] = 0xFF;
         b[12] = 0xFF;
         b[13] = 0xFF;
         return b;
       }(),
       BmpPurpose::Picture, BmpStatus::RowsOutsideData, 10},
      {"palette entry past the data", badIndex, BmpPurpose::Picture, BmpStatus::PaletteOutsideData,
       54},
      {"palette entry past the data in a companion", badIndex, BmpPurpose::Alpha,
       BmpStatus::PaletteOutsideData, 54},
  };
  // Each case is checked twice: CheckBmp gives the status and offset, and then the matching
  // decoder must return 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BmpReport report = CheckBmp(c.bytes.data(), c.bytes.size(), c.purpose);
    EXPECT_EQ(report.status, c.status);
    EXPECT_EQ(report.offset, c.offset);

    OwnedPicture picture;
    // A valid decode first gives the failed decode planes and sizes that it must not disturb.
    ASSERT_EQ(DecodeBmpInto(nullptr, valid.data(), valid.size(), picture.get()), 1);
    const Picture before = picture.picture;
    const int decoded =
        c.purpose == BmpPurpose::Picture
            ? DecodeBmpInto(nullptr, c.bytes.data(), c.bytes.size(), picture.get())
            : DecodeAlphaBmpInto(nullptr, c.bytes.data(), c.bytes.size(), picture.get());
    EXPECT_EQ(decoded, 0);
    // The whole Picture is compared bytewise, so a changed plane pointer counts as a change too.
    EXPECT_EQ(std::memcmp(&before, &picture.picture, sizeof(Picture)), 0) << "picture changed";
  }
  // The same 8-bit file with an index inside the data decodes.
  EXPECT_EQ(CheckBmp(eightBit.data(), eightBit.size(), BmpPurpose::Picture).status, BmpStatus::Ok);
  // The last row needs no padding.
  EXPECT_EQ(CheckBmp(valid.data(), 68, BmpPurpose::Picture).status, BmpStatus::Ok);
  OwnedPicture untouched;
  // Null data with a nonzero size is refused.
  EXPECT_EQ(DecodeBmpInto(nullptr, nullptr, 70, untouched.get()), 0);
}

// Encodes plane as an 8-bit grey bitmap. plane must hold width times height bytes.
Bytes Grey8(const Bytes& plane, int width, int height) {
  std::uint32_t size = 0;
  return TakeBlock(EncodeBmpGrey8(plane.data(), width, height, &size), size);
}

// Encodes a 24-bit bitmap in which every byte is value.
Bytes Colour24(int width, int height, std::uint8_t value) {
  const Bytes pixels(static_cast<std::size_t>(width) * height * 3, value);
  std::uint32_t size = 0;
  return TakeBlock(EncodeBmp24(pixels.data(), width, height, &size), size);
}

// What happens to the alpha planes when a picture and its companion meet.
TEST_F(BmpDecode, CompanionAndPictureSizes) {
  // A 2 x 2 companion with four distinct alpha values, so a reordered or missing plane shows up.
  const Bytes companion = Grey8({10, 20, 30, 40}, 2, 2);
  {
    SCOPED_TRACE("companion first, picture of the same size: the picture blends");
    OwnedPicture picture;
    ASSERT_EQ(DecodeAlphaBmpInto(nullptr, companion.data(), companion.size(), picture.get()), 1);
    // The test sets hasAlpha itself, as the message at 86 says the caller must. A same-size
    // picture decoded next then uses the companion's plane as drawAlpha.
    picture->hasAlpha = 1;
    const Bytes colour = Colour24(2, 2, 7);
    ASSERT_EQ(DecodeBmpInto(nullptr, colour.data(), colour.size(), picture.get()), 1);
    EXPECT_EQ(picture->hasAlpha, 1);
    EXPECT_EQ(Plane(picture->drawAlpha, 2, 2), (Bytes{10, 20, 30, 40}));
  }
  {
    SCOPED_TRACE("companion of another size: the picture loads without alpha");
    OwnedPicture picture;
    // The 3 x 3 companion cannot fit the 2 x 2 picture. The picture takes its own size and drops
    // both planes and hasAlpha.
    const Bytes big = Grey8(Bytes(9, 99), 3, 3);
    ASSERT_EQ(DecodeAlphaBmpInto(nullptr, big.data(), big.size(), picture.get()), 1);
    picture->hasAlpha = 1;
    const Bytes colour = Colour24(2, 2, 7);
    ASSERT_EQ(DecodeBmpInto(nullptr, colour.data(), colour.size(), picture.get()), 1);
    EXPECT_EQ(picture->width, 2);
    EXPECT_EQ(picture->hasAlpha, 0);
    EXPECT_EQ(picture->alpha, nullptr);
    EXPECT_EQ(picture->drawAlpha, nullptr);
  }
  {
    SCOPED_TRACE("a companion of another size drops the old pixels; the same size keeps them");
    OwnedPicture picture;
    const Bytes colour = Colour24(2, 2, 7);
    ASSERT_EQ(DecodeBmpInto(nullptr, colour.data(), colour.size(), picture.get()), 1);
    // A same-size companion keeps the decoded pixels.
    ASSERT_EQ(DecodeAlphaBmpInto(nullptr, companion.data(), companion.size(), picture.get()), 1);
    EXPECT_NE(picture->pixels, nullptr);
    const Bytes big = Grey8(Bytes(9, 99), 3, 3);
    // A companion of another size frees the old pixels and takes its own width and height.
    ASSERT_EQ(DecodeAlphaBmpInto(nullptr, big.data(), big.size(), picture.get()), 1);
    EXPECT_EQ(picture->pixels, nullptr);
    EXPECT_EQ(picture->width, 3);
    EXPECT_EQ(Plane(picture->alpha, 3, 3), Bytes(9, 99));
  }
  {
    // Although hasAlpha is set from the companion, the 32-bit file's own alpha, 1 2 3 4, replaces
    // the companion's 10 20 30 40 in both planes.
    SCOPED_TRACE("a 32-bit picture's own alpha replaces the companion");
    OwnedPicture picture;
    ASSERT_EQ(DecodeAlphaBmpInto(nullptr, companion.data(), companion.size(), picture.get()), 1);
    picture->hasAlpha = 1;
    const Bytes colour(2 * 2 * 3, 5);
    const Bytes alpha = {1, 2, 3, 4};
    std::uint32_t size = 0;
    const Bytes bmp = TakeBlock(EncodeBmp32(colour.data(), alpha.data(), 2, 2, &size), size);
    ASSERT_EQ(DecodeBmpInto(nullptr, bmp.data(), bmp.size(), picture.get()), 1);
    EXPECT_EQ(Plane(picture->alpha, 2, 2), alpha);
    EXPECT_EQ(Plane(picture->drawAlpha, 2, 2), alpha);
  }
}

}  // namespace
