/*
 * Tests EMCFile, a container read over an EMemoryFile source. Open checks a 64-byte header, and
 * EnterRecord and LeaveRecord then walk tagged records with 16-byte record headers. Within a
 * record, reads and seeks are clamped to the record and to every enclosing record. The Container
 * helper bundles the bytes, the view over them and the EMCFile; TraceCapture compares the
 * debug-trace output with the expected system texts. Record depth 1 is the container body, and
 * each entered record adds one.
 */
#include "library/files/emc_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "library/core/system_texts.h"
#include "platform/debug_trace.h"
#include "tests/files/file_test_support.h"

namespace esl_test {
namespace {

// Collects the debug-trace lines while alive.
class TraceCapture {
 public:
  TraceCapture() {
    // The previous sink is saved here and restored by the destructor. Captured lines are
    // concatenated without separators.
    previous_ = platform::SetTraceSink([this](const char* line) { lines_ += line; });
  }
  ~TraceCapture() { platform::SetTraceSink(previous_); }
  const std::string& Lines() const { return lines_; }

 private:
  platform::TraceSink previous_;
  std::string lines_;
};

// A container read from bytes through a memory view.
class Container {
 public:
  // Members are destroyed in reverse order, so the EMCFile and the view go before the bytes they
  // read. A non-zero `start` lets the container begin inside the source.
  explicit Container(Bytes bytes, std::uint32_t start = 0) : bytes_(std::move(bytes)) {
    (void)source_.OpenView(bytes_.data(), static_cast<std::uint32_t>(bytes_.size()));
    (void)source_.Seek(static_cast<std::int32_t>(start), SeekOrigin::Begin);
  }
  EslResult Open() { return file_.Open(&source_); }
  EMCFile& File() { return file_; }
  EMemoryFile& Source() { return source_; }
  // Reserves `bytes` characters, then shrinks to what Read returned, so a read cut short by a
  // record's end gives a shorter string.
  std::string ReadText(std::uint32_t bytes) {
    std::string text(bytes, '\0');
    text.resize(file_.Read(text.data(), bytes));
    return text;
  }

 private:
  Bytes bytes_;
  EMemoryFile source_;
  EMCFile file_;
};

// Copies the characters without the terminating zero.
Bytes Text(const char* text) { return Bytes(text, text + std::strlen(text)); }

using EmcFileTest = HeapCheckedTest;

TEST_F(EmcFileTest, HeaderChecks) {
  struct Row {
    const char* name;
    Bytes bytes;
    EslResult expected;
    const char* trace;
  };
  // 63 bytes: the header read fails before any field is checked.
  Bytes shortHeader = HeaderBytes();
  shortHeader.pop_back();
  Bytes lowerMagic = HeaderBytes();
  lowerMagic[0] = 'v';
  Bytes lastMagicByte = HeaderBytes();
  lastMagicByte[7] = 1;
  const Row rows[] = {
      {"empty source", {}, EslGeneralError, esl::texts::kFileHeaderReadFailed},
      {"63-byte header", shortHeader, EslGeneralError, esl::texts::kFileHeaderReadFailed},
      {"wrong magic byte 5", HeaderBytes(0x1B), EslGeneralError, esl::texts::kInvalidFileHeader},
      {"lower-case magic", lowerMagic, EslGeneralError, esl::texts::kInvalidFileHeader},
      {"non-zero last magic byte", lastMagicByte, EslGeneralError, esl::texts::kInvalidFileHeader},
      {"non-zero reserved word", HeaderBytes(0x1A, 0x100), EslGeneralError,
       esl::texts::kInvalidFileHeader},
      {"another file type", HeaderBytes(0x1A, 0, 0x12345678), EslSuccess, ""},
  };
  for (const Row& row : rows) {
    // A new capture for each row, so each row's trace starts empty and the sink is restored after
    // the row.
    TraceCapture trace;
    Container container(row.bytes);
    EXPECT_EQ(container.Open(), row.expected) << row.name;
    EXPECT_EQ(trace.Lines(), row.trace) << row.name;
    // A successful Open leaves depth 1 (the body), and a failed one leaves depth 0. A different
    // file type is accepted with no trace.
    EXPECT_EQ(container.File().GetRecordDepth(), row.expected.Succeeded() ? 1u : 0u) << row.name;
  }
}

TEST_F(EmcFileTest, OpenTakesTheSourceAttributesWithoutFileNew) {
  EMemoryFile source;
  ASSERT_EQ(source.Create(0), EslSuccess);
  const Bytes header = HeaderBytes(0x1A, 0, 0x02000400);
  // The header is written and the position rewound, so Open reads it from the start.
  ASSERT_EQ(source.Write(header.data(), 64), 64u);
  (void)source.Seek(0, SeekOrigin::Begin);
  EMCFile file;
  ASSERT_EQ(file.Open(&source), EslSuccess);
  EXPECT_EQ(file.GetAttributes(), 0x06u);
  EXPECT_EQ(file.GetFileHeader().file_type, 0x02000400u);
  EMCFileHeader writing{};
  // Open with a header to write is refused; only reading is supported here.
  EXPECT_EQ(file.Open(&source, &writing), EslGeneralError) << "writing is EMCWriter's job";
}

// Damaged record structures: each gives the result code, reads nothing outside the data
// (AddressSanitizer checks the view) and ends.
TEST_F(EmcFileTest, DamagedRecordsFailOrReadShort) {
  struct Row {
    const char* name;
    Bytes body;
    const char* enterTag;  // null: the next record
    EslResult expected;
    const char* expectedRead;  // what reading 100 bytes inside gives, when entered
  };
  // Rows: a 64-bit length with its high half set is refused. A length past the source enters and
  // reads only what is there. A huge or all-ones length on a skipped record makes the search for
  // the later tag fail. An all-ones length on the entered record runs to the source's end. A
  // zero-length record enters and reads nothing.
  const Row rows[] = {
      {"short record header", Bytes(10, 'x'), nullptr, EslGeneralError, ""},
      {"length high half set", RecordHeaderBytes("filedata", 0x100000004ull), nullptr,
       EslGeneralError, ""},
      {"length past the end of the source",
       Concat({RecordHeaderBytes("filedata", 50), Text("only ten..")}), nullptr, EslSuccess,
       "only ten.."},
      {"skipped length past the end of the level",
       Concat({RecordHeaderBytes("skipme  ", 0xFFFFFFF0), RecordHeaderBytes("wanted  ", 2),
               Text("ok")}),
       "wanted  ", EslGeneralError, ""},
      {"skipped length all ones",
       Concat({RecordHeaderBytes("skipme  ", kEmcLengthToEnd), RecordHeaderBytes("wanted  ", 2),
               Text("ok")}),
       "wanted  ", EslGeneralError, ""},
      {"all-ones length reaches the end of the source",
       Concat({RecordHeaderBytes("filedata", kEmcLengthToEnd), Text("to the end")}), nullptr,
       EslSuccess, "to the end"},
      {"zero-length record", RecordHeaderBytes("empty   ", 0), nullptr, EslSuccess, ""},
  };
  for (const Row& row : rows) {
    Container container(Concat({HeaderBytes(), row.body}));
    ASSERT_EQ(container.Open(), EslSuccess) << row.name;
    EXPECT_EQ(container.File().EnterRecord(row.enterTag), row.expected) << row.name;
    if (row.expected.Succeeded()) {
      EXPECT_EQ(container.ReadText(100), row.expectedRead) << row.name;
    }
  }
}

TEST_F(EmcFileTest, AllOnesLengthBecomesWhatTheSourceHolds) {
  Container container(
      Concat({HeaderBytes(), RecordHeaderBytes("filedata", kEmcLengthToEnd), Pattern(23)}));
  ASSERT_EQ(container.Open(), EslSuccess);
  ASSERT_EQ(container.File().EnterRecord("filedata"), EslSuccess);
  // Base 80 is the 64-byte header plus the 16-byte record header. The length 23 is what remains in
  // the source after that.
  EXPECT_EQ(container.File().GetLength(), 23u);
  EXPECT_EQ(container.File().GetRecordBase(), 80u);
}

// A nested record claiming more than its parent holds must not reach the parent's sibling.
TEST_F(EmcFileTest, NestedRecordStopsAtItsParentsEnd) {
  Container container(
      Concat({HeaderBytes(), RecordHeaderBytes("outer   ", 20), RecordHeaderBytes("inner   ", 100),
              Text("abcd"), RecordHeaderBytes("sibling ", 6), Text("SECRET")}));
  ASSERT_EQ(container.Open(), EslSuccess);
  EMCFile& file = container.File();
  ASSERT_EQ(file.EnterRecord("outer   "), EslSuccess);
  ASSERT_EQ(file.EnterRecord("inner   "), EslSuccess);
  EXPECT_EQ(file.GetLength(), 100u) << "the declared length stays visible";
  EXPECT_EQ(container.ReadText(100), "abcd");
  EXPECT_EQ(file.Seek(0, SeekOrigin::End), 4u) << "seeks stop at the parent's end too";
  EXPECT_EQ(file.Seek(-100, SeekOrigin::Current), 0u) << "and never before the record";
  EXPECT_EQ(container.ReadText(2), "ab");
  EXPECT_EQ(file.LeaveRecord(), EslSuccess);
  // After leaving the inner record, the position in the outer one is 20, its declared end.
  EXPECT_EQ(file.GetPosition(), 20u);
  EXPECT_EQ(file.LeaveRecord(), EslSuccess);
  ASSERT_EQ(file.EnterRecord("sibling "), EslSuccess);
  EXPECT_EQ(container.ReadText(100), "SECRET");
}

TEST_F(EmcFileTest, ReadsAndSeeksStayInsideTheRecord) {
  Container container(Concat({HeaderBytes(), RecordHeaderBytes("filedata", 30), Pattern(30),
                              RecordHeaderBytes("next    ", 4), Text("next")}));
  ASSERT_EQ(container.Open(), EslSuccess);
  EMCFile& file = container.File();
  ASSERT_EQ(file.EnterRecord("filedata"), EslSuccess);
  EXPECT_EQ(file.Seek(20, SeekOrigin::Begin), 20u);
  Bytes buffer(100);
  // From position 20 of 30, a 100-byte read yields the 10 bytes left.
  EXPECT_EQ(file.Read(buffer.data(), 100), 10u) << "100 asked with 10 left";
  struct Row {
    const char* name;
    std::int32_t offset;
    SeekOrigin origin;
    std::uint32_t expected;
  };
  // Seeks clamp to [0, 30]. For example, -31 from the end gives -1 and becomes 0, while -4 from
  // the end gives 26.
  const Row rows[] = {
      {"past the end from the start", 1000, SeekOrigin::Begin, 30},
      {"past the end from the end", 1, SeekOrigin::End, 30},
      {"before the start", -5, SeekOrigin::Begin, 0},
      {"before the start from the end", -31, SeekOrigin::End, 0},
      {"inside from the end", -4, SeekOrigin::End, 26},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(file.Seek(row.offset, row.origin), row.expected) << row.name;
    EXPECT_EQ(file.GetPosition(), row.expected) << row.name;
  }
}

TEST_F(EmcFileTest, EnterRecordSearchesTheLevelAndFailsWhenItEnds) {
  Container container(Concat({HeaderBytes(), RecordHeaderBytes("first   ", 3), Text("one"),
                              RecordHeaderBytes("second  ", 3), Text("two")}));
  ASSERT_EQ(container.Open(), EslSuccess);
  EMCFile& file = container.File();
  // The search skips "first   " by its length to reach "second  ".
  ASSERT_EQ(file.EnterRecord("second  "), EslSuccess);
  EXPECT_EQ(std::string(file.GetRecordTag(), 8), "second  ");
  EXPECT_EQ(container.ReadText(10), "two");
  EXPECT_EQ(file.LeaveRecord(), EslSuccess);

  (void)file.Seek(0, SeekOrigin::Begin);
  // The failed search walks to the level's end and leaves depth at 1. The next
  // EnterRecord(nullptr) therefore finds no record.
  EXPECT_EQ(file.EnterRecord("third   "), EslGeneralError);
  EXPECT_EQ(file.GetRecordDepth(), 1u);
  EXPECT_EQ(file.EnterRecord(nullptr), EslGeneralError) << "the level is exhausted";
}

// Positions are relative to the header's end, wherever the container starts in the source.
TEST_F(EmcFileTest, ContainerMayStartInsideTheSource) {
  Container container(
      Concat({Text("??"), HeaderBytes(), RecordHeaderBytes("filedata", 5), Text("hello")}), 2);
  ASSERT_EQ(container.Open(), EslSuccess);
  EMCFile& file = container.File();
  // 21 = the 16-byte record header plus the 5 body bytes, counted from the header's end at source
  // offset 66.
  EXPECT_EQ(file.GetLength(), 21u);
  EXPECT_EQ(file.GetPosition(), 0u);
  ASSERT_EQ(file.EnterRecord("filedata"), EslSuccess);
  // 82 = the 2 leading bytes + 64 header bytes + 16 record-header bytes.
  EXPECT_EQ(file.GetRecordBase(), 82u);
  EXPECT_EQ(container.ReadText(100), "hello");
  EXPECT_EQ(file.LeaveRecord(), EslSuccess);
  EXPECT_EQ(file.Seek(0, SeekOrigin::Begin), 0u);
  EXPECT_EQ(container.Source().GetPosition(), 66u);
}

TEST_F(EmcFileTest, LeavingTheBodyEndsTheContainer) {
  Container container(Concat({HeaderBytes(), RecordHeaderBytes("filedata", 2), Text("hi")}));
  ASSERT_EQ(container.Open(), EslSuccess);
  EMCFile& file = container.File();
  // Leaving depth 1 closes the body. After that, reads give nothing, the length is 0, and a
  // further LeaveRecord does nothing.
  EXPECT_EQ(file.LeaveRecord(), EslSuccess);
  EXPECT_EQ(file.GetRecordDepth(), 0u);
  // 82 = 64 + 16 + the 2 body bytes, the source's end.
  EXPECT_EQ(container.Source().GetPosition(), 82u) << "left at the end of the body";
  EXPECT_EQ(file.EnterRecord(nullptr), EslGeneralError);
  EXPECT_EQ(container.ReadText(4), "");
  EXPECT_EQ(file.GetLength(), 0u);
  EXPECT_EQ(file.LeaveRecord(), EslSuccess) << "leaving with nothing open does nothing";
}

TEST_F(EmcFileTest, CloseLeavesTheSourceOpen) {
  Container container(Concat({HeaderBytes(), RecordHeaderBytes("filedata", 2), Text("hi")}));
  ASSERT_EQ(container.Open(), EslSuccess);
  ASSERT_EQ(container.File().EnterRecord(nullptr), EslSuccess);
  container.File().Close();
  EXPECT_EQ(container.File().GetAttributes(), 0u);
  EXPECT_EQ(container.File().GetSource(), nullptr);
  EXPECT_EQ(container.Source().GetAttributes(), static_cast<std::uint32_t>(FileRead));
  // The source still holds 82 bytes: 64 header, 16 record header and 2 body bytes.
  EXPECT_EQ(ReadAll(container.Source()).size(), 82u);
}

TEST_F(EmcFileTest, DuplicateCopiesTheRecordStack) {
  Container container(
      Concat({HeaderBytes(), RecordHeaderBytes("outer   ", 25), RecordHeaderBytes("inner   ", 9),
              Text("123456789"), RecordHeaderBytes("after   ", 0)}));
  ASSERT_EQ(container.Open(), EslSuccess);
  EMCFile& file = container.File();
  ASSERT_EQ(file.EnterRecord("outer   "), EslSuccess);
  ASSERT_EQ(file.EnterRecord("inner   "), EslSuccess);
  (void)file.Seek(4, SeekOrigin::Begin);
  std::unique_ptr<EMCFile> copy(static_cast<EMCFile*>(file.Duplicate()));
  ASSERT_NE(copy, nullptr);
  // Depth 3 is the body plus the two entered records. The copy keeps the position 4, so reading 9
  // bytes yields the last 5.
  EXPECT_EQ(copy->GetRecordDepth(), 3u);
  EXPECT_EQ(copy->GetPosition(), 4u);
  char text[10] = {};
  EXPECT_EQ(copy->Read(text, 9), 5u);
  EXPECT_STREQ(text, "56789");
  EXPECT_EQ(copy->LeaveRecord(), EslSuccess);
  EXPECT_EQ(copy->LeaveRecord(), EslSuccess);
  // The copy climbs back to the body and enters the next record on its own stack, while the
  // original stays at position 4.
  EXPECT_EQ(copy->EnterRecord(nullptr), EslSuccess);
  EXPECT_EQ(std::string(copy->GetRecordTag(), 8), "after   ");
  EXPECT_EQ(file.GetPosition(), 4u) << "the original did not move";
}

// A derived class whose Read and Seek serve something else (as an archive serves an open
// entry) still navigates records with the container's own reads.
TEST_F(EmcFileTest, NavigationIgnoresDerivedReadAndSeek) {
  class EntryServingFile : public EMCFile {
   public:
    // Both overrides return 0. If record navigation went through them, no record could be found or
    // skipped.
    std::uint32_t Read(void*, std::uint32_t) override { return 0; }
    std::uint32_t Seek(std::int32_t, SeekOrigin) override { return 0; }
  };
  const Bytes bytes = Concat({HeaderBytes(), RecordHeaderBytes("skipped ", 1), Text("s"),
                              RecordHeaderBytes("filedata", 3), Text("abc")});
  EMemoryFile source;
  ASSERT_EQ(source.OpenView(bytes.data(), static_cast<std::uint32_t>(bytes.size())), EslSuccess);
  EntryServingFile file;
  ASSERT_EQ(file.Open(&source), EslSuccess);
  ASSERT_EQ(file.EnterRecord("filedata"), EslSuccess);
  // 97 = the 64-byte header + the 16-byte header and 1-byte body of "skipped " + the 16-byte
  // header of "filedata".
  EXPECT_EQ(file.GetRecordBase(), 64u + 17u + 16u);
  EXPECT_EQ(file.LeaveRecord(), EslSuccess);
  // "filedata" is the last record, so its end is the source's end.
  EXPECT_EQ(source.GetPosition(), bytes.size()) << "left at the record's end";
}

}  // namespace
}  // namespace esl_test
