// Archive reading over archives made by the writer: every encoding round trip, lookup, entry
// switching, sub-directories, check words, progress and the container's prefix bytes.
#include "library/files/elara_archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "library/core/heap.h"
#include "library/files/elara_archive_writer.h"
#include "tests/files/elara_archive_test_support.h"
#include "tests/files/file_test_support.h"

namespace esl_test {
namespace {

class ElaraArchiveTest : public HeapCheckedTest {};

// Used for round trips and for choosing an encoding per entry by index modulo 4.
constexpr ArchiveEncoding kAllEncodings[] = {ArchiveEncoding::Raw, ArchiveEncoding::ElaraCode,
                                             ArchiveEncoding::BshfCrypt,
                                             ArchiveEncoding::ElaraCrypt};
// Raw is left out because these tests damage or cut a coded stream and its check word.
constexpr ArchiveEncoding kCodedEncodings[] = {
    ArchiveEncoding::ElaraCode, ArchiveEncoding::BshfCrypt, ArchiveEncoding::ElaraCrypt};

// Feeds SCOPED_TRACE with the name GetEncodingName gives the enum's numeric value.
std::string Describe(ArchiveEncoding encoding) {
  return GetEncodingName(static_cast<std::uint32_t>(encoding));
}

TEST_F(ElaraArchiveTest, EveryEncodingRoundTripsEverySize) {
  struct Size {
    const char* name;
    std::size_t bytes;
  };
  // Sizes around the shuffle's 32-byte blocks, the 4-byte words, the 16 KiB loading chunks and
  // the decoder's 64 KiB input blocks.
  const Size sizes[] = {{"empty", 0},
                        {"one byte", 1},
                        {"mid word", 6},
                        {"block minus one", 31},
                        {"block plus one", 33},
                        {"chunk plus one", 16385},
                        {"past an input block", 70001}};
  for (const ArchiveEncoding encoding : kAllEncodings) {
    for (const Size& size : sizes) {
      SCOPED_TRACE(Describe(encoding) + ", " + size.name);
      // Seeding with the size gives each size its own data; the same password goes to every
      // encoding, including those that do not need it.
      const Bytes plain = MixedData(size.bytes, static_cast<std::uint32_t>(size.bytes));
      ArchiveWriterOptions options;
      options.password = "pass word";
      OpenedArchive archive(BuildArchive({{"entry.bin", plain, encoding}}, options));
      ASSERT_EQ(archive.OpenResult(), EslSuccess);
      ASSERT_EQ(archive->OpenEntry("entry.bin", "pass word"), EslSuccess);
      EXPECT_EQ(archive->GetLength(), plain.size());
      EXPECT_EQ(ReadEntry(*archive), plain);
      EXPECT_EQ(archive->CloseEntry(), EslSuccess);
    }
  }
}

TEST_F(ElaraArchiveTest, SeveralEntriesOfMixedEncodingsOpenInAnyOrder) {
  std::vector<TestEntry> entries;
  for (std::size_t i = 0; i < 8; ++i) {
    // Sizes grow from 1000 to 7839 bytes in steps of 977, and i % 4 gives each encoding two
    // entries.
    entries.push_back({"file" + std::to_string(i) + ".dat", MixedData(1000 + 977 * i, 7 + i),
                       kAllEncodings[i % 4]});
  }
  OpenedArchive archive(BuildArchive(entries));
  ASSERT_EQ(archive.OpenResult(), EslSuccess);
  ASSERT_EQ(archive->GetCurrentDirectory()->GetCount(), entries.size());
  // The order jumps backwards and opens entry 2 twice in a row, so reopening the same entry and
  // moving between records both have to restore the right bytes.
  for (std::size_t i : {5, 0, 7, 2, 2, 3, 1, 6, 4}) {
    SCOPED_TRACE(entries[i].name);
    ASSERT_EQ(archive->OpenEntry(entries[i].name.c_str(), nullptr), EslSuccess);
    EXPECT_EQ(ReadEntry(*archive), entries[i].data);
  }
}

TEST_F(ElaraArchiveTest, OpeningASecondEntryClosesTheFirst) {
  const Bytes first = MixedData(500, 1);
  const Bytes second = MixedData(900, 2);
  OpenedArchive archive(BuildArchive(
      {{"a", first, ArchiveEncoding::Raw}, {"b", second, ArchiveEncoding::ElaraCode}}));
  ASSERT_EQ(archive->OpenEntry("a", nullptr), EslSuccess);
  // The depth with one entry open; switching to "b" must leave "a"'s record first, or the depth
  // would grow by one.
  const std::uint32_t depthWithEntry = archive->GetRecordDepth();
  ASSERT_EQ(archive->OpenEntry("b", nullptr), EslSuccess);
  EXPECT_EQ(archive->GetCurrentEntry(), archive->FindEntry("b"));
  EXPECT_EQ(archive->GetRecordDepth(), depthWithEntry) << "the first entry's record was not left";
  EXPECT_EQ(ReadEntry(*archive), second);
  ASSERT_EQ(archive->OpenEntry("a", nullptr), EslSuccess);
  EXPECT_EQ(ReadEntry(*archive), first);
  EXPECT_EQ(archive->CloseEntry(), EslSuccess);
  // CloseEntry leaves the entry's record, dropping the depth by one; a second CloseEntry with
  // nothing open still succeeds.
  EXPECT_EQ(archive->GetRecordDepth(), depthWithEntry - 1);
  EXPECT_EQ(archive->CloseEntry(), EslSuccess) << "closing twice is harmless";
}

TEST_F(ElaraArchiveTest, LookupFoldsOnlyAsciiLowerCase) {
  // "\x82\xa0" is a Shift-JIS character; its bytes must match exactly.
  OpenedArchive archive(BuildArchive({{"cg01.bmp", {1}}, {"\x82\xa0x.bmp", {2}}}));
  struct Case {
    const char* name;
    const char* lookup;
    bool found;
  };
  // ASCII letters fold in either direction, while every byte of the name must match and lengths
  // must be equal: a one-byte-short or one-byte-long lookup fails.
  const Case cases[] = {{"upper case finds lower case", "CG01.BMP", true},
                        {"mixed case", "Cg01.bMp", true},
                        {"prefix is not a match", "CG01.BM", false},
                        {"longer name is not a match", "CG01.BMPX", false},
                        {"folding is ASCII only", "\x82\xa0X.BMP", true},
                        {"other bytes are exact", "\x82\x80x.bmp", false},
                        {"empty name", "", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(archive->FindEntry(c.lookup) != nullptr, c.found);
  }
  // A null name finds nothing rather than matching.
  EXPECT_EQ(archive->FindEntry(nullptr), nullptr);
}

TEST_F(ElaraArchiveTest, FailuresLeaveNoEntryOpen) {
  OpenedArchive archive(BuildArchive({{"a", MixedData(100), ArchiveEncoding::ElaraCrypt}}));
  struct Case {
    const char* name;
    const char* entry;
    std::uint32_t streaming;
    EslResult expected;
  };
  const Case cases[] = {{"missing entry", "b", 0, EslGeneralError},
                        {"streaming is not offered", "a", 1, EslNotSupported}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case first opens "a", so a failing OpenEntry has an open entry to close; afterwards no
    // entry is current and the depth is 1, the same as with no entry open.
    ASSERT_EQ(archive->OpenEntry("a", nullptr), EslSuccess);
    EXPECT_EQ(archive->OpenEntry(c.entry, nullptr, c.streaming), c.expected);
    EXPECT_EQ(archive->GetCurrentEntry(), nullptr);
    EXPECT_EQ(archive->GetRecordDepth(), 1u);
  }
}

TEST_F(ElaraArchiveTest, WrongPasswordFailsTheCheckWord) {
  for (const ArchiveEncoding encoding : {ArchiveEncoding::BshfCrypt, ArchiveEncoding::ElaraCrypt}) {
    SCOPED_TRACE(Describe(encoding));
    ArchiveWriterOptions options;
    options.password = "right";
    OpenedArchive archive(BuildArchive({{"a", MixedData(3000), encoding}}, options));
    EXPECT_EQ(archive->OpenEntry("a", "wrong"), EslGeneralError);
    // A missing password fails the check word in the same way a wrong one does.
    EXPECT_EQ(archive->OpenEntry("a", nullptr), EslGeneralError);
    EXPECT_EQ(archive->OpenEntry("a", "right"), EslSuccess);
  }
}

TEST_F(ElaraArchiveTest, KeptDecodersStartEveryEntryAfreshWithItsOwnPassword) {
  // The archive object keeps its decoding contexts across entries, Close and Open: a failed
  // entry, another password or released contexts must not show in the next entry.
  ArchiveWriterOptions first;
  first.password = "first";
  ArchiveWriterOptions second;
  second.password = "second";
  const Bytes x = MixedData(7000, 4);
  const Bytes y = MixedData(3000, 5);
  const Bytes z = MixedData(4000, 6);
  const Bytes w = MixedData(6000, 7);
  Bytes one = BuildArchive({{"cut", MixedData(5000, 3), ArchiveEncoding::ElaraCrypt},
                            {"x", x, ArchiveEncoding::ElaraCrypt},
                            {"y", y, ArchiveEncoding::BshfCrypt},
                            {"z", z, ArchiveEncoding::ElaraCode}},
                           first);
  // The first entry's length field now claims 1,005,000 bytes, so "cut" decodes to the end of its
  // stream and fails partway, leaving the kept ElaraCrypt context mid-stream for the next entry.
  PutLe64(one, kFirstEntryAt + kBytesField, 5000 + 1000000);  // fails in mid-stream
  const Bytes two = BuildArchive({{"w", w, ArchiveEncoding::ElaraCrypt}}, second);
  EMemoryFile oneView;
  EMemoryFile twoView;
  ASSERT_EQ(oneView.OpenView(one.data(), static_cast<std::uint32_t>(one.size())), EslSuccess);
  ASSERT_EQ(twoView.OpenView(two.data(), static_cast<std::uint32_t>(two.size())), EslSuccess);
  ELARAArchive archive;
  struct Step {
    EMemoryFile* source;  // reopen on this first; null: stay
    bool release;
    const char* name;
    const char* password;
    const Bytes* expected;  // null: must fail
  };
  // The steps cover: a failure followed by each encoding; a repeat of x; reopening on another
  // archive with a new password; the old password then failing; released decoders; and a return to
  // the first archive.
  const Step steps[] = {
      {&oneView, false, "cut", "first", nullptr}, {nullptr, false, "x", "first", &x},
      {nullptr, false, "y", "first", &y},         {nullptr, false, "z", "first", &z},
      {nullptr, false, "x", "first", &x},         {&twoView, false, "w", "second", &w},
      {nullptr, false, "w", "first", nullptr},    {nullptr, true, "w", "second", &w},
      {&oneView, false, "x", "first", &x}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.name) + " with " + step.password);
    if (step.source) {
      // Open starts at the view's current position (see the prefix test), and earlier reads have
      // moved it, so each reopen rewinds first.
      ASSERT_EQ(step.source->Seek(0, SeekOrigin::Begin), 0u);
      ASSERT_EQ(archive.Open(step.source), EslSuccess);
    }
    if (step.release) archive.ReleaseDecoders();
    if (!step.expected) {
      // A step without expected bytes must fail the check word; nothing is read from it.
      EXPECT_EQ(archive.OpenEntry(step.name, step.password), EslGeneralError);
      continue;
    }
    ASSERT_EQ(archive.OpenEntry(step.name, step.password), EslSuccess);
    EXPECT_EQ(ReadEntry(archive), *step.expected);
  }
}

TEST_F(ElaraArchiveTest, AlteredCheckWordFails) {
  for (const ArchiveEncoding encoding : kCodedEncodings) {
    for (std::size_t checkByte = 0; checkByte < 4; ++checkByte) {
      SCOPED_TRACE(Describe(encoding) + " check byte " + std::to_string(checkByte));
      Bytes bytes = BuildArchive({{"a", MixedData(777), encoding}});
      // The only entry's record ends the archive, and its check word ends the record.
      bytes[bytes.size() - 4 + checkByte] ^= 0x01;
      OpenedArchive archive(bytes);
      EXPECT_EQ(archive->OpenEntry("a", nullptr), EslGeneralError);
    }
  }
}

TEST_F(ElaraArchiveTest, CodedStreamEndingEarlyFails) {
  for (const ArchiveEncoding encoding : kCodedEncodings) {
    SCOPED_TRACE(Describe(encoding));
    const Bytes whole = BuildArchive({{"a", MixedData(5000), encoding}});
    struct Damage {
      const char* name;
      Bytes bytes;
    };
    // Keeps the record header plus the first 40 bytes of the stream, so the source ends well
    // inside the coded data.
    Bytes truncated(whole.begin(),
                    whole.begin() + static_cast<std::ptrdiff_t>(FirstRecordAt(whole) + 16 + 40));
    // The directory claims far more plain bytes than the stream and the bytes after it can
    // yield. (A few more bytes may well decode from the check word and pass it: a copy of an
    // even number of equal words leaves the check word unchanged.)
    Bytes longer = whole;
    // Declares 1,005,000 plain bytes, about 200 times what the stream can yield.
    PutLe64(longer, kFirstEntryAt + kBytesField, 5000 + 1000000);
    for (const Damage& damage : {Damage{"source cut inside the stream", truncated},
                                 Damage{"declared length beyond the stream", longer}}) {
      SCOPED_TRACE(damage.name);
      OpenedArchive archive(damage.bytes);
      ASSERT_EQ(archive.OpenResult(), EslSuccess);
      EXPECT_EQ(archive->OpenEntry("a", nullptr), EslGeneralError);
      // A failed decode must also leave no current entry.
      EXPECT_EQ(archive->GetCurrentEntry(), nullptr);
    }
  }
}

TEST_F(ElaraArchiveTest, RawEntryLengthIsDeclaredAndReadsStopAtTheRecordEnd) {
  const Bytes first = Pattern(40);
  OpenedArchive archive(BuildArchive({{"a", first}, {"b", Pattern(64, 9)}}));
  ASSERT_EQ(archive->OpenEntry("a", nullptr), EslSuccess);
  EXPECT_EQ(archive->GetLength(), 40u);
  Bytes buffer(200, 0xEE);
  // The buffer holds 200 bytes of 0xEE, but only 40 may be read, so a read that ran on into "b"'s
  // record would show up in the returned count.
  EXPECT_EQ(archive->Read(buffer.data(), 200), 40u) << "a read ran into the next record";
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 40), first);
  EXPECT_EQ(archive->Seek(10, SeekOrigin::Begin), 10u);
  // Seeking -5 from position 10 gives 5; seeking to 100 from the start is limited to the length,
  // 40.
  EXPECT_EQ(archive->Seek(-5, SeekOrigin::Current), 5u);
  EXPECT_EQ(archive->GetPosition(), 5u);
  EXPECT_EQ(archive->Seek(100, SeekOrigin::Begin), 40u);

  // A declared length below the record's: the length is what the directory says.
  Bytes shorter = BuildArchive({{"a", first}});
  // The record still stores 40 bytes, but GetLength reports the 25 written into the directory
  // field.
  PutLe64(shorter, kFirstEntryAt + kBytesField, 25);
  OpenedArchive declared(shorter);
  ASSERT_EQ(declared->OpenEntry("a", nullptr), EslSuccess);
  EXPECT_EQ(declared->GetLength(), 25u);
}

TEST_F(ElaraArchiveTest, DuplicateOfAnOpenEntryReadsTheSameBytes) {
  for (const ArchiveEncoding encoding : {ArchiveEncoding::Raw, ArchiveEncoding::ElaraCode}) {
    SCOPED_TRACE(Describe(encoding));
    const Bytes plain = MixedData(3000);
    OpenedArchive archive(BuildArchive({{"a", plain, encoding}, {"b", {7, 7}}}));
    ASSERT_EQ(archive->OpenEntry("a", nullptr), EslSuccess);
    // Duplicate returns a new object, owned here by unique_ptr, over the same entry; it is rewound
    // before reading.
    std::unique_ptr<ESLFileObject> copy(archive->Duplicate());
    ASSERT_NE(copy, nullptr);
    (void)copy->Seek(0, SeekOrigin::Begin);
    // The buffer is larger than the 3000-byte entry, so a copy that read too far, into "b", would
    // not equal `plain`.
    Bytes read(4000);
    read.resize(copy->Read(read.data(), 4000));
    EXPECT_EQ(read, plain);
  }
}

// Stops loading after `stopAfter` calls, recording every call.
class ProgressArchive : public ELARAArchive {
 public:
  // Returns `answer` on the call that brings the count to stopAfter and on every call after; the
  // default, the largest size_t, is never reached.
  EslResult OnProgress(std::uint32_t bytesDone, std::uint32_t bytesTotal) override {
    calls.push_back({bytesDone, bytesTotal});
    return calls.size() >= stopAfter ? answer : EslSuccess;
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
  std::size_t stopAfter = ~std::size_t{0};
  EslResult answer = EslSuccess;
};

TEST_F(ElaraArchiveTest, ProgressIsReportedPerChunkAndItsAbortCodeReturned) {
  const Bytes plain = MixedData(40000);
  Bytes bytes = BuildArchive({{"a", plain, ArchiveEncoding::ElaraCode}});
  EMemoryFile view;
  ASSERT_EQ(view.OpenView(bytes.data(), static_cast<std::uint32_t>(bytes.size())), EslSuccess);
  ProgressArchive archive;
  ASSERT_EQ(archive.Open(&view), EslSuccess);

  ASSERT_EQ(archive.OpenEntry("a", nullptr), EslSuccess);
  using Call = std::pair<std::uint32_t, std::uint32_t>;
  // 40000 bytes load in 16384-byte chunks: 16384, 32768, then the last 7232 bytes bring it to
  // 40000, each reported with the total.
  EXPECT_EQ(archive.calls, (std::vector<Call>{{16384, 40000}, {32768, 40000}, {40000, 40000}}));

  archive.calls.clear();
  // The second report returns EslAborted, which OpenEntry returns unchanged after exactly two
  // calls, with no entry left open.
  archive.stopAfter = 2;
  archive.answer = EslAborted;
  EXPECT_EQ(archive.OpenEntry("a", nullptr), EslAborted);
  EXPECT_EQ(archive.calls.size(), 2u);
  EXPECT_EQ(archive.GetCurrentEntry(), nullptr);
  // `calls` is not cleared here, so the first report already makes the count 3, which is at least
  // 2; any non-success code is passed back as is.
  archive.answer = EslResult::FromCode(0x1234);
  EXPECT_EQ(archive.OpenEntry("a", nullptr), EslResult::FromCode(0x1234));
  archive.Close();
}

TEST_F(ElaraArchiveTest, SubDirectoriesAreListedEnteredAndLeft) {
  const Bytes inner = MixedData(300, 3);
  const Bytes deepest = MixedData(200, 4);
  const Bytes top = MixedData(100, 5);
  ArchiveEntryInfo root[2];
  root[0].name = "dir";
  root[0].attribute = kArchiveDirectoryAttribute;
  root[1].name = "top";
  root[1].bytes = top.size();
  ArchiveEntryInfo level1[2];
  level1[0].name = "inner";
  level1[0].bytes = inner.size();
  level1[0].encoding = ArchiveEncoding::ElaraCrypt;
  level1[1].name = "sub";
  level1[1].attribute = kArchiveDirectoryAttribute;
  ArchiveEntryInfo level2[1];
  level2[0].name = "deepest";
  level2[0].bytes = deepest.size();
  level2[0].encoding = ArchiveEncoding::ElaraCode;

  EMemoryFile file;
  ASSERT_EQ(file.Create(0), EslSuccess);
  ELARAArchiveWriter writer(file);
  ASSERT_EQ(writer.Begin(root, 2), EslSuccess);
  ASSERT_EQ(writer.BeginDirectory(level1, 2), EslSuccess);
  ASSERT_EQ(writer.WriteEntry(inner.data(), inner.size()), EslSuccess);
  ASSERT_EQ(writer.BeginDirectory(level2, 1), EslSuccess);
  ASSERT_EQ(writer.WriteEntry(deepest.data(), deepest.size()), EslSuccess);
  ASSERT_EQ(writer.EndDirectory(), EslSuccess);
  ASSERT_EQ(writer.EndDirectory(), EslSuccess);
  ASSERT_EQ(writer.WriteEntry(top.data(), top.size()), EslSuccess);
  ASSERT_EQ(writer.Finish(), EslSuccess);

  OpenedArchive archive(Content(file));
  ASSERT_EQ(archive.OpenResult(), EslSuccess);
  // The three errors: opening a directory as a file, leaving the root, and entering a file.
  EXPECT_EQ(archive->OpenEntry("dir", nullptr), EslGeneralError) << "a directory is not a file";
  EXPECT_EQ(archive->LeaveDirectory(), EslGeneralError) << "the root has no level above";
  EXPECT_EQ(archive->EnterDirectory("top"), EslGeneralError) << "a file is not a directory";
  // Lookup folds case for directory names as well.
  ASSERT_EQ(archive->EnterDirectory("DIR"), EslSuccess);
  ASSERT_EQ(archive->GetCurrentDirectory()->GetCount(), 2u);
  ASSERT_EQ(archive->OpenEntry("inner", nullptr), EslSuccess);
  EXPECT_EQ(ReadEntry(*archive), inner);
  ASSERT_EQ(archive->EnterDirectory("sub"), EslSuccess);
  // Entering a directory closes the entry that was open.
  EXPECT_EQ(archive->GetCurrentEntry(), nullptr) << "entering a directory closes the entry";
  ASSERT_EQ(archive->OpenEntry("deepest", nullptr), EslSuccess);
  EXPECT_EQ(ReadEntry(*archive), deepest);
  // One LeaveDirectory for each EnterDirectory brings the archive back to the root, where "top" is
  // found again.
  ASSERT_EQ(archive->LeaveDirectory(), EslSuccess);
  ASSERT_EQ(archive->LeaveDirectory(), EslSuccess);
  ASSERT_EQ(archive->OpenEntry("top", nullptr), EslSuccess);
  EXPECT_EQ(ReadEntry(*archive), top);
  // Closing from inside a sub-directory leaves every record.
  ASSERT_EQ(archive->EnterDirectory("dir"), EslSuccess);
  ASSERT_EQ(archive->OpenEntry("inner", nullptr), EslSuccess);
  // Close is called from one level down with an entry open; afterwards no records remain and there
  // is no current directory.
  archive->Close();
  EXPECT_EQ(archive->GetRecordDepth(), 0u);
  EXPECT_EQ(archive->GetCurrentDirectory(), nullptr);
}

TEST_F(ElaraArchiveTest, FileTimeAndExtraAreCarried) {
  const std::uint8_t extra[5] = {9, 8, 7, 6, 5};
  ArchiveEntryInfo info;
  info.name = "a";
  info.bytes = 3;
  // Eight distinct time bytes, 0xA0 to 0xA7, so a swapped or dropped byte would fail the memcmp.
  for (int i = 0; i < 8; ++i) info.file_time[i] = static_cast<std::uint8_t>(0xA0 + i);
  info.extra = extra;
  info.extra_length = sizeof(extra);
  EMemoryFile file;
  ASSERT_EQ(file.Create(0), EslSuccess);
  ELARAArchiveWriter writer(file);
  ASSERT_EQ(writer.Begin(&info, 1), EslSuccess);
  ASSERT_EQ(writer.WriteEntry("xyz", 3), EslSuccess);
  ASSERT_EQ(writer.Finish(), EslSuccess);

  OpenedArchive archive(Content(file));
  const ArchiveEntry* entry = archive->FindEntry("a");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(std::memcmp(entry->file_time, info.file_time, 8), 0);
  ASSERT_EQ(entry->extra_length, 5u);
  EXPECT_EQ(std::memcmp(entry->extra.Data(), extra, 5), 0);
  // "a" gives a name_length of 2, one more than its character count.
  EXPECT_EQ(entry->name_length, 2u);
}

// A directory of many kilobytes, read in blocks: fields and names cross block boundaries, and
// extras longer than a block are read past it.
TEST_F(ElaraArchiveTest, LargeDirectoriesKeepEveryEntry) {
  constexpr std::uint32_t kEntries = 300;
  std::vector<std::string> names;
  std::vector<Bytes> extras;
  std::vector<ArchiveEntryInfo> infos(kEntries);
  for (std::uint32_t i = 0; i < kEntries; ++i) {
    // Names grow to as many as 36 extra characters and end in the index, so they differ in length
    // and cross block boundaries.
    names.push_back("entry_" + std::string(i % 37, 'x') + std::to_string(i));
    // Entries 7, 57, …, 257 carry extras of 5000 + i bytes, longer than a block; all other entries
    // carry 0 to 4 bytes.
    extras.push_back(Bytes(i % 50 == 7 ? 5000 + i : i % 5, static_cast<std::uint8_t>(i)));
  }
  for (std::uint32_t i = 0; i < kEntries; ++i) {
    // The pointers are taken in a second loop, after `names` and `extras` have stopped growing, so
    // push_back can no longer move their data.
    infos[i].name = names[i].c_str();
    infos[i].bytes = i % 3;
    infos[i].extra = extras[i].data();
    infos[i].extra_length = static_cast<std::uint32_t>(extras[i].size());
  }
  EMemoryFile file;
  ASSERT_EQ(file.Create(0), EslSuccess);
  ELARAArchiveWriter writer(file);
  ASSERT_EQ(writer.Begin(infos.data(), kEntries), EslSuccess);
  for (std::uint32_t i = 0; i < kEntries; ++i) {
    // Entry i takes i % 3 bytes of "ab", matching its declared size of 0, 1 or 2.
    ASSERT_EQ(writer.WriteEntry("ab", i % 3), EslSuccess);
  }
  ASSERT_EQ(writer.Finish(), EslSuccess);

  OpenedArchive archive(Content(file));
  ASSERT_EQ(archive.OpenResult(), EslSuccess);
  const ArchiveDirectory* directory = archive->GetCurrentDirectory();
  ASSERT_EQ(directory->GetCount(), kEntries);
  for (std::uint32_t i = 0; i < kEntries; ++i) {
    SCOPED_TRACE(i);
    const ArchiveEntry& entry = directory->GetEntry(i);
    EXPECT_STREQ(entry.name.c_str(), names[i].c_str());
    EXPECT_EQ(entry.bytes, i % 3);
    ASSERT_EQ(entry.extra_length, extras[i].size());
    // A zero-length extra is not compared.
    EXPECT_TRUE(entry.extra_length == 0 ||
                std::memcmp(entry.extra.Data(), extras[i].data(), entry.extra_length) == 0);
  }
}

TEST_F(ElaraArchiveTest, ArchiveAfterPrefixBytesOpensFromItsStart) {
  ArchiveWriterOptions options;
  options.prefixBytes = kCgpPrefixBytes;
  options.password = "tovik";
  const Bytes plain = MixedData(2000);
  const Bytes bytes = BuildArchive({{"start_n.bmp", plain, ArchiveEncoding::ElaraCrypt}}, options);
  // The archive's first bytes are checked against the prefix values the writer put there.
  ASSERT_EQ(bytes[0], 0);
  ASSERT_EQ(bytes[1], 0);
  ASSERT_EQ(bytes[2], 'V');
  // Opening starts past kCgpPrefixBytes, as OpenedArchive seeks the view there before Open.
  OpenedArchive archive(bytes, kCgpPrefixBytes);
  ASSERT_EQ(archive.OpenResult(), EslSuccess);
  ASSERT_EQ(archive->OpenEntry("START_N.BMP", "tovik"), EslSuccess);
  EXPECT_EQ(ReadEntry(*archive), plain);
  // Without skipping the prefix, Open fails with EslGeneralError.
  OpenedArchive unskipped(bytes, 0);
  EXPECT_EQ(unskipped.OpenResult(), EslGeneralError);
}

TEST_F(ElaraArchiveTest, RunTimeClassNameAndNames) {
  ELARAArchive archive;
  EXPECT_STREQ(archive.GetRuntimeClassName(), "ELARAArchive");
  // The archive also reports "EMCFile" as a base kind.
  EXPECT_TRUE(archive.IsKindOf("EMCFile"));
  ArchiveEncoding encoding{};
  for (const ArchiveEncoding each : kAllEncodings) {
    // Each encoding's name parses back to that same encoding.
    ASSERT_TRUE(ParseEncodingName(GetEncodingName(static_cast<std::uint32_t>(each)), &encoding));
    EXPECT_EQ(encoding, each);
  }
  // "elara" is not the full name of any encoding, so parsing fails.
  EXPECT_FALSE(ParseEncodingName("elara", &encoding));
  // A value outside the enum has no name and gives null.
  EXPECT_EQ(GetEncodingName(0x80000000), nullptr);
}

}  // namespace
}  // namespace esl_test
