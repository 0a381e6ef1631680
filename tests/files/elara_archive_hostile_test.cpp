// Damaged and hostile archives: directories whose lengths and counts do not fit their record, and
// entries whose sizes, offsets or records are absurd. Each must fail cleanly (no read outside the
// input, no huge allocation, nothing left open or leaked).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/files/elara_archive.h"
#include "tests/files/elara_archive_test_support.h"
#include "tests/files/file_test_support.h"

namespace esl_test {
namespace {

class ElaraArchiveHostileTest : public HeapCheckedTest {};

// Four bytes as PutLe32 lays them out, ready to splice into Concat.
Bytes Le32(std::uint32_t value) {
  Bytes bytes(4);
  PutLe32(bytes, 0, value);
  return bytes;
}

Bytes Le64(std::uint64_t value) {
  Bytes bytes(8);
  PutLe64(bytes, 0, value);
  return bytes;
}

// The defaults make one entry that fits: name "a" with its zero, and nameLength 2 to match;
// changing a length without its bytes builds the mismatches the tests need.
struct Fields {
  std::uint64_t bytes = 0;
  std::uint32_t attribute = 0;
  std::uint32_t encoding = 0;
  std::uint64_t offset = 0;
  std::uint32_t extraLength = 0;
  Bytes extra = {};
  std::uint32_t nameLength = 2;
  Bytes name = {'a', 0};
};

// One directory entry as stored; lengths may disagree with the bytes that follow them.
Bytes Entry(const Fields& f) {
  // The fixed fields take 8+4+4+8+8+4+4 = 40 bytes, so an entry with the default two-byte name is
  // 42, which the 300 * 42 record length and the 16 + 4 + 42 offsets rely on.
  return Concat({Le64(f.bytes), Le32(f.attribute), Le32(f.encoding), Le64(f.offset), Bytes(8, 0),
                 Le32(f.extraLength), f.extra, Le32(f.nameLength), f.name});
}

Bytes Repeated(const Bytes& part, int times) {
  Bytes bytes;
  for (int i = 0; i < times; ++i) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

// A container whose body is a "DirEntry" record holding `content` (its length as given, or the
// content's), followed by `after`.
Bytes Archive(const Bytes& content, const Bytes& after = {}, std::uint64_t recordLength = ~0ull) {
  // The ~0 default stands for "use the content's size"; any other value may claim more or less
  // than the content really holds.
  return Concat({HeaderBytes(),
                 RecordHeaderBytes("DirEntry", recordLength == ~0ull ? content.size() : recordLength),
                 content, after});
}

TEST_F(ElaraArchiveHostileTest, DirectoriesThatDoNotFitTheirRecordFailToOpen) {
  struct Case {
    const char* name;
    Bytes archive;
  };
  // In the beyond-the-source cases the record claims 200 (or 300 * 42 = 12600) bytes, while the
  // content and the input end far sooner.
  const std::vector<Case> cases = {
      {"name length 0xFFFFFFFF", Archive(Concat({Le32(1), Entry({.nameLength = 0xFFFFFFFF})}))},
      {"name length one past the record", Archive(Concat({Le32(1), Entry({.nameLength = 3})}))},
      {"extra length past the record",
       Archive(Concat({Le32(1), Entry({.extraLength = 0xFFFFFFF0, .extra = {1, 2}})}))},
      {"extra length leaving no room for the name length",
       Archive(Concat({Le32(1), Entry({.extraLength = 6, .extra = {1, 2}})}))},
      {"count larger than the record holds", Archive(Concat({Le32(2), Entry({})}))},
      {"count 0xFFFFFFFF", Archive(Concat({Le32(0xFFFFFFFF), Entry({})}))},
      {"record shorter than its count", Archive({1, 0})},
      {"count beyond what the source holds of the record",
       Archive(Concat({Le32(2), Entry({})}), {}, 200)},
      {"count beyond what the source holds, past the first block of the record",
       Archive(Concat({Le32(300), Repeated(Entry({}), 200)}), {}, 300 * 42)},
      {"entry cut inside its fixed fields",
       Archive(Concat({Le32(1), Bytes(20, 0)}), Bytes(100, 0))},
      {"first record is not a directory",
       Concat({HeaderBytes(), RecordHeaderBytes("filedata", 4), Le32(0)})},
      {"no record after the header", HeaderBytes()},
      {"bad container header", Concat({HeaderBytes(0x1B), RecordHeaderBytes("DirEntry", 4),
                                        Le32(0)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenedArchive archive(c.archive);
    // Every case must fail the same way and leave nothing entered: depth 0, no directory, and no
    // lookup result.
    EXPECT_EQ(archive.OpenResult(), EslGeneralError);
    EXPECT_EQ(archive->GetRecordDepth(), 0u);
    EXPECT_EQ(archive->GetCurrentDirectory(), nullptr);
    EXPECT_EQ(archive->FindEntry("a"), nullptr);
  }
}

TEST_F(ElaraArchiveHostileTest, OddButFittingDirectoriesOpen) {
  struct Case {
    const char* name;
    Bytes archive;
    std::uint32_t count;
    const char* firstName;
  };
  const std::vector<Case> cases = {
      {"empty directory", Archive(Le32(0)), 0, nullptr},
      {"name without its terminating zero",
       Archive(Concat({Le32(1), Entry({.nameLength = 3, .name = {'a', 'b', 'c'}})})), 1, "abc"},
      {"name ending at an inner zero",
       Archive(Concat({Le32(1), Entry({.nameLength = 4, .name = {'a', 'b', 0, 'c'}})})), 1, "ab"},
      {"empty name", Archive(Concat({Le32(1), Entry({.nameLength = 0, .name = {}})})), 1, ""},
      {"bytes after the last entry", Archive(Concat({Le32(1), Entry({}), Bytes(7, 0xAA)})), 1,
       "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenedArchive archive(c.archive);
    ASSERT_EQ(archive.OpenResult(), EslSuccess);
    ASSERT_EQ(archive->GetCurrentDirectory()->GetCount(), c.count);
    // A null firstName marks the empty directory, which has no entry 0 to look at.
    if (c.firstName) {
      EXPECT_STREQ(archive->GetCurrentDirectory()->GetEntry(0).name.c_str(), c.firstName);
    }
  }
}

// Counts the chunks that were decoded: none means the entry was refused before loading.
class CountingArchive : public ELARAArchive {
 public:
  // Returning success lets decoding continue; the count alone tells whether loading began.
  EslResult OnProgress(std::uint32_t, std::uint32_t) override {
    ++calls;
    return EslSuccess;
  }
  int calls = 0;
};

TEST_F(ElaraArchiveHostileTest, AbsurdEntriesAreRefusedBeforeLoading) {
  // A directory of one entry followed by its "filedata" record holding `stored`; an offset of 0
  // is replaced by the record's.
  auto oneEntry = [](Fields fields, const Bytes& stored) {
    const Bytes probe = Concat({Le32(1), Entry(fields)});
    // The first directory is built only to measure its size; the offset field has a fixed width,
    // so the rebuilt directory is the same length.
    if (fields.offset == 0) fields.offset = 16 + probe.size();
    return Archive(Concat({Le32(1), Entry(fields)}),
                   Concat({RecordHeaderBytes("filedata", stored.size()), stored}));
  };
  const auto elaraCode = static_cast<std::uint32_t>(ArchiveEncoding::ElaraCode);
  const auto bshfCrypt = static_cast<std::uint32_t>(ArchiveEncoding::BshfCrypt);

  // A valid coded entry whose stream is short beside its plain length.
  const Bytes plain(20000, 'x');
  const Bytes coded = BuildArchive({{"a", plain, ArchiveEncoding::ElaraCode}});
  // streamBytes is the coded archive's length after the first record's position plus 16, less 4;
  // largest is the plain length that kCodedExpansionLimit and kCodedExpansionSlack allow for it.
  const std::uint64_t streamBytes = coded.size() - (FirstRecordAt(coded) + 16) - 4;
  const std::uint64_t largest = streamBytes * kCodedExpansionLimit + kCodedExpansionSlack;
  ASSERT_LT(largest, 256u << 20) << "the refusal must be what stops it, not the heap's limit";
  Bytes beyondBound = coded;
  // One past the bound must be refused with no chunk decoded; exactly at the bound is accepted,
  // decodes one chunk and then fails because the stream is short.
  PutLe64(beyondBound, kFirstEntryAt + kBytesField, largest + 1);
  Bytes atBound = coded;
  PutLe64(atBound, kFirstEntryAt + kBytesField, largest);

  const Bytes shuffled = BuildArchive({{"a", MixedData(64), ArchiveEncoding::BshfCrypt}});
  Bytes beyondStream = shuffled;
  // Claims one byte more than the 64 plain bytes that were shuffled.
  PutLe64(beyondStream, kFirstEntryAt + kBytesField, 64 + 1);

  struct Case {
    const char* name;
    Bytes archive;
    int chunksDecoded;
  };
  const std::vector<Case> cases = {
      {"raw size beyond 4 GiB", oneEntry({.bytes = 1ull << 32}, Bytes(4, 0)), 0},
      {"coded size beyond 4 GiB",
       oneEntry({.bytes = (1ull << 32) + 1, .encoding = elaraCode}, Bytes(64, 0)), 0},
      {"raw size beyond its record", oneEntry({.bytes = 5}, Bytes(4, 0)), 0},
      {"coded record shorter than its check word",
       oneEntry({.bytes = 0, .encoding = elaraCode}, Bytes(3, 0)), 0},
      {"empty coded record", oneEntry({.bytes = 0, .encoding = bshfCrypt}, {}), 0},
      {"shuffled size beyond its stream", beyondStream, 0},
      {"coded size beyond the expansion bound", beyondBound, 0},
      {"coded size at the expansion bound is decoded (and fails)", atBound, 1},
      {"unknown encoding", oneEntry({.bytes = 4, .encoding = 0x80000000}, Bytes(8, 0)), 0},
      {"offset beyond the level", oneEntry({.bytes = 4, .offset = 5000}, Bytes(4, 0)), 0},
      {"offset beyond 2 GiB", oneEntry({.bytes = 4, .offset = 1ull << 31}, Bytes(4, 0)), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EMemoryFile view;
    ASSERT_EQ(view.OpenView(c.archive.data(), static_cast<std::uint32_t>(c.archive.size())),
              EslSuccess);
    CountingArchive archive;
    ASSERT_EQ(archive.Open(&view), EslSuccess);
    EXPECT_EQ(archive.OpenEntry("a", nullptr), EslGeneralError);
    // chunksDecoded 1 means OnProgress was called at least once; 0 means the entry was refused
    // before loading.
    EXPECT_EQ(archive.calls > 0 ? 1 : 0, c.chunksDecoded);
    EXPECT_EQ(archive.GetCurrentEntry(), nullptr);
    // After the failed OpenEntry the directory record must still be the one entered.
    EXPECT_EQ(archive.GetRecordDepth(), 1u) << "the entry's record was not left";
  }
}

TEST_F(ElaraArchiveHostileTest, CodedRecordShorterThanItsCheckWordDoesNotReadItsHeader) {
  // An empty entry's check word is zero, and so are the high bytes of a short record's length
  // field: taking the 4 bytes before the record's end as the check word would accept it.
  const Bytes fields = Entry({.encoding = static_cast<std::uint32_t>(ArchiveEncoding::ElaraCode),
                              .offset = 16 + 4 + 42});
  static_assert(kDirectoryEntryFixedBytes + 2 == 42);
  const Bytes archive =
      Archive(Concat({Le32(1), fields}), Concat({RecordHeaderBytes("filedata", 2), {0, 0}}));
  OpenedArchive opened(archive);
  ASSERT_EQ(opened.OpenResult(), EslSuccess);
  EXPECT_EQ(opened->OpenEntry("a", nullptr), EslGeneralError);
}

TEST_F(ElaraArchiveHostileTest, SubDirectoryNestingIsCapped) {
  // Each level's only entry is a directory whose record holds the next level; the innermost
  // level is empty.
  auto level = [](const Bytes& inner) {
    Fields fields;
    fields.attribute = kArchiveDirectoryAttribute;
    // Points each level's entry at the filedata record that directly follows its directory record.
    fields.offset = 16 + 4 + 42;
    const Bytes directory = Concat({Le32(1), Entry(fields)});
    return Concat({RecordHeaderBytes("DirEntry", directory.size()), directory,
                   RecordHeaderBytes("filedata", inner.size()), inner});
  };
  // The innermost level is an empty directory record.
  Bytes body = Concat({RecordHeaderBytes("DirEntry", 4), Le32(0)});
  // Wraps kMaxDirectoryDepth + 1 times: one level more than may be entered.
  for (std::uint32_t i = 0; i < kMaxDirectoryDepth + 1; ++i) body = level(body);
  OpenedArchive archive(Concat({HeaderBytes(), body}));
  ASSERT_EQ(archive.OpenResult(), EslSuccess);
  for (std::uint32_t i = 0; i < kMaxDirectoryDepth; ++i) {
    // The stored name is "a", yet entering by "A" is expected to succeed at every level.
    ASSERT_EQ(archive->EnterDirectory("A"), EslSuccess) << "level " << i;
  }
  // The entry one past the cap must be refused.
  EXPECT_EQ(archive->EnterDirectory("A"), EslGeneralError);
  archive->Close();
  // Close must leave every entered level, bringing the depth back to 0.
  EXPECT_EQ(archive->GetRecordDepth(), 0u);
}

}  // namespace
}  // namespace esl_test
