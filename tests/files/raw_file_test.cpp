/*
 * Checks the disk-backed file object against real files in a per-test scratch folder. It covers
 * open flags for access, creation and sharing, the recorded canonical path and name, Shift-JIS
 * names on a UTF-8 file system, seeking, reopening, closed-object results, sharing conflicts
 * between handles of one process, and duplicates that hold their own handle. Files are prepared
 * with std::ofstream and inspected with std::filesystem, so the expected disk state never depends
 * on ERawFile itself. All but the last test also check the library heap for leaks; the class-name
 * test uses a plain TEST.
 */
#include "library/files/raw_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "library/files/emc_file.h"
#include "library/files/memory_file.h"
#include "platform/text_encoding.h"
#include "tests/files/file_test_support.h"

namespace esl_test {
namespace {

class RawFileTest : public HeapCheckedTest {
 protected:
  // std::ofstream truncates an existing file, so calling this twice with the same name leaves only
  // the second content.
  void WriteFile(const std::string& name, const Bytes& bytes) {
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  // Google Test builds a new fixture for each test, so every test gets a fresh, empty folder. The
  // folder is removed when the fixture is destroyed.
  ScratchFolder folder;
};

TEST_F(RawFileTest, OpeningAMissingFileWithoutCreateFailsAndStaysClosed) {
  ERawFile file;
  const std::string name = folder.File("missing.bin");
  EXPECT_EQ(file.Open(name.c_str(), FileRead | FileShareRead), EslGeneralError);
  EXPECT_EQ(file.GetAttributes(), 0u);
  // A failed open leaves no recorded path: the path is the empty string, not a stale one.
  EXPECT_STREQ(file.GetFilePath(), "");
  EXPECT_FALSE(std::filesystem::exists(name)) << "an open without FileNew creates nothing";

  const std::string folderName = folder.Path().string();
  // The folder exists, so this failure comes from its kind, not from a missing name.
  EXPECT_EQ(file.Open(folderName.c_str(), FileRead), EslGeneralError) << "folders are no files";
}

TEST_F(RawFileTest, OpenRecordsAttributesAndFullPath) {
  const std::string name = folder.File("data.bin");
  WriteFile(name, Pattern(10));
  ERawFile file;
  ASSERT_EQ(file.Open(name.c_str(), FileRead | FileShareRead), EslSuccess);
  EXPECT_EQ(file.GetAttributes(), 0x12u);
  // canonical resolves any symbolic links in the temporary folder's path, so the recorded path
  // must be the fully resolved absolute one.
  const std::string full = std::filesystem::canonical(name).string();
  EXPECT_EQ(file.GetFilePath(), full);
  EXPECT_STREQ(file.GetFileName(), "data.bin");
  EXPECT_EQ(file.GetLength(), 10u);
  file.Close();
  EXPECT_EQ(file.GetAttributes(), 0u);
}

// The full path is first asked for in 257 bytes; longer paths take a second, larger request.
TEST_F(RawFileTest, FullPathLongerThan256BytesIsKeptWhole) {
  std::filesystem::path deep = folder.Path();
  // Six components of 50 characters each push the full path past 300 bytes. The ASSERT below
  // confirms this, so the second, larger request is really taken.
  for (int i = 0; i < 6; ++i) deep /= std::string(50, static_cast<char>('a' + i));
  std::filesystem::create_directories(deep);
  const std::string name = (deep / "long.bin").string();
  ASSERT_GT(name.size(), 300u);
  WriteFile(name, Pattern(3));
  ERawFile file;
  ASSERT_EQ(file.Open(name.c_str(), FileRead), EslSuccess);
  EXPECT_EQ(file.GetFilePath(), std::filesystem::canonical(name).string());
  EXPECT_STREQ(file.GetFileName(), "long.bin");

  std::unique_ptr<ERawFile> copy(static_cast<ERawFile*>(file.Duplicate()));
  ASSERT_NE(copy, nullptr);
  file.Close();
  EXPECT_STREQ(copy->GetFileName(), "long.bin") << "the copy's name points into its own path";
}

// Names are Shift-JIS inside the library and UTF-8 on disk.
TEST_F(RawFileTest, ShiftJisNamesReachTheDiskAsUtf8) {
  const char kShiftJisName[] = "\x82\xBB\x82\xE7\x82\xCB.bin";          // そらね.bin
  const char kUtf8Name[] = "\xE3\x81\x9D\xE3\x82\x89\xE3\x81\xAD.bin";  // the same in UTF-8
  // File("") yields the folder path with a trailing separator. Plain string concatenation then
  // keeps the Shift-JIS bytes exactly as given, without std::filesystem touching them.
  const std::string name = folder.File("") + kShiftJisName;
  ERawFile file;
  ASSERT_EQ(file.Open(name.c_str(), FileNew | FileWrite), EslSuccess);
  // The existence check uses the UTF-8 spelling. It only passes if the library converted the name
  // before handing it to the system.
  EXPECT_TRUE(std::filesystem::exists(folder.Path() / kUtf8Name));
  EXPECT_STREQ(file.GetFileName(), kShiftJisName);
}

// Names the OS hands over come back exactly from the recorded path, whatever they hold.
TEST_F(RawFileTest, RecordedPathsOfAnyNameReopenTheFile) {
  const std::string names[] = {
      "caf\xC3\xA9",
      "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0 \xF0\x9F\x8E\xAE",
      "bad\xFF\x80utf8",
      "\xE2\x82\xAC\xE3\x80\x9C\xC2\xA5",
  };
  for (const std::string& utf8 : names) {
    const std::filesystem::path dir = folder.Path() / utf8;
    std::filesystem::create_directories(dir);
    WriteFile((dir / (utf8 + ".bin")).string(), Pattern(7));
    // The whole native path, not just the name, goes through Utf8ToShiftJis. Converting the
    // recorded path back must reproduce the canonical UTF-8 path, including the entry whose bytes
    // are not valid UTF-8.
    const std::string shiftJis = platform::Utf8ToShiftJis((dir / (utf8 + ".bin")).string());
    ERawFile file;
    ASSERT_EQ(file.Open(shiftJis.c_str(), FileRead | FileShareRead), EslSuccess) << utf8;
    EXPECT_EQ(platform::ShiftJisToUtf8(file.GetFilePath()),
              std::filesystem::canonical(dir / (utf8 + ".bin")).string());
    EXPECT_EQ(platform::ShiftJisToUtf8(file.GetFileName()), utf8 + ".bin");
    ERawFile again;
    // Reopening from GetFilePath shows that the recorded path is valid input to Open, not just
    // text for display.
    ASSERT_EQ(again.Open(file.GetFilePath(), FileRead | FileShareRead), EslSuccess) << utf8;
    EXPECT_EQ(again.GetLength(), 7u);
  }
}

TEST_F(RawFileTest, CreateReplacesAnExistingFileWhateverTheAccess) {
  const std::uint32_t accesses[] = {FileRead, FileWrite, FileRead | FileWrite};
  for (std::uint32_t access : accesses) {
    const std::string name = folder.File("replace.bin");
    WriteFile(name, Pattern(50));
    ERawFile file;
    // FileNew truncates the existing 50-byte file whatever access comes with it; the size is
    // checked in the object and on disk.
    ASSERT_EQ(file.Open(name.c_str(), FileNew | access), EslSuccess) << access;
    EXPECT_EQ(file.GetLength(), 0u) << access;
    EXPECT_EQ(std::filesystem::file_size(name), 0u) << access;
    file.Close();
    const std::string fresh = folder.File("fresh.bin");
    std::filesystem::remove(fresh);
    // The same object is reused after Close. Here FileNew creates a name that does not exist.
    ASSERT_EQ(file.Open(fresh.c_str(), FileNew | access), EslSuccess) << access;
    EXPECT_TRUE(std::filesystem::exists(fresh)) << access;
  }
}

TEST_F(RawFileTest, OpensWithoutAccessAreRefusedAndLeaveNothingBehind) {
  const std::string existing = folder.File("existing.bin");
  WriteFile(existing, Pattern(5));
  const std::string missing = folder.File("missing.bin");
  ERawFile file;
  // Each refused open lacks both read and write access: sharing only, creation only, or creation
  // with sharing.
  EXPECT_EQ(file.Open(existing.c_str(), FileShareRead), EslGeneralError);
  // On the failed object, a read with a null buffer and count 0 returns 0.
  EXPECT_EQ(file.Read(nullptr, 0), 0u);
  EXPECT_EQ(file.Open(existing.c_str(), FileNew), EslGeneralError);
  EXPECT_EQ(std::filesystem::file_size(existing), 5u) << "a refused create empties nothing";
  EXPECT_EQ(file.Open(missing.c_str(), FileNew | FileShareRead), EslGeneralError);
  EXPECT_FALSE(std::filesystem::exists(missing)) << "a refused create makes nothing";
  EXPECT_EQ(file.GetAttributes(), 0u);
}

TEST_F(RawFileTest, SeekingFollowsTheSystem) {
  const std::string name = folder.File("seek.bin");
  WriteFile(name, Pattern(10));
  ERawFile file;
  ASSERT_EQ(file.Open(name.c_str(), FileRead | FileWrite), EslSuccess);
  (void)file.Seek(4, SeekOrigin::Begin);
  EXPECT_EQ(file.Seek(-10, SeekOrigin::Begin), 0xFFFFFFFFu) << "before the start fails";
  EXPECT_EQ(file.GetPosition(), 4u) << "a failed seek leaves the position";

  EXPECT_EQ(file.Seek(20, SeekOrigin::End), 30u) << "past the end is allowed";
  const std::uint8_t byte = 0x5A;
  ASSERT_EQ(file.Write(&byte, 1), 1u);
  EXPECT_EQ(file.GetLength(), 31u) << "a write past the end extends the file";
}

TEST_F(RawFileTest, OpeningAgainClosesTheFirstFile) {
  const std::string name = folder.File("again.bin");
  WriteFile(name, Pattern(4));
  ERawFile file;
  // The first open passes no share flag.
  ASSERT_EQ(file.Open(name.c_str(), FileRead), EslSuccess);
  // Without sharing, the second open succeeds only if the first handle is gone.
  EXPECT_EQ(file.Open(name.c_str(), FileRead), EslSuccess);
}

TEST_F(RawFileTest, ClosedFileGivesNothing) {
  ERawFile file;
  std::uint8_t buffer[4];
  EXPECT_EQ(file.Read(buffer, 4), 0u);
  EXPECT_EQ(file.Write(buffer, 4), 0u);
  EXPECT_EQ(file.GetLength(), 0u);
  // With no handle there is nothing to copy, so Duplicate returns null rather than an empty
  // object.
  EXPECT_EQ(file.Duplicate(), nullptr);
  EXPECT_EQ(file.SetEndOfFile(), EslGeneralError);
}

// Sharing between handles of this process, the way Windows checks it.
TEST_F(RawFileTest, ShareFlagsRefuseConflictingOpens) {
  struct Row {
    const char* name;
    std::uint32_t first;
    std::uint32_t second;
    bool secondOpens;
  };
  // The rows test both directions of the check. The second open must stay within what the first
  // shares, and the second's own sharing must allow the first's access. In "second does not share
  // the first's read", the first already reads, but the second shares nothing, so it is refused.
  const Row rows[] = {
      {"both read and share read", 0x12, 0x12, true},
      {"write while the first shares only read", 0x12, 0x14, false},
      {"read while the first shares nothing", 0x06, 0x12, false},
      {"second does not share the first's read", 0x12, 0x02, false},
      {"both share read and write", 0x36, 0x36, true},
      {"second wants write, first shares read and write", 0x32, 0x34, true},
  };
  const std::string name = folder.File("share.bin");
  WriteFile(name, Pattern(8));
  for (const Row& row : rows) {
    // Both objects are locals of the loop body, so their handles close before the next row opens
    // the file again.
    ERawFile first, second;
    ASSERT_EQ(first.Open(name.c_str(), row.first), EslSuccess) << row.name;
    EXPECT_EQ(second.Open(name.c_str(), row.second).Succeeded(), row.secondOpens) << row.name;
  }
}

TEST_F(RawFileTest, RefusedCreateLeavesTheFileAlone) {
  const std::string name = folder.File("keep.bin");
  WriteFile(name, Pattern(8));
  ERawFile reader, writer;
  ASSERT_EQ(reader.Open(name.c_str(), FileRead), EslSuccess);
  // The reader shares nothing, so this create is refused. The reader still sees 8 bytes, showing
  // that the refused create truncated nothing.
  EXPECT_EQ(writer.Open(name.c_str(), FileNew | FileWrite | FileShareRead), EslGeneralError);
  EXPECT_EQ(reader.GetLength(), 8u);
}

TEST_F(RawFileTest, DuplicateHoldsTheSharingOfItsOriginal) {
  const std::string name = folder.File("dup.bin");
  WriteFile(name, Pattern(8));
  // The original is made with new so it can be deleted while the copy lives.
  auto* first = new ERawFile;
  ASSERT_EQ(first->Open(name.c_str(), FileRead), EslSuccess);
  std::unique_ptr<ESLFileObject> copy(first->Duplicate());
  ASSERT_NE(copy, nullptr);
  delete first;
  ERawFile other;
  // The original is gone, but the copy still holds a handle that shares nothing, so even a sharing
  // open is refused until the copy is destroyed.
  EXPECT_EQ(other.Open(name.c_str(), FileRead | FileShareRead), EslGeneralError);
  copy.reset();
  EXPECT_EQ(other.Open(name.c_str(), FileRead | FileShareRead), EslSuccess);
}

// IsKindOf matches whole class names exactly. The lower-case name and the one-letter-short prefix
// both fail for every object. DynamicCast returns the object itself for a class in its chain and
// null otherwise.
TEST(FileObjectClassNames, IsKindOfFollowsTheClassChain) {
  ERawFile raw;
  EMemoryFile memory;
  EMCFile container;
  struct Row {
    const char* name;
    bool raw, memory, container;
  };
  const Row rows[] = {
      {"ESLObject", true, true, true},       {"ESLFileObject", true, true, true},
      {"ERawFile", true, false, false},      {"EMemoryFile", false, true, false},
      {"EMCFile", false, false, true},       {"erawfile", false, false, false},
      {"ESLFileObjec", false, false, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(raw.IsKindOf(row.name), row.raw) << row.name;
    EXPECT_EQ(memory.IsKindOf(row.name), row.memory) << row.name;
    EXPECT_EQ(container.IsKindOf(row.name), row.container) << row.name;
  }
  EXPECT_STREQ(raw.GetRuntimeClassName(), "ERawFile");
  EXPECT_STREQ(memory.GetRuntimeClassName(), "EMemoryFile");
  EXPECT_STREQ(container.GetRuntimeClassName(), "EMCFile");
  EXPECT_EQ(memory.DynamicCast("ESLFileObject"), &memory);
  EXPECT_EQ(memory.DynamicCast("ERawFile"), nullptr);
}

}  // namespace
}  // namespace esl_test
