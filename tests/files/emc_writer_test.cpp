/*
 * Tests for EMCWriter, the writer of the container format that EMCFile reads. One test pins the
 * exact bytes of a header and one record. Another writes a directory whose offsets are patched in
 * afterwards with Overwrite, then reads each record back through EMCFile by seeking to those
 * offsets. The rest check that out-of-order calls, too-deep nesting and failed writes are refused,
 * and that the seeds from MakeEmcSeeds match the committed files.
 */
#include "library/files/emc_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "library/files/emc_file.h"
#include "library/files/raw_file.h"
#include "tests/files/emc_seed_corpus.h"
#include "tests/files/file_test_support.h"

namespace esl_test {
namespace {

using EmcWriterTest = HeapCheckedTest;

// The exact bytes of a small container, so that a layout fault cannot hide behind a reader
// that shares it.
TEST_F(EmcWriterTest, WritesTheExactLayout) {
  EMemoryFile target;
  ASSERT_EQ(target.Create(0), EslSuccess);
  EMCWriter writer(target);
  ASSERT_EQ(writer.WriteHeader(0x02000400, "ELARA-Archive file"), EslSuccess);
  // Starts at 99 so the check proves BeginRecord wrote it. The first record reports 0 although it
  // starts at byte 64, so offsets count from the end of the container header.
  std::uint32_t offset = 99;
  ASSERT_EQ(writer.BeginRecord("Head", &offset), EslSuccess);
  EXPECT_EQ(offset, 0u);
  ASSERT_EQ(writer.Write("xyz", 3), EslSuccess);
  ASSERT_EQ(writer.EndRecord(), EslSuccess);

  // 64-byte container header: 8 bytes of magic, the file type as little-endian 32 bits, 4
  // reserved, then the format name zero-padded over the remaining 48. Each record then has an
  // 8-byte tag and a 64-bit little-endian length ahead of its body.
  static constexpr std::uint8_t kExpected[] = {
      'V',  'e',  'l',  'n',  'a', 0x1A, 0,   0,  // magic
      0x00, 0x04, 0x00, 0x02,                     // file type
      0,    0,    0,    0,                        // reserved
      'E',  'L',  'A',  'R',  'A', '-',  'A', 'r', 'c', 'h', 'i', 'v', 'e', ' ', 'f',
      'i',  'l',  'e',  0,    0,   0,    0,   0,   0,   0,   0,   0,   0,   0,   0,
      0,    0,    0,    0,    0,   0,    0,   0,   0,   0,   0,   0,   0,   0,   0,
      0,    0,    0,    'H',  'e', 'a',  'd', ' ', ' ', ' ', ' ',  // tag, blank-padded
      3,    0,    0,    0,    0,   0,    0,   0,                   // length
      'x',  'y',  'z'};
  // 64 header bytes, 16 for the record's tag and length and 3 of body make 83, which is also where
  // the writer must leave the position.
  static_assert(sizeof(kExpected) == 64 + 16 + 3);
  EXPECT_EQ(Content(target), Bytes(std::begin(kExpected), std::end(kExpected)));
  EXPECT_EQ(target.GetPosition(), sizeof(kExpected));
}

// What the archive writer does: records whose body offsets go into a directory written first
// and patched afterwards; the reader finds each record by seeking to its offset.
TEST_F(EmcWriterTest, RoundTripThroughBodyOffsets) {
  ScratchFolder folder;
  const std::string name = folder.File("round.emc");
  ERawFile target;
  ASSERT_EQ(target.Open(name.c_str(), FileNew | FileRead | FileWrite), EslSuccess);
  ASSERT_EQ(target.Write("??", 2), 2u);  // the container may start inside its file
  EMCWriter writer(target);
  ASSERT_EQ(writer.WriteHeader(7, "round trip"), EslSuccess);
  std::uint32_t offsets[3] = {0, 0, 0};
  ASSERT_EQ(writer.BeginRecord("DirEntry"), EslSuccess);
  // Kept so the directory, written now as three zeros, can be patched once BeginRecord has filled
  // in the real offsets.
  const std::uint32_t directoryAt = writer.GetBodyOffset();
  ASSERT_EQ(writer.Write(offsets, sizeof(offsets)), EslSuccess);
  ASSERT_EQ(writer.EndRecord(), EslSuccess);
  for (std::uint32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(writer.BeginRecord("filedata", &offsets[i]), EslSuccess);
    const Bytes data = Pattern(10 + i, 100 * i);
    ASSERT_EQ(writer.Write(data.data(), static_cast<std::uint32_t>(data.size())), EslSuccess);
    if (i == 1) {  // a nested record
      ASSERT_EQ(writer.BeginRecord("nested"), EslSuccess);
      ASSERT_EQ(writer.Write("in", 2), EslSuccess);
    }
    // Finish closes every open record: the filedata record, and for i == 1 the nested one inside
    // it. So each loop pass starts again at depth 0.
    ASSERT_EQ(writer.Finish(), EslSuccess);
  }
  ASSERT_EQ(writer.Overwrite(directoryAt, offsets, sizeof(offsets)), EslSuccess);
  EXPECT_EQ(writer.GetDepth(), 0u);

  (void)target.Seek(2, SeekOrigin::Begin);
  EMCFile reader;
  ASSERT_EQ(reader.Open(&target), EslSuccess);
  EXPECT_EQ(reader.GetFileHeader().file_type, 7u);
  EXPECT_STREQ(reader.GetFileHeader().format_name, "round trip");
  ASSERT_EQ(reader.EnterRecord("DirEntry"), EslSuccess);
  std::uint32_t stored[3];
  ASSERT_TRUE(ReadExactly(reader, stored, sizeof(stored)));
  EXPECT_EQ(std::memcmp(stored, offsets, sizeof(offsets)), 0);
  EXPECT_EQ(reader.LeaveRecord(), EslSuccess);

  // Counts down 2, 1, 0, so the records are reached in reverse order, found through their stored
  // offsets alone.
  for (std::uint32_t i = 3; i-- > 0;) {  // any order
    (void)reader.Seek(static_cast<std::int32_t>(stored[i]), SeekOrigin::Begin);
    // A null tag enters whatever record starts at the current position without matching its name.
    ASSERT_EQ(reader.EnterRecord(nullptr), EslSuccess) << i;
    EXPECT_EQ(std::string(reader.GetRecordTag(), 8), "filedata");
    // For i == 1 the nested record adds its 16-byte header and 2 body bytes: 11 + 18 = 29.
    const std::uint32_t dataLength = 10 + i + (i == 1 ? 18 : 0);
    ASSERT_EQ(reader.GetLength(), dataLength) << i;
    Bytes data(10 + i);
    ASSERT_TRUE(ReadExactly(reader, data.data(), static_cast<std::uint32_t>(data.size())));
    EXPECT_EQ(data, Pattern(10 + i, 100 * i));
    if (i == 1) {
      // The tag is matched over all 8 bytes, so it is given blank-padded, as the writer stored it.
      ASSERT_EQ(reader.EnterRecord("nested  "), EslSuccess);
      EXPECT_EQ(reader.GetLength(), 2u);
      EXPECT_EQ(reader.LeaveRecord(), EslSuccess);
    }
    EXPECT_EQ(reader.LeaveRecord(), EslSuccess);
  }
}

TEST_F(EmcWriterTest, MisuseIsRefused) {
  EMemoryFile target;
  ASSERT_EQ(target.Create(0), EslSuccess);
  EMCWriter writer(target);
  EXPECT_EQ(writer.BeginRecord("early"), EslInvalidParameter) << "before the header";
  EXPECT_EQ(writer.Write("x", 1), EslInvalidParameter) << "before the header";
  ASSERT_EQ(writer.WriteHeader(0, nullptr), EslSuccess);
  EXPECT_EQ(writer.WriteHeader(0, nullptr), EslInvalidParameter) << "twice";
  EXPECT_EQ(writer.EndRecord(), EslInvalidParameter) << "no record open";
  EXPECT_EQ(writer.Overwrite(0, "x", 1), EslInvalidParameter) << "nothing written there yet";
  // kMaxDepth nested records are accepted and one more is refused; Finish still closes them all.
  for (std::uint32_t i = 0; i < EMCWriter::kMaxDepth; ++i) {
    ASSERT_EQ(writer.BeginRecord("deep"), EslSuccess);
  }
  EXPECT_EQ(writer.BeginRecord("deeper"), EslInvalidParameter);
  EXPECT_EQ(writer.Finish(), EslSuccess);
}

TEST_F(EmcWriterTest, ShortWritesAreReported) {
  const Bytes bytes(10, 0);
  EMemoryFile view;  // a view takes no writes
  ASSERT_EQ(view.OpenView(bytes.data(), 10), EslSuccess);
  EMCWriter writer(view);
  EXPECT_EQ(writer.WriteHeader(0, "x"), EslGeneralError);
}

// The fuzz target's seed corpus is made by the writer. Set ESL_UPDATE_CORPUS=1 to rewrite it.
TEST(EmcSeedCorpus, CommittedSeedsMatchTheWriter) {
  const std::string folder = std::string(ESL_SOURCE_DIR) + "/fuzz/corpus/emc/";
  for (const EmcSeed& seed : MakeEmcSeeds()) CheckCommittedSeed(folder + seed.name, seed.bytes);
}

}  // namespace
}  // namespace esl_test
