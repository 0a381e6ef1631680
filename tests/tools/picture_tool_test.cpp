// End-to-end runs of the built `picture` program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "graphics/bmp_writer.h"
#include "tests/graphics/graphics_test_support.h"

namespace {

using namespace graphics_test;

// Single-quoted versions of this path are used as picture_ in the fixture; the archive test below
// passes it to the shell as it stands.
const std::string kPicture = std::string(ESL_BINARY_DIR) + "/tools/picture";

// status is the exit status of the last command in the line and errors is its standard error;
// standard output is not captured, so tests redirect it inside the arguments.
struct Outcome {
  int status;
  std::string errors;
};

// Computes CRC-32 one bit at a time in reflected form, as PNG chunks need. 0 - (crc & 1) is all
// ones when the low bit is set and zero otherwise, so the polynomial is XORed in only then. The
// register starts at all ones and is complemented at the end.
std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// A PNG whose header claims 16384 x 16384 RGB pixels, with a few bytes of pixel data.
Bytes HugePng() {
  // PNG signature, then the IHDR chunk: length 13, the type, width and height of 0x4000 each
  // (big-endian), bit depth 8, colour type 2, and three zero method bytes.
  Bytes png = {0x89, 'P', 'N', 'G',  '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D',
               'R',  0,   0,   0x40, 0,    0,    0,    0x40, 0, 8, 2, 0,  0,   0};
  // A chunk's CRC covers its type and data (4 + 13 = 17 bytes from offset 12) but not its length.
  // The loop appends it big-endian.
  const std::uint32_t crc = Crc32(png.data() + 12, 17);
  for (int shift = 24; shift >= 0; shift -= 8)
    png.push_back(static_cast<std::uint8_t>(crc >> shift));
  // The IDAT chunk declares only 2 bytes of data, far fewer than the header's pixels need, and no
  // IEND follows. Any reader that goes past the header runs out of data.
  const Bytes idat = {0, 0, 0, 2, 'I', 'D', 'A', 'T', 0x78, 0x9C};
  png.insert(png.end(), idat.begin(), idat.end());
  // Covers the IDAT type and its two data bytes (4 + 2 = 6).
  const std::uint32_t idatCrc = Crc32(idat.data() + 4, 6);
  for (int shift = 24; shift >= 0; shift -= 8)
    png.push_back(static_cast<std::uint8_t>(idatCrc >> shift));
  return png;
}

// Each test gets a fresh TempFolder, and SetUp fills it with in.png and opaque.png before the test
// body runs.
class PictureTool : public ::testing::Test {
 protected:
  // Runs a shell command line in the scratch folder; the exit status of its last command comes
  // back with what it wrote to standard error.
  Outcome Run(const std::string& arguments) {
    // The exit status is written by echo, so system returns 0 even when the tool fails. $? is that
    // of the last command in the arguments, which for a pipeline is the tool itself. stderr is
    // captured only from that last command.
    const std::string command =
        "cd '" + folder_.Path() + "' && " + arguments + " 2>errors.txt; echo $? >status.txt";
    EXPECT_EQ(std::system(command.c_str()), 0);
    const Bytes status = ReadFileBytes(folder_ / "status.txt");
    const Bytes errors = ReadFileBytes(folder_ / "errors.txt");
    // status.txt holds digits and a newline; stoi stops at the newline.
    return {std::stoi(std::string(status.begin(), status.end())),
            std::string(errors.begin(), errors.end())};
  }
  // ImageMagick's reading of a picture as RGBA bytes.
  Bytes Rgba(const std::string& name) {
    // With -depth 8 and rgba:, ImageMagick writes four bytes per pixel, row by row, with no
    // header. Two pictures can then be compared byte for byte; 13 x 7 gives 364 bytes.
    EXPECT_TRUE(RunCommand("convert '" + (folder_ / name) + "' -depth 8 rgba:'" +
                           (folder_ / "pixels.rgba") + "'"));
    return ReadFileBytes(folder_ / "pixels.rgba");
  }
  // The name is taken relative to the scratch folder.
  bool Exists(const std::string& name) { return std::filesystem::exists(folder_ / name); }
  void SetUp() override {
    // in.png is a 13 x 7 crop whose alpha at pixel (i, j) is (i + j*w)/(w*h). That runs from 0 at
    // the top left to 90/91 and never reaches fully opaque, so every pixel has a different alpha.
    // PNG32 keeps the alpha channel.
    ASSERT_TRUE(
        RunCommand("convert rose: -crop 13x7+20+20 +repage -alpha set -channel A "
                   "-fx '(i+j*w)/(w*h)' +channel PNG32:'" +
                   (folder_ / "in.png") + "'"));
    // opaque.png is written as PNG24, with no alpha channel at all.
    ASSERT_TRUE(RunCommand("convert rose: -crop 5x3+20+20 +repage PNG24:'" +
                           (folder_ / "opaque.png") + "'"));
  }

  TempFolder folder_;
  // Quoted so that a build path with spaces stays one shell word.
  const std::string picture_ = "'" + kPicture + "'";
};

TEST_F(PictureTool, RoundTripsThroughBitmapsAndNcfFiles) {
  const Bytes original = Rgba("in.png");
  ASSERT_EQ(original.size(), 13u * 7 * 4);

  // With no --alpha option, the translucent picture's alpha goes into a companion named with @
  // before the extension.
  ASSERT_EQ(Run(picture_ + " to-bmp in.png -o start_n.bmp").status, 0);
  EXPECT_TRUE(Exists("start_n@.bmp")) << "translucent pictures get a companion";
  // Reading start_n.bmp joins its companion's alpha back, so all four channels must equal the
  // original.
  ASSERT_EQ(Run(picture_ + " to-png start_n.bmp -o from-bmp.png").status, 0);
  EXPECT_EQ(Rgba("from-bmp.png"), original);

  // Exit status 3 marks an output that cannot be written, as the error table below also shows.
  ASSERT_EQ(Run(picture_ + " to-ncf in.png -o cg/start_n.ncf").status, 3) << "no such folder";
  ASSERT_EQ(Run(picture_ + " to-ncf in.png -o end_n.ncf").status, 0);
  EXPECT_TRUE(Exists("end_n@.ncf"));
  // end_n.bmp is missing, so the launcher's rule reads end_n.ncf and end_n@.ncf.
  ASSERT_EQ(Run(picture_ + " to-png end_n.bmp -o from-ncf.png").status, 0);
  EXPECT_EQ(Rgba("from-ncf.png"), original);

  // --alpha 32 keeps alpha inside the bitmap. Byte 28 of a bitmap is its bits-per-pixel field, and
  // no companion is written.
  ASSERT_EQ(Run(picture_ + " to-bmp in.png --alpha 32 -o packed.bmp").status, 0);
  EXPECT_FALSE(Exists("packed@.bmp"));
  EXPECT_EQ(ReadFileBytes(folder_ / "packed.bmp").at(28), 32);
  // Without -o, the output name is the input's stem with the target extension.
  ASSERT_EQ(Run(picture_ + " to-png packed.bmp").status, 0) << "default output packed.png";
  EXPECT_EQ(Rgba("packed.png"), original);

  ASSERT_EQ(Run(picture_ + " to-bmp opaque.png").status, 0);
  EXPECT_TRUE(Exists("opaque.bmp"));
  EXPECT_FALSE(Exists("opaque@.bmp")) << "opaque pictures need no companion";
}

TEST_F(PictureTool, InfoReadsOnlyTheHeader) {
  // The pixels of this one would take gigabytes, and its data is cut short: only the header reads.
  WriteFileBytes(folder_ / "huge.png", HugePng());
  // Run does not capture standard output, so the line is redirected into info.txt and compared
  // whole.
  ASSERT_EQ(Run(picture_ + " info huge.png > info.txt").status, 0);
  const Bytes text = ReadFileBytes(folder_ / "info.txt");
  EXPECT_EQ(std::string(text.begin(), text.end()), "huge.png: 16384 x 16384, no alpha\n");
}

TEST_F(PictureTool, OutputReplacesALinkWholeAndNeverWritesThroughIt) {
  WriteFileBytes(folder_ / "precious.txt", {'k', 'e', 'e', 'p'});
  // Before the tool runs, out.png is a symbolic link to precious.txt.
  std::filesystem::create_symlink("precious.txt", folder_ / "out.png");
  ASSERT_EQ(Run(picture_ + " to-png in.png -o out.png").status, 0);
  EXPECT_EQ(ReadFileBytes(folder_ / "precious.txt"), (Bytes{'k', 'e', 'e', 'p'}));
  // The tool must replace out.png itself with a regular file, leaving the link target untouched.
  EXPECT_FALSE(std::filesystem::is_symlink(folder_ / "out.png"));
  EXPECT_EQ(Rgba("out.png"), Rgba("in.png"));
  // Any file with the .part extension in the folder counts as a leftover temporary file.
  for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
    EXPECT_NE(entry.path().extension(), ".part") << "a temporary file was left";
  }
}

TEST_F(PictureTool, ReadsAndWritesStandardStreams) {
  // "-" reads the picture from standard input, and the bitmap comes out on standard output.
  // --alpha 32 keeps the alpha inside that one stream, since standard output cannot take a
  // companion (see the "companion to standard output" case).
  ASSERT_EQ(Run("cat in.png | " + picture_ + " to-bmp - --alpha 32 > piped.bmp").status, 0);
  // -o - sends the PNG to standard output.
  ASSERT_EQ(Run(picture_ + " to-png piped.bmp -o - > piped.png").status, 0);
  EXPECT_EQ(Rgba("piped.png"), Rgba("in.png"));
  const Outcome info = Run(picture_ + " info piped.bmp > info.txt");
  EXPECT_EQ(info.status, 0);
  const Bytes text = ReadFileBytes(folder_ / "info.txt");
  // Only a substring is checked, because the line also carries the input's name.
  EXPECT_NE(std::string(text.begin(), text.end()).find("13 x 7, with alpha"), std::string::npos);
}

TEST_F(PictureTool, ReportsErrorsWithTheirExitStatus) {
  // 2 x 2 pixels of three bytes each, all zero.
  const std::uint8_t pixels[12] = {};
  std::uint32_t size = 0;
  Bytes zeroWidth = TakeBlock(EncodeBmp24(pixels, 2, 2, &size), size);
  // The width field starts at byte 18, little-endian, so clearing that low byte turns width 2 into
  // 0. The tool reports this with the offset.
  zeroWidth[18] = 0;
  WriteFileBytes(folder_ / "zero.bmp", zeroWidth);
  // A 16-colour BMP3 with RLE compression, which the tool refuses as compression 1.
  ASSERT_TRUE(
      RunCommand("convert rose: -colors 16 -compress RLE BMP3:'" + (folder_ / "rle.bmp") + "'"));
  WriteFileBytes(folder_ / "huge.png", HugePng());
  struct Case {
    const char* name;
    std::string arguments;
    int status;
    const char* message;  // part of what standard error must say
  };
  // Exit status 1 is a usage error, 2 an input that cannot be read or is refused, and 3 an output
  // that cannot be written. The help case's empty message is always found. "not a picture on
  // standard input" feeds status.txt, which the previous Run left holding a line of digits.
  const Case cases[] = {
      {"help", " --help > help.txt", 0, ""},
      {"no arguments", "", 1, "expected a command"},
      {"unknown command", " to-gif in.png", 1, "unknown command"},
      {"unknown option", " to-png in.png --fast", 1, "unknown option"},
      {"unknown alpha", " to-bmp in.png --alpha some", 1, "unknown --alpha"},
      {"-o without a value", " to-png in.png -o", 1, "needs a value"},
      {"companion to standard output", " to-bmp in.png -o -", 1, "companion"},
      {"output replacing the input", " to-png in.png", 1, "replace the input"},
      {"missing input", " to-png missing.bmp", 2,
       "cannot read the file: No such file or directory"},
      {"input without extension", " to-png in", 2, "extension"},
      {"malformed bitmap", " to-png zero.bmp", 2,
       "width or height outside 1 ... 16384 (at byte 18)"},
      {"not a picture on standard input", " to-png - < status.txt", 2, "neither a bitmap"},
      {"compressed bitmap", " to-png rle.bmp", 2, "unsupported compression 1 (RLE8)"},
      {"too many pixels", " to-bmp huge.png", 2,
       "16384 x 16384 pixels: more than the 16777216 (4096 x 4096) the tool converts"},
      {"output folder missing", " to-png in.png -o none/out.png", 3,
       "cannot write none/out.png: No such file or directory"},
      {"output a folder", " to-png in.png -o .", 3, "cannot write .: "},
  };
  // All cases share one folder and run in order, and each message is matched as a substring of
  // standard error.
  for (const Case& c : cases) {
    const Outcome outcome = Run(picture_ + c.arguments);
    EXPECT_EQ(outcome.status, c.status) << c.name << ": " << outcome.errors;
    EXPECT_NE(outcome.errors.find(c.message), std::string::npos)
        << c.name << ": " << outcome.errors;
  }
}

}  // namespace

namespace {

// The archive program built beside picture.
const std::string kArchive = std::string(ESL_BINARY_DIR) + "/tools/archive";

TEST_F(PictureTool, ReadsPicturesFromArchiveEntries) {
  // A shuffled archive of the picture as a 32-bit bitmap, under a password of our own.
  ASSERT_EQ(Run(kPicture + " to-bmp in.png -o packed.bmp --alpha 32").status, 0);
  // ELARA_PASSWORD is a prefix assignment, set only for the archive command. The archive holds
  // packed.bmp at its top and the sub folder with inner.bmp.
  ASSERT_EQ(Run("mkdir -p sub && cp packed.bmp sub/inner.bmp && ELARA_PASSWORD=secret " + kArchive +
                " create pics.cgp --encoding elara_crypt packed.bmp sub")
                .status,
            0);
  // The entry is asked for in capitals although it was stored in lower case. The output takes the
  // requested name, with .png in place of its extension.
  ASSERT_EQ(
      Run("ELARA_PASSWORD=secret " + kPicture + " to-png --archive pics.cgp PACKED.BMP").status, 0);
  EXPECT_EQ(Rgba("PACKED.png"), Rgba("in.png"))
      << "the entry converts with its alpha, into the working folder under its own name";
  // Here the password comes from a file given by --password-file instead of the environment.
  ASSERT_EQ(Run("echo secret > key.txt && " + kPicture +
                " to-png --archive pics.cgp --password-file key.txt sub/inner.bmp -o inner.png")
                .status,
            0);
  EXPECT_EQ(Rgba("inner.png"), Rgba("in.png"));
  struct Case {
    const char* name;
    std::string arguments;
    int status;
  };
  // A wrong password, a missing entry and a file that is not an archive end with status 2.
  // --password on the command line is refused as usage, status 1.
  const Case cases[] = {
      {"wrong password", "ELARA_PASSWORD=other " + kPicture + " info --archive pics.cgp packed.bmp",
       2},
      {"missing entry", "ELARA_PASSWORD=secret " + kPicture + " info --archive pics.cgp none.bmp",
       2},
      {"not an archive", kPicture + " info --archive in.png packed.bmp", 2},
      {"password on the command line", kPicture + " info --archive pics.cgp --password x a", 1},
  };
  for (const Case& c : cases) {
    const Outcome outcome = Run(c.arguments);
    EXPECT_EQ(outcome.status, c.status) << c.name;
    // Every failure must say something on standard error.
    EXPECT_FALSE(outcome.errors.empty()) << c.name;
  }
}

}  // namespace
