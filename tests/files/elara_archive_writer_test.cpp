// The archive writer: the exact bytes of a small archive, where coded streams and check words go,
// call order, and failures of its plain-data source.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "library/files/check_word.h"
#include "library/files/elara_archive.h"
#include "library/files/elara_archive_writer.h"
#include "tests/files/elara_archive_test_support.h"
#include "tests/files/file_test_support.h"

namespace esl_test {
namespace {

// Adds nothing of its own; every test below runs under HeapCheckedTest.
class ElaraArchiveWriterTest : public HeapCheckedTest {};

// The expected bytes are 144 in all: a 64-byte header, a 16-byte "DirEntry" record header, its
// 46-byte body, a 16-byte "filedata" record header and 2 data bytes. The offset 62 is the 46 body
// bytes plus the 16-byte "filedata" header, which lands on 'A'.
TEST_F(ElaraArchiveWriterTest, SmallRawArchiveHasTheExactLayout) {
  // clang-format off
  const std::uint8_t expected[] = {
      // Container header: magic, file type, reserved, format name padded to 48 bytes.
      'V', 'e', 'l', 'n', 'a', 0x1A, 0, 0,  0x00, 0x04, 0x00, 0x02,  0, 0, 0, 0,
      'E', 'L', 'A', 'R', 'A', '-', 'A', 'r', 'c', 'h', 'i', 'v', 'e', ' ', 'f', 'i', 'l', 'e',
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      // "DirEntry", 46 bytes: count 1; bytes 2, attribute 0, encoding 0, offset 62 (the
      // "filedata" record, counted from the body's first byte), file time, extra length 0,
      // name length 2, "a".
      'D', 'i', 'r', 'E', 'n', 't', 'r', 'y',  46, 0, 0, 0, 0, 0, 0, 0,
      1, 0, 0, 0,
      2, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  62, 0, 0, 0, 0, 0, 0, 0,
      1, 2, 3, 4, 5, 6, 7, 8,  0, 0, 0, 0,  2, 0, 0, 0,  'a', 0,
      // "filedata", 2 bytes: the plain bytes.
      'f', 'i', 'l', 'e', 'd', 'a', 't', 'a',  2, 0, 0, 0, 0, 0, 0, 0,  'A', 'B',
  };
  // clang-format on
  static_assert(sizeof(expected) == 64 + 16 + 46 + 16 + 2);
  ArchiveEntryInfo info;
  info.name = "a";
  info.bytes = 2;
  // Bytes 1 to 8 show up unchanged in the DirEntry body, which pins the byte order of the file
  // time.
  for (int i = 0; i < 8; ++i) info.file_time[i] = static_cast<std::uint8_t>(i + 1);
  EMemoryFile file;
  ASSERT_EQ(file.Create(0), EslSuccess);
  ELARAArchiveWriter writer(file);
  // The whole listing is handed over before any data, and it says this entry holds 2 bytes.
  ASSERT_EQ(writer.Begin(&info, 1), EslSuccess);
  ASSERT_EQ(writer.WriteEntry("AB", 2), EslSuccess);
  ASSERT_EQ(writer.Finish(), EslSuccess);
  // Compares the whole file, so any extra or missing byte fails the test.
  EXPECT_EQ(Content(file), Bytes(expected, expected + sizeof(expected)));
}

TEST_F(ElaraArchiveWriterTest, CodedRecordsEndWithTheCheckWordOfThePlainBytes) {
  const Bytes plain = MixedData(1001);
  CheckWord check;
  check.Add(plain.data(), plain.size());
  struct Case {
    ArchiveEncoding encoding;
    // Only BshfCrypt has a length known in advance; the other two codings vary with the data.
    std::size_t streamBytes;  // 0: not fixed
  };
  // The shuffle keeps the length, in whole 32-byte blocks.
  for (const Case c : {Case{ArchiveEncoding::ElaraCode, 0},
                       Case{ArchiveEncoding::BshfCrypt, 1024},
                       Case{ArchiveEncoding::ElaraCrypt, 0}}) {
    SCOPED_TRACE(GetEncodingName(static_cast<std::uint32_t>(c.encoding)));
    const Bytes archive = BuildArchive({{"a", plain, c.encoding}});
    // The archive holds one coded record, and the next check expects it to run to the end of the
    // file.
    const std::size_t recordAt = FirstRecordAt(archive);
    const std::uint64_t recordLength = GetLe64(archive, recordAt + 8);
    ASSERT_EQ(recordAt + 16 + recordLength, archive.size());
    // The last 4 bytes must equal the check word of the 1001 plain bytes, not of the coded ones.
    EXPECT_EQ(std::memcmp(archive.data() + archive.size() - 4, check.Bytes(), 4), 0);
    if (c.streamBytes) {
      // 1001 bytes round up to 32 blocks of 32, which is 1024, plus the 4-byte check word gives
      // 1028.
      EXPECT_EQ(recordLength, c.streamBytes + 4);
    }
    if (c.encoding == ArchiveEncoding::ElaraCode) {
      EXPECT_LT(recordLength, plain.size()) << "the mixed data should compress";
    }
  }
}

// Each refused call must return EslInvalidParameter without stopping the writer, and the archive
// it finally writes must still open and read back.
TEST_F(ElaraArchiveWriterTest, CallsOutOfOrderAreRefusedAndChangeNothing) {
  ArchiveEntryInfo listing[2];
  listing[0].name = "dir";
  listing[0].attribute = kArchiveDirectoryAttribute;
  listing[1].name = "file";
  listing[1].bytes = 3;
  ArchiveEntryInfo badEncoding;
  badEncoding.encoding = static_cast<ArchiveEncoding>(0x12345678);
  ArchiveEntryInfo missingExtra;
  missingExtra.extra_length = 4;
  ArchiveEntryInfo missingName;
  missingName.name = nullptr;

  EMemoryFile file;
  ASSERT_EQ(file.Create(0), EslSuccess);
  ELARAArchiveWriter writer(file);
  EXPECT_EQ(writer.WriteEntry("abc", 3), EslInvalidParameter) << "before Begin";
  EXPECT_EQ(writer.Begin(&badEncoding, 1), EslInvalidParameter);
  EXPECT_EQ(writer.Begin(&missingExtra, 1), EslInvalidParameter);
  EXPECT_EQ(writer.Begin(&missingName, 1), EslInvalidParameter);
  EXPECT_EQ(writer.Begin(nullptr, 1), EslInvalidParameter);
  // The four refused Begin calls must leave the output file empty.
  EXPECT_EQ(file.GetLength(), 0u) << "a refused listing wrote something";
  ASSERT_EQ(writer.Begin(listing, 2), EslSuccess);
  EXPECT_EQ(writer.Begin(listing, 2), EslInvalidParameter) << "twice";
  // Entries must be written in listing order, and entry 0 is the directory.
  EXPECT_EQ(writer.WriteEntry("abc", 3), EslInvalidParameter) << "the next entry is a directory";
  EXPECT_EQ(writer.EndDirectory(), EslInvalidParameter) << "at the root";
  EXPECT_EQ(writer.Finish(), EslInvalidParameter) << "entries left";
  // An empty directory is opened with no listing and closed again at once.
  ASSERT_EQ(writer.BeginDirectory(nullptr, 0), EslSuccess);
  EXPECT_EQ(writer.Finish(), EslInvalidParameter) << "inside a directory";
  ASSERT_EQ(writer.EndDirectory(), EslSuccess);
  EXPECT_EQ(writer.BeginDirectory(nullptr, 0), EslInvalidParameter) << "the next entry is a file";
  // The listing says this file holds 3 bytes, so 4 is refused.
  EXPECT_EQ(writer.WriteEntry("abcd", 4), EslInvalidParameter) << "size differs from the listing";
  ASSERT_EQ(writer.WriteEntry("abc", 3), EslSuccess);
  EXPECT_EQ(writer.WriteEntry("abc", 3), EslInvalidParameter) << "no entry left";
  ASSERT_EQ(writer.Finish(), EslSuccess);
  EXPECT_EQ(writer.Finish(), EslInvalidParameter);

  // Reads the written archive back: "file" must hold "abc" and "dir" must have no entries.
  OpenedArchive archive(Content(file));
  ASSERT_EQ(archive.OpenResult(), EslSuccess);
  ASSERT_EQ(archive->OpenEntry("file", nullptr), EslSuccess);
  EXPECT_EQ(ReadEntry(*archive), (Bytes{'a', 'b', 'c'}));
  ASSERT_EQ(archive->EnterDirectory("dir"), EslSuccess);
  EXPECT_EQ(archive->GetCurrentDirectory()->GetCount(), 0u);
}

// Runs for a raw entry and a coded one; the listing promises 100 bytes but the source holds only
// 99.
TEST_F(ElaraArchiveWriterTest, ShortPlainSourceFailsAndStopsTheWriter) {
  for (const ArchiveEncoding encoding : {ArchiveEncoding::Raw, ArchiveEncoding::ElaraCrypt}) {
    ArchiveEntryInfo listing[2];
    listing[0].name = "a";
    listing[0].bytes = 100;
    listing[0].encoding = encoding;
    listing[1].name = "b";
    listing[1].bytes = 1;
    const Bytes plain = Pattern(99);
    EMemoryFile source;
    ASSERT_EQ(source.OpenView(plain.data(), 99), EslSuccess);
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), EslSuccess);
    ELARAArchiveWriter writer(file);
    ASSERT_EQ(writer.Begin(listing, 2), EslSuccess);
    EXPECT_EQ(writer.WriteEntry(source), EslGeneralError);
    // Once the source has failed, each later call also returns EslGeneralError, even one whose own
    // data is valid.
    EXPECT_EQ(writer.WriteEntry("b", 1), EslGeneralError);
    EXPECT_EQ(writer.Finish(), EslGeneralError);
  }
}

// A writer whose progress callback saves the counts it receives and then asks to stop.
class AbortingWriter : public ELARAArchiveWriter {
 public:
  using ELARAArchiveWriter::ELARAArchiveWriter;
  EslResult OnProgress(std::uint64_t bytesDone, std::uint64_t bytesTotal) override {
    done = bytesDone;
    total = bytesTotal;
    return EslAborted;
  }
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

TEST_F(ElaraArchiveWriterTest, ProgressAbortCodeIsReturned) {
  ArchiveEntryInfo info;
  info.name = "a";
  info.bytes = 70000;
  const Bytes plain = MixedData(70000);
  EMemoryFile file;
  ASSERT_EQ(file.Create(0), EslSuccess);
  AbortingWriter writer(file);
  ASSERT_EQ(writer.Begin(&info, 1), EslSuccess);
  EXPECT_EQ(writer.WriteEntry(plain.data(), plain.size()), EslAborted);
  // The first report is expected at 65536 of the 70000 bytes, and its EslAborted is what
  // WriteEntry returns.
  EXPECT_EQ(writer.done, 65536u);
  EXPECT_EQ(writer.total, 70000u);
}

}  // namespace
}  // namespace esl_test
