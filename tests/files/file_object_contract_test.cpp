// The behaviour every file-object kind shares, run against each kind: a raw file, a memory file,
// and a container record over a memory file and over a raw file.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "library/files/emc_file.h"
#include "library/files/emc_writer.h"
#include "library/files/memory_file.h"
#include "library/files/raw_file.h"
#include "tests/files/file_test_support.h"

namespace esl_test {
namespace {

// Writes a container whose "filedata" record holds `content`, between two other records, so
// that a read escaping the record would show foreign bytes.
void WriteContainer(ESLFileObject& target, const Bytes& content) {
  EMCWriter writer(target);
  ASSERT_TRUE(writer.WriteHeader(1, "contract").Succeeded());
  // Filler of 0xBB before filedata and 0xEE after it, 14 bytes in all, next to the 37 bytes under
  // test.
  const Bytes before(5, 0xBB), after(9, 0xEE);
  ASSERT_TRUE(writer.BeginRecord("before").Succeeded());
  ASSERT_TRUE(writer.Write(before.data(), 5).Succeeded());
  ASSERT_TRUE(writer.EndRecord().Succeeded());
  ASSERT_TRUE(writer.BeginRecord("filedata").Succeeded());
  ASSERT_TRUE(writer.Write(content.data(), static_cast<std::uint32_t>(content.size())).Succeeded());
  ASSERT_TRUE(writer.EndRecord().Succeeded());
  ASSERT_TRUE(writer.BeginRecord("after").Succeeded());
  ASSERT_TRUE(writer.Write(after.data(), 9).Succeeded());
  ASSERT_TRUE(writer.EndRecord().Succeeded());
}

// Traits the typed tests read: whether writes and SetEndOfFile work, whether a duplicate moves
// together with the original, and whether it starts at 0 rather than at the original's position.
struct RawFileKind {
  static constexpr bool kWritable = true;
  static constexpr bool kCanSetEnd = true;
  static constexpr bool kDuplicateSharesPosition = true;
  static constexpr bool kDuplicateStartsAtZero = false;

  ESLFileObject& Make(const Bytes& content) {
    const std::string name = folder.File("contract.bin");
    // The file is created in the scratch folder; write access is needed to fill it here and by the
    // write and truncate tests.
    EXPECT_EQ(file.Open(name.c_str(), FileNew | FileRead | FileWrite), EslSuccess);
    EXPECT_EQ(file.Write(content.data(), static_cast<std::uint32_t>(content.size())),
              content.size());
    (void)file.Seek(0, SeekOrigin::Begin);
    return file;
  }

  ScratchFolder folder;
  ERawFile file;
};

struct MemoryFileKind {
  static constexpr bool kWritable = true;
  static constexpr bool kCanSetEnd = true;
  static constexpr bool kDuplicateSharesPosition = false;
  static constexpr bool kDuplicateStartsAtZero = true;

  ESLFileObject& Make(const Bytes& content) {
    EXPECT_EQ(file.Create(16), EslSuccess);
    EXPECT_EQ(file.Write(content.data(), static_cast<std::uint32_t>(content.size())),
              content.size());
    (void)file.Seek(0, SeekOrigin::Begin);
    return file;
  }

  EMemoryFile file;
};

// The filedata record of a container. Reads stay within its 37 bytes, while writes and
// SetEndOfFile are refused.
struct EmcOnMemoryKind {
  static constexpr bool kWritable = false;
  static constexpr bool kCanSetEnd = false;
  static constexpr bool kDuplicateSharesPosition = false;
  static constexpr bool kDuplicateStartsAtZero = false;

  ESLFileObject& Make(const Bytes& content) {
    EXPECT_EQ(source.Create(0), EslSuccess);
    WriteContainer(source, content);
    (void)source.Seek(0, SeekOrigin::Begin);
    // Open reads the rewound container, and EnterRecord puts position 0 at the first byte of
    // filedata's body.
    EXPECT_EQ(file.Open(&source), EslSuccess);
    EXPECT_EQ(file.EnterRecord("filedata"), EslSuccess);
    return file;
  }

  EMemoryFile source;
  EMCFile file;  // declared after its source, so closed first
};

struct EmcOnRawFileKind {
  static constexpr bool kWritable = false;
  static constexpr bool kCanSetEnd = false;
  static constexpr bool kDuplicateSharesPosition = true;  // the raw duplicate shares a position
  static constexpr bool kDuplicateStartsAtZero = false;

  ESLFileObject& Make(const Bytes& content) {
    const std::string name = folder.File("contract.emc");
    EXPECT_EQ(source.Open(name.c_str(), FileNew | FileRead | FileWrite), EslSuccess);
    WriteContainer(source, content);
    (void)source.Seek(0, SeekOrigin::Begin);
    EXPECT_EQ(file.Open(&source), EslSuccess);
    EXPECT_EQ(file.EnterRecord("filedata"), EslSuccess);
    return file;
  }

  ScratchFolder folder;
  ERawFile source;
  EMCFile file;
};

template <typename Kind>
class FileObjectContract : public HeapCheckedTest {
 protected:
  // 37 bytes: odd, so that no size lines up with a power of two.
  const Bytes content = Pattern(37);
  // Held by pointer so that TearDown can destroy the kind before the base class's TearDown runs.
  std::unique_ptr<Kind> kind = std::make_unique<Kind>();
  ESLFileObject& Make() { return kind->Make(content); }
  void TearDown() override {
    // Closes the kind's files and frees its buffers first, so nothing it owns is still alive
    // during the base class's TearDown.
    kind.reset();
    HeapCheckedTest::TearDown();
  }
};

using Kinds = ::testing::Types<RawFileKind, MemoryFileKind, EmcOnMemoryKind, EmcOnRawFileKind>;
// Names each typed instance after its kind; the index argument plays no part.
class KindNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    if (std::is_same_v<T, RawFileKind>) return "RawFile";
    if (std::is_same_v<T, MemoryFileKind>) return "MemoryFile";
    if (std::is_same_v<T, EmcOnMemoryKind>) return "EmcRecordOnMemory";
    return "EmcRecordOnRawFile";
  }
};
TYPED_TEST_SUITE(FileObjectContract, Kinds, KindNames);

TYPED_TEST(FileObjectContract, ReadsInOrderAndStopsShortAtTheEnd) {
  ESLFileObject& file = this->Make();
  EXPECT_EQ(file.GetLength(), 37u);
  Bytes buffer(100, 0);
  ASSERT_EQ(file.Read(buffer.data(), 10), 10u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 10), Pattern(10));
  EXPECT_EQ(file.GetPosition(), 10u);

  // 27 bytes are left after the first 10 of 37, and the second read continues at byte 10.
  ASSERT_EQ(file.Read(buffer.data(), 100), 27u) << "a read past the end returns what is left";
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 27), Pattern(27, 10));
  EXPECT_EQ(file.GetPosition(), 37u);

  EXPECT_EQ(file.Read(buffer.data(), 5), 0u);
  EXPECT_EQ(file.GetPosition(), 37u) << "reading at the end leaves the position";
}

TYPED_TEST(FileObjectContract, SeeksFromEachOrigin) {
  ESLFileObject& file = this->Make();
  struct Row {
    const char* name;
    std::int32_t offset;
    SeekOrigin origin;
    std::uint32_t expected;
  };
  // Rows run in order: 5, then 5 + 3 = 8, 8 - 6 = 2, 37 - 4 = 33, 37 and 0. The Current rows
  // depend on the row before them.
  const Row rows[] = {
      {"from start", 5, SeekOrigin::Begin, 5},
      {"forward from current", 3, SeekOrigin::Current, 8},
      {"back from current", -6, SeekOrigin::Current, 2},
      {"back from end", -4, SeekOrigin::End, 33},
      {"to the end", 0, SeekOrigin::End, 37},
      {"back to start", 0, SeekOrigin::Begin, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(file.Seek(row.offset, row.origin), row.expected) << row.name;
    EXPECT_EQ(file.GetPosition(), row.expected) << row.name;
    std::uint8_t byte = 0;
    // Reads one byte to check the position, then steps back one so the next Current row starts
    // from row.expected. At 37 there is nothing to read.
    if (row.expected < 37) {
      ASSERT_EQ(file.Read(&byte, 1), 1u) << row.name;
      EXPECT_EQ(byte, this->content[row.expected]) << row.name;
      (void)file.Seek(-1, SeekOrigin::Current);
    }
  }
}

TYPED_TEST(FileObjectContract, ReadAfterSeekingPastTheEndGivesNothing) {
  ESLFileObject& file = this->Make();
  (void)file.Seek(1000, SeekOrigin::Begin);
  std::uint8_t buffer[8];
  // Whatever position the seek to 1000 leaves, a read from there returns 0 bytes.
  EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 0u);
}

TYPED_TEST(FileObjectContract, DuplicateReadsTheSameData) {
  ESLFileObject& file = this->Make();
  (void)file.Seek(12, SeekOrigin::Begin);
  // The test takes ownership of the new object; the unique_ptr deletes it at the reset below.
  std::unique_ptr<ESLFileObject> copy(file.Duplicate());
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->GetRuntimeClassName(), file.GetRuntimeClassName());
  EXPECT_EQ(copy->GetAttributes(), file.GetAttributes());
  // Depending on the kind, a duplicate starts at 0 or copies the original's 12.
  EXPECT_EQ(copy->GetPosition(), TypeParam::kDuplicateStartsAtZero ? 0u : 12u);
  EXPECT_EQ(copy->GetLength(), 37u);

  (void)copy->Seek(20, SeekOrigin::Begin);
  // Moving the duplicate to 20 also moves the original only where the two share one position.
  EXPECT_EQ(file.GetPosition(), TypeParam::kDuplicateSharesPosition ? 20u : 12u);

  EXPECT_EQ(ReadAll(*copy), this->content);
  copy.reset();
  EXPECT_EQ(ReadAll(file), this->content) << "the original outlives its duplicate";
}

TYPED_TEST(FileObjectContract, WritesOverwriteAndExtend) {
  ESLFileObject& file = this->Make();
  const std::uint8_t patch[4] = {0xA1, 0xA2, 0xA3, 0xA4};
  (void)file.Seek(35, SeekOrigin::Begin);
  if (!TypeParam::kWritable) {
    // Read-only kinds accept no bytes and keep their length and content.
    EXPECT_EQ(file.Write(patch, 4), 0u);
    EXPECT_EQ(file.GetLength(), 37u);
    EXPECT_EQ(ReadAll(file), this->content);
    return;
  }
  // Writing 4 bytes at 35 overwrites bytes 35 and 36 and appends 2, so the length becomes 39.
  ASSERT_EQ(file.Write(patch, 4), 4u);
  EXPECT_EQ(file.GetPosition(), 39u);
  EXPECT_EQ(file.GetLength(), 39u);
  Bytes expected = this->content;
  expected.resize(35);
  expected.insert(expected.end(), patch, patch + 4);
  EXPECT_EQ(ReadAll(file), expected);
}

TYPED_TEST(FileObjectContract, SetEndOfFileCutsAtThePosition) {
  ESLFileObject& file = this->Make();
  (void)file.Seek(20, SeekOrigin::Begin);
  if (!TypeParam::kCanSetEnd) {
    EXPECT_EQ(file.SetEndOfFile(), EslGeneralError);
    EXPECT_EQ(file.GetLength(), 37u);
    return;
  }
  // Cuts at position 20, dropping bytes 20 to 36.
  EXPECT_EQ(file.SetEndOfFile(), EslSuccess);
  EXPECT_EQ(file.GetLength(), 20u);
  EXPECT_EQ(ReadAll(file), Pattern(20));
}

// Two threads seek and read under the object's lock; each must see its own bytes.
TYPED_TEST(FileObjectContract, LockGroupsOperationsAcrossThreads) {
  ESLFileObject& file = this->Make();
  // Each pass holds the lock over both the seek and the read, so the other thread cannot move the
  // position between them. A failed pass clears the flag and ends the loop.
  auto reader = [&file](std::uint32_t position, bool* ok) {
    for (int i = 0; i < 200 && *ok; ++i) {
      FileObjectLock hold(file);
      std::uint8_t byte = 0;
      *ok = file.Seek(static_cast<std::int32_t>(position), SeekOrigin::Begin) == position &&
            file.Read(&byte, 1) == 1 && byte == Pattern(1, position)[0];
    }
  };
  bool firstOk = true, secondOk = true;
  // Each thread has its own flag, so no flag is written by both threads.
  std::thread first(reader, 3, &firstOk);
  std::thread second(reader, 30, &secondOk);
  first.join();
  second.join();
  EXPECT_TRUE(firstOk);
  EXPECT_TRUE(secondOk);
}

}  // namespace
}  // namespace esl_test
