// End-to-end runs of the built `picture` program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "graphics/bmp_writer.h"
#include "tests/graphics/graphics_test_support.h"

namespace {

using namespace graphics_test;

const std::string kPicture = std::string(ESL_BINARY_DIR) + "/tools/picture";

struct Outcome {
  int status;
  std::string errors;
};

class PictureTool : public ::testing::Test {
 protected:
  // Runs a shell command line in the scratch folder; the exit status of its last command comes
  // back with what it wrote to standard error.
  Outcome Run(const std::string& arguments) {
    const std::string command =
        "cd '" + folder_.Path() + "' && " + arguments + " 2>errors.txt; echo $? >status.txt";
    EXPECT_EQ(std::system(command.c_str()), 0);
    const Bytes status = ReadFileBytes(folder_ / "status.txt");
    const Bytes errors = ReadFileBytes(folder_ / "errors.txt");
    return {std::stoi(std::string(status.begin(), status.end())),
            std::string(errors.begin(), errors.end())};
  }
  // ImageMagick's reading of a picture as RGBA bytes.
  Bytes Rgba(const std::string& name) {
    EXPECT_TRUE(RunCommand("convert '" + (folder_ / name) + "' -depth 8 rgba:'" +
                           (folder_ / "pixels.rgba") + "'"));
    return ReadFileBytes(folder_ / "pixels.rgba");
  }
  bool Exists(const std::string& name) { return std::filesystem::exists(folder_ / name); }
  void SetUp() override {
    ASSERT_TRUE(
        RunCommand("convert rose: -crop 13x7+20+20 +repage -alpha set -channel A "
                   "-fx '(i+j*w)/(w*h)' +channel PNG32:'" +
                   (folder_ / "in.png") + "'"));
    ASSERT_TRUE(RunCommand("convert rose: -crop 5x3+20+20 +repage PNG24:'" +
                           (folder_ / "opaque.png") + "'"));
  }

  TempFolder folder_;
  const std::string picture_ = "'" + kPicture + "'";
};

TEST_F(PictureTool, RoundTripsThroughBitmapsAndNcfFiles) {
  const Bytes original = Rgba("in.png");
  ASSERT_EQ(original.size(), 13u * 7 * 4);

  ASSERT_EQ(Run(picture_ + " to-bmp in.png -o start_n.bmp").status, 0);
  EXPECT_TRUE(Exists("start_n@.bmp")) << "translucent pictures get a companion";
  ASSERT_EQ(Run(picture_ + " to-png start_n.bmp -o from-bmp.png").status, 0);
  EXPECT_EQ(Rgba("from-bmp.png"), original);

  ASSERT_EQ(Run(picture_ + " to-ncf in.png -o cg/start_n.ncf").status, 3) << "no such folder";
  ASSERT_EQ(Run(picture_ + " to-ncf in.png -o end_n.ncf").status, 0);
  EXPECT_TRUE(Exists("end_n@.ncf"));
  // end_n.bmp is missing, so the launcher's rule reads end_n.ncf and end_n@.ncf.
  ASSERT_EQ(Run(picture_ + " to-png end_n.bmp -o from-ncf.png").status, 0);
  EXPECT_EQ(Rgba("from-ncf.png"), original);

  ASSERT_EQ(Run(picture_ + " to-bmp in.png --alpha 32 -o packed.bmp").status, 0);
  EXPECT_FALSE(Exists("packed@.bmp"));
  EXPECT_EQ(ReadFileBytes(folder_ / "packed.bmp").at(28), 32);
  ASSERT_EQ(Run(picture_ + " to-png packed.bmp").status, 0) << "default output packed.png";
  EXPECT_EQ(Rgba("packed.png"), original);

  ASSERT_EQ(Run(picture_ + " to-bmp opaque.png").status, 0);
  EXPECT_TRUE(Exists("opaque.bmp"));
  EXPECT_FALSE(Exists("opaque@.bmp")) << "opaque pictures need no companion";
}

TEST_F(PictureTool, ReadsAndWritesStandardStreams) {
  ASSERT_EQ(Run("cat in.png | " + picture_ + " to-bmp - --alpha 32 > piped.bmp").status, 0);
  ASSERT_EQ(Run(picture_ + " to-png piped.bmp -o - > piped.png").status, 0);
  EXPECT_EQ(Rgba("piped.png"), Rgba("in.png"));
  const Outcome info = Run(picture_ + " info piped.bmp > info.txt");
  EXPECT_EQ(info.status, 0);
  const Bytes text = ReadFileBytes(folder_ / "info.txt");
  EXPECT_NE(std::string(text.begin(), text.end()).find("13 x 7, with alpha"), std::string::npos);
}

TEST_F(PictureTool, ReportsErrorsWithTheirExitStatus) {
  const std::uint8_t pixels[12] = {};
  std::uint32_t size = 0;
  Bytes zeroWidth = TakeBlock(EncodeBmp24(pixels, 2, 2, &size), size);
  zeroWidth[18] = 0;
  WriteFileBytes(folder_ / "zero.bmp", zeroWidth);
  struct Case {
    const char* name;
    std::string arguments;
    int status;
    const char* message;  // part of what standard error must say
  };
  const Case cases[] = {
      {"help", " --help > help.txt", 0, ""},
      {"no arguments", "", 1, "expected a command"},
      {"unknown command", " to-gif in.png", 1, "unknown command"},
      {"unknown option", " to-png in.png --fast", 1, "unknown option"},
      {"unknown alpha", " to-bmp in.png --alpha some", 1, "unknown --alpha"},
      {"-o without a value", " to-png in.png -o", 1, "needs a value"},
      {"companion to standard output", " to-bmp in.png -o -", 1, "companion"},
      {"output replacing the input", " to-png in.png", 1, "replace the input"},
      {"missing input", " to-png missing.bmp", 2, "cannot read"},
      {"input without extension", " to-png in", 2, "extension"},
      {"malformed bitmap", " to-png zero.bmp", 2,
       "width or height outside 1 ... 16384 (at byte 18)"},
      {"not a picture on standard input", " to-png - < status.txt", 2, "neither a bitmap"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = Run(picture_ + c.arguments);
    EXPECT_EQ(outcome.status, c.status) << c.name << ": " << outcome.errors;
    EXPECT_NE(outcome.errors.find(c.message), std::string::npos)
        << c.name << ": " << outcome.errors;
  }
}

}  // namespace

namespace {

const std::string kArchive = std::string(ESL_BINARY_DIR) + "/tools/archive";

TEST_F(PictureTool, ReadsPicturesFromArchiveEntries) {
  // A shuffled archive of the picture as a 32-bit bitmap, under a password of our own.
  ASSERT_EQ(Run(kPicture + " to-bmp in.png -o packed.bmp --alpha 32").status, 0);
  ASSERT_EQ(Run("mkdir -p sub && cp packed.bmp sub/inner.bmp && ELARA_PASSWORD=secret " +
                kArchive + " create pics.cgp --encoding elara_crypt packed.bmp sub")
                .status,
            0);
  ASSERT_EQ(Run("ELARA_PASSWORD=secret " + kPicture + " to-png --archive pics.cgp PACKED.BMP")
                .status,
            0);
  EXPECT_EQ(Rgba("PACKED.png"), Rgba("in.png"))
      << "the entry converts with its alpha, into the working folder under its own name";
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
  const Case cases[] = {
      {"wrong password", "ELARA_PASSWORD=other " + kPicture + " info --archive pics.cgp packed.bmp", 2},
      {"missing entry", "ELARA_PASSWORD=secret " + kPicture + " info --archive pics.cgp none.bmp", 2},
      {"not an archive", kPicture + " info --archive in.png packed.bmp", 2},
      {"password on the command line", kPicture + " info --archive pics.cgp --password x a", 1},
  };
  for (const Case& c : cases) {
    const Outcome outcome = Run(c.arguments);
    EXPECT_EQ(outcome.status, c.status) << c.name;
    EXPECT_FALSE(outcome.errors.empty()) << c.name;
  }
}

}  // namespace
