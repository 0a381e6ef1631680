/*
 * Checks the in-memory file object: creation with a requested capacity, reads and writes at the
 * end, buffer growth, seeking that clamps or extends, read-only views over borrowed bytes, and
 * duplication. Every test runs under HeapCheckedTest, so the library heap must hold as many live
 * blocks at the end as at the start. InspectedMemoryFile adds only an accessor for the capacity,
 * which no public call reports, so the growth rows can check it. Otherwise each test goes through
 * the plain EMemoryFile interface and compares bytes with Pattern data.
 */
#include "library/files/memory_file.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/files/file_test_support.h"

namespace esl_test {
namespace {

// Exposes the buffer's capacity, which only shows in the growth rule.
class InspectedMemoryFile : public EMemoryFile {
 public:
  // Reads the base class's capacity member. The subclass adds no state, so in every other respect
  // it behaves exactly as an EMemoryFile.
  std::uint32_t Capacity() const { return capacity; }
};

using MemoryFileTest = HeapCheckedTest;

TEST_F(MemoryFileTest, CreateStartsEmptyWithReadWriteAttributes) {
  InspectedMemoryFile file;
  ASSERT_EQ(file.Create(100), EslSuccess);
  EXPECT_EQ(file.GetAttributes(), 0x07u);
  EXPECT_EQ(file.GetLength(), 0u);
  EXPECT_EQ(file.GetPosition(), 0u);
  EXPECT_EQ(file.Capacity(), 100u);
  // The second, refused Create reuses an object that was already open. Attributes of 0 afterwards
  // show that the object ends up closed, not still holding the 100-byte buffer.
  EXPECT_EQ(file.Create(0x10000000), EslGeneralError) << "the heap refuses 256 MiB";
  EXPECT_EQ(file.GetAttributes(), 0u);
}

TEST_F(MemoryFileTest, ReadAtTheEndReturnsNothingAndKeepsThePosition) {
  EMemoryFile file;
  ASSERT_EQ(file.Create(16), EslSuccess);
  const Bytes data = Pattern(5);
  ASSERT_EQ(file.Write(data.data(), 5), 5u);
  std::uint8_t buffer[4];
  // The position is 5, equal to the length, so nothing is left to read. The count is 0 and the
  // position is not moved.
  EXPECT_EQ(file.Read(buffer, 4), 0u);
  EXPECT_EQ(file.GetPosition(), 5u);
}

TEST_F(MemoryFileTest, WritePastCapacityGrowsInPagesOf4096) {
  struct Row {
    const char* name;
    std::uint32_t initialCapacity;
    std::uint32_t writeAt;
    std::uint32_t bytes;
    std::uint32_t expectedCapacity;
  };
  // Across these rows, a write whose end passes the capacity grows it to end plus written bytes,
  // rounded up to 4096. For "from nothing": end 1 + 1 = 2, which rounds up to 4096.
  const Row rows[] = {
      {"one byte at 4096", 4096, 4096, 1, 8192},  // (4097 + 1) rounded up
      {"fits exactly", 4096, 4000, 96, 4096},     // no growth at end == capacity
      {"large write", 16, 0, 5000, 12288},        // (5000 + 5000) rounded up
      {"from nothing", 0, 0, 1, 4096},
  };
  for (const Row& row : rows) {
    InspectedMemoryFile file;
    ASSERT_EQ(file.Create(row.initialCapacity), EslSuccess) << row.name;
    (void)file.Seek(static_cast<std::int32_t>(row.writeAt), SeekOrigin::Begin);
    const Bytes data = Pattern(row.bytes);
    ASSERT_EQ(file.Write(data.data(), row.bytes), row.bytes) << row.name;
    EXPECT_EQ(file.Capacity(), row.expectedCapacity) << row.name;
    EXPECT_EQ(file.GetLength(), row.writeAt + row.bytes) << row.name;
    EXPECT_EQ(Bytes(file.GetBuffer() + row.writeAt, file.GetBuffer() + file.GetLength()), data)
        << row.name;
  }
}

TEST_F(MemoryFileTest, SeekClampsAndExtendsWritableFiles) {
  struct Row {
    const char* name;
    std::int32_t offset;
    SeekOrigin origin;
    std::uint32_t expectedPosition;
    std::uint32_t expectedLength;
  };
  // Negative results clamp to position 0 and leave the length at 10. Positions past the end extend
  // the length to the new position; 6000 also forces the 10-byte buffer to grow.
  const Row rows[] = {
      {"before the start", -10, SeekOrigin::Begin, 0, 10},
      {"far back from the end", -50, SeekOrigin::End, 0, 10},
      {"past the end grows", 6000, SeekOrigin::Begin, 6000, 6000},
      {"past the end from the end", 3, SeekOrigin::End, 13, 13},
  };
  for (const Row& row : rows) {
    EMemoryFile file;
    ASSERT_EQ(file.Create(10), EslSuccess);
    const Bytes data = Pattern(10);
    ASSERT_EQ(file.Write(data.data(), 10), 10u);
    EXPECT_EQ(file.Seek(row.offset, row.origin), row.expectedPosition) << row.name;
    EXPECT_EQ(file.GetLength(), row.expectedLength) << row.name;
    // The gap opened by seeking reads as zeros (and lies inside the buffer).
    Bytes expected = data;
    // For the clamped rows the expected length stays 10, so resize adds nothing. Otherwise it pads
    // with the zeros the gap must read as.
    expected.resize(row.expectedLength, 0);
    EXPECT_EQ(Content(file), expected) << row.name;
  }
}

TEST_F(MemoryFileTest, SeekThatCannotGrowStopsAtTheEnd) {
  EMemoryFile file;
  ASSERT_EQ(file.Create(10), EslSuccess);
  // The file is empty. When growth fails, the seek lands at the end, position 0, and the length
  // stays 0.
  EXPECT_EQ(file.Seek(0x7FFFFFFF, SeekOrigin::Begin), 0u) << "the heap refuses 2 GiB";
  EXPECT_EQ(file.GetLength(), 0u);
}

TEST_F(MemoryFileTest, ViewReadsInPlaceAndRefusesWrites) {
  const Bytes data = Pattern(12);
  EMemoryFile file;
  ASSERT_EQ(file.OpenView(data.data(), 12), EslSuccess);
  EXPECT_EQ(file.GetAttributes(), static_cast<std::uint32_t>(FileRead));
  // The view points at the caller's vector rather than a copy, so the vector must outlive the
  // file.
  EXPECT_EQ(file.GetBuffer(), data.data());
  EXPECT_EQ(file.Write(data.data(), 1), 0u);
  EXPECT_EQ(file.Seek(40, SeekOrigin::Begin), 40u) << "a view may be sought past its end";
  EXPECT_EQ(file.GetLength(), 12u);
  std::uint8_t byte;
  EXPECT_EQ(file.Read(&byte, 1), 0u);
  EXPECT_EQ(file.SetEndOfFile(), EslGeneralError) << "cannot lengthen borrowed bytes";
  (void)file.Seek(4, SeekOrigin::Begin);
  // SetEndOfFile at position 4 only shortens the view's length; it does not change the vector's
  // bytes.
  EXPECT_EQ(file.SetEndOfFile(), EslSuccess);
  EXPECT_EQ(file.GetLength(), 4u);
  file.Close();
  EXPECT_EQ(data, Pattern(12)) << "closing a view leaves the bytes";
  EXPECT_EQ(file.OpenView(nullptr, 3), EslGeneralError);
}

TEST_F(MemoryFileTest, DuplicateIsAnIndependentCopyAtTheStart) {
  EMemoryFile file;
  ASSERT_EQ(file.Create(0), EslSuccess);
  const Bytes data = Pattern(30);
  ASSERT_EQ(file.Write(data.data(), 30), 30u);
  // Duplicate returns the base type, so the cast relies on a memory file duplicating as a memory
  // file.
  std::unique_ptr<EMemoryFile> copy(static_cast<EMemoryFile*>(file.Duplicate()));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetPosition(), 0u);
  const std::uint8_t byte = 0xFF;
  // The copy is at position 0, so this write replaces the copy's first byte only.
  ASSERT_EQ(copy->Write(&byte, 1), 1u);
  EXPECT_EQ(Content(file), data) << "writing the copy leaves the original";

  const Bytes view = Pattern(3);
  EMemoryFile viewFile;
  ASSERT_EQ(viewFile.OpenView(view.data(), 3), EslSuccess);
  std::unique_ptr<ESLFileObject> viewCopy(viewFile.Duplicate());
  ASSERT_NE(viewCopy, nullptr);
  // Duplicating a view yields an ordinary writable file with the same attributes as one from
  // Create.
  EXPECT_EQ(viewCopy->GetAttributes(), 0x07u) << "a view's copy owns its bytes";
  EXPECT_EQ(ReadAll(*viewCopy), view);
}

}  // namespace
}  // namespace esl_test
