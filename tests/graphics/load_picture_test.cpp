/*
 * Tests LoadPictureFromFiles, which takes a file path and looks on disk for a picture and a
 * companion alpha bitmap. The companion's name has "@" inserted before the first dot of the file
 * name. A missing .bmp or .BMP falls back to a compressed .ncf of the same name. The result is 1
 * only when the picture decodes. A companion found alone still fills alpha and sets hasAlpha, so a
 * later DecodeBmpInto can blend with it. The picture's name is stored without its last extension.
 * A final test checks ReadWholeFile's size bound and ReadNcfFile's refusal of a file that is not
 * NCF.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "graphics/bmp_writer.h"
#include "graphics/image_loader.h"
#include "graphics/lzss_encoder.h"
#include "tests/graphics/graphics_test_support.h"

namespace {

using namespace graphics_test;

// Inherits the zeroed-block leak check.
class LoadPicture : public LeakCheckedTest {};

// Distinct values, so a blended drawAlpha can be told apart from a plane of the 32-bit picture (1
// 2 3 4).
const Bytes kCompanionAlpha = {10, 20, 30, 40};

Bytes ColourBmp() {  // 2 x 2, every byte 7
  const Bytes pixels(12, 7);
  std::uint32_t size = 0;
  return TakeBlock(EncodeBmp24(pixels.data(), 2, 2, &size), size);
}

// Carries its own alpha. As a companion it is refused, because the companion decoder takes no
// 32-bit files.
Bytes ColourBmp32() {  // 2 x 2, every colour byte 9, alpha 1 2 3 4
  const Bytes pixels(12, 9);
  const Bytes alpha = {1, 2, 3, 4};
  std::uint32_t size = 0;
  return TakeBlock(EncodeBmp32(pixels.data(), alpha.data(), 2, 2, &size), size);
}

// Side 2 gives kCompanionAlpha. Any other side gives a plane of 50s whose size does not match the
// 2 x 2 pictures.
Bytes CompanionBmp(int side = 2) {
  const Bytes plane =
      side == 2 ? kCompanionAlpha : Bytes(static_cast<std::size_t>(side * side), 50);
  std::uint32_t size = 0;
  return TakeBlock(EncodeBmpGrey8(plane.data(), side, side, &size), size);
}

// Wraps the bitmap in the NCF container, as an .ncf file on disk would hold it.
Bytes Ncf(const Bytes& bmp) {
  std::uint32_t size = 0;
  return TakeBlock(EncodeNcfBytes(bmp.data(), static_cast<std::uint32_t>(bmp.size()), &size), size);
}

// name is relative to the case's folder and may include a subfolder.
struct File {
  std::string name;
  Bytes bytes;
};

struct Case {
  const char* name;
  std::vector<File> files;
  // Passed after the case folder and a slash, so it may also name a file that was never written.
  std::string load;  // relative to the case's folder
  int result;
  int hasAlpha;
  // For example, the "companion without picture" case loads nothing (result 0) yet expects alpha
  // to hold 10 20 30 40.
  Bytes alpha;  // expected drawAlpha (loaded) or alpha (not loaded); empty: none
  // nullptr skips the name check. "" expects an empty name where the load is refused.
  const char* pictureName;
};

TEST_F(LoadPicture, FindsPictureAndCompanionByTheFileRules) {
  // The rule is traced by "a.b.bmp", whose companion is "a@.b.bmp" and whose name is "a.b". In
  // "v1.0/start_n.bmp", by contrast, the folder's dot is ignored. Names of 127 bytes load, and
  // names of 128 are refused.
  const Case cases[] = {
      {"bitmap with companion",
       {{"start_n.bmp", ColourBmp()}, {"start_n@.bmp", CompanionBmp()}},
       "start_n.bmp",
       1,
       1,
       kCompanionAlpha,
       "start_n"},
      {"bitmap without companion",
       {{"start_n.bmp", ColourBmp()}},
       "start_n.bmp",
       1,
       0,
       {},
       "start_n"},
      {"compressed picture and companion stand in for missing bitmaps",
       {{"start_n.ncf", Ncf(ColourBmp())}, {"start_n@.ncf", Ncf(CompanionBmp())}},
       "start_n.bmp",
       1,
       1,
       kCompanionAlpha,
       "start_n"},
      {"upper-case .BMP falls back to .ncf too",
       {{"start_n.ncf", Ncf(ColourBmp())}, {"start_n@.ncf", Ncf(CompanionBmp())}},
       "start_n.BMP",
       1,
       1,
       kCompanionAlpha,
       "start_n"},
      {".ncf named directly",
       {{"start_n.ncf", Ncf(ColourBmp())}, {"start_n@.ncf", Ncf(CompanionBmp())}},
       "start_n.ncf",
       1,
       1,
       kCompanionAlpha,
       "start_n"},
      {"mixed-case .Bmp is read as it is",
       {{"start_n.Bmp", ColourBmp()}, {"start_n@.Bmp", CompanionBmp()}},
       "start_n.Bmp",
       1,
       1,
       kCompanionAlpha,
       "start_n"},
      {"mixed-case .Bmp has no .ncf fallback",
       {{"start_n.ncf", Ncf(ColourBmp())}},
       "start_n.Bmp",
       0,
       0,
       {},
       "start_n"},
      {"companion without picture leaves the alpha",
       {{"start_n@.bmp", CompanionBmp()}},
       "start_n.bmp",
       0,
       1,
       kCompanionAlpha,
       "start_n"},
      {"32-bit bitmap without companion",
       {{"start_n.bmp", ColourBmp32()}},
       "start_n.bmp",
       1,
       1,
       {1, 2, 3, 4},
       "start_n"},
      {"companion of another size is ignored",
       {{"start_n.bmp", ColourBmp()}, {"start_n@.bmp", CompanionBmp(3)}},
       "start_n.bmp",
       1,
       0,
       {},
       "start_n"},
      {"companion that does not decode is ignored",
       {{"start_n.bmp", ColourBmp()}, {"start_n@.bmp", ColourBmp32()}},
       "start_n.bmp",
       1,
       0,
       {},
       "start_n"},
      {"nothing there", {}, "start_n.bmp", 0, 0, {}, "start_n"},
      {"other extensions are read as they are",
       {{"start_n.dib", ColourBmp()}, {"start_n@.dib", CompanionBmp()}},
       "start_n.dib",
       1,
       1,
       kCompanionAlpha,
       "start_n"},
      {"a dot in a folder name does not move the companion",
       {{"v1.0/start_n.bmp", ColourBmp()}, {"v1.0/start_n@.bmp", CompanionBmp()}},
       "v1.0/start_n.bmp",
       1,
       1,
       kCompanionAlpha,
       "start_n"},
      {"the companion goes before the first dot of the file name",
       {{"a.b.bmp", ColourBmp()}, {"a@.b.bmp", CompanionBmp()}},
       "a.b.bmp",
       1,
       1,
       kCompanionAlpha,
       "a.b"},
      {"name of 127 bytes",
       {{std::string(127, 'n') + ".bmp", ColourBmp()}},
       std::string(127, 'n') + ".bmp",
       1,
       0,
       {},
       nullptr},
      {"name of 128 bytes is refused",
       {{std::string(128, 'n') + ".bmp", ColourBmp()}},
       std::string(128, 'n') + ".bmp",
       0,
       0,
       {},
       ""},
      {"file name without a dot is refused", {{"start_n", ColourBmp()}}, "start_n", 0, 0, {}, ""},
  };
  TempFolder folder;
  int caseNumber = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own numbered folder, so no case sees another case's files.
    const std::string caseFolder = folder / std::to_string(caseNumber++);
    for (const File& file : c.files) {
      const std::filesystem::path path = caseFolder + "/" + file.name;
      // Needed for cases whose file names contain a subfolder, such as "v1.0/".
      std::filesystem::create_directories(path.parent_path());
      WriteFileBytes(path.string(), file.bytes);
    }
    OwnedPicture picture;
    EXPECT_EQ(LoadPictureFromFiles(nullptr, (caseFolder + "/" + c.load).c_str(), picture.get()),
              c.result);
    // Checked even when result is 0, because a companion alone still sets hasAlpha.
    EXPECT_EQ(picture->hasAlpha, c.hasAlpha);
    if (c.pictureName) {
      EXPECT_STREQ(picture->name, c.pictureName);
    }
    if (c.result == 1) {
      ASSERT_EQ(picture->width, 2);
      ASSERT_NE(picture->pixels, nullptr);
      // 7 comes from the 24-bit source and 9 from the 32-bit one.
      EXPECT_TRUE(picture->pixels[0] == 7 || picture->pixels[0] == 9);
    }
    // After a load the expected plane is drawAlpha. When nothing loaded, only alpha can hold the
    // companion.
    const std::uint8_t* plane = c.result == 1 ? picture->drawAlpha : picture->alpha;
    if (c.alpha.empty() && c.result == 1) {
      EXPECT_EQ(picture->drawAlpha, nullptr);
    } else if (!c.alpha.empty()) {
      EXPECT_EQ(Plane(plane, 2, 2), c.alpha);
    }
  }
}

// The launcher's fallback: a companion in the folder, the picture from elsewhere.
TEST_F(LoadPicture, CompanionFoundAloneBlendsWithAPictureDecodedLater) {
  // A failed load keeps the companion's alpha. A picture decoded afterwards from bytes rather than
  // a file then blends with it.
  TempFolder folder;
  WriteFileBytes(folder / "start_n@.bmp", CompanionBmp());
  OwnedPicture picture;
  EXPECT_EQ(LoadPictureFromFiles(nullptr, (folder / "start_n.bmp").c_str(), picture.get()), 0);
  const Bytes archived = ColourBmp();
  ASSERT_EQ(DecodeBmpInto(nullptr, archived.data(), archived.size(), picture.get()), 1);
  EXPECT_EQ(picture->hasAlpha, 1);
  EXPECT_EQ(Plane(picture->drawAlpha, 2, 2), kCompanionAlpha);
}

// Paths are Shift-JIS: the second byte of "ソ" (0x83 0x5C) is not a folder separator.
TEST_F(LoadPicture, ShiftJisNamesKeepTheirTrailBytes) {
  TempFolder folder;
  // The files are named in UTF-8 on disk, while the load path below uses the Shift-JIS bytes, so
  // success requires the loader to map one onto the other.
  WriteFileBytes(folder / "\xE3\x82\xBD.bmp", ColourBmp());      // "ソ.bmp" in UTF-8
  WriteFileBytes(folder / "\xE3\x82\xBD@.bmp", CompanionBmp());  // "ソ@.bmp"
  OwnedPicture picture;
  ASSERT_EQ(LoadPictureFromFiles(nullptr, (folder / "\x83\x5C.bmp").c_str(), picture.get()), 1);
  // The stored name keeps the Shift-JIS bytes. 0x5C on its own is the ASCII backslash.
  EXPECT_STREQ(picture->name, "\x83\x5C");
  EXPECT_EQ(picture->hasAlpha, 1);
}

// ReadWholeFile returns a buffer released with FreeFileBytes and writes the length to size.
TEST_F(LoadPicture, ReadWholeFileBoundsWhatItReads) {
  TempFolder folder;
  WriteFileBytes(folder / "small.bin", Bytes{1, 2, 3});
  std::uint32_t size = 0;
  std::uint8_t* bytes = ReadWholeFile((folder / "small.bin").c_str(), &size);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(Bytes(bytes, bytes + size), (Bytes{1, 2, 3}));
  FreeFileBytes(bytes);

  WriteFileBytes(folder / "empty.bin", Bytes{});
  bytes = ReadWholeFile((folder / "empty.bin").c_str(), &size);
  // An empty file gives a non-null buffer with size 0, not a failure.
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(size, 0u);
  FreeFileBytes(bytes);

  // A sparse file larger than any picture is refused before anything is allocated.
  WriteFileBytes(folder / "huge.bin", Bytes{});
  // The sparse file is one byte over kMaxPictureFileBytes, so the size check alone must refuse it.
  std::filesystem::resize_file(folder / "huge.bin", std::uintmax_t{kMaxPictureFileBytes} + 1);
  EXPECT_EQ(ReadWholeFile((folder / "huge.bin").c_str(), &size), nullptr);
  EXPECT_EQ(ReadWholeFile((folder / "missing.bin").c_str(), &size), nullptr);
  // Opening a folder must fail rather than return its bytes.
  EXPECT_EQ(ReadWholeFile(folder.Path().c_str(), &size), nullptr) << "a folder";
  // Three bytes cannot hold an NCF header.
  EXPECT_EQ(ReadNcfFile((folder / "small.bin").c_str(), &size), nullptr) << "not an NCF file";
}

}  // namespace
