/*
 * Tests for EVIFile, which opens an EVI container. The "Header" record holds a file header,
 * information records, a sequence table and texts, and the "Stream" record holds a palette and
 * image frames. EviFile builds such files with EMCWriter, and OpenedEvi keeps the bytes alive
 * under a memory view while they are opened. The tests cover which versions and headers Open
 * accepts, what each EVIOpenDepth reads and where it stops, damaged lengths, reopening, and how
 * EVIDescriptionTags splits a description into tags and reads numbers, dates and points from them.
 */
#include "library/files/evi_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "library/files/evi_description_tags.h"
#include "library/files/evi_texts.h"
#include "tests/files/file_test_support.h"

namespace esl_test {
namespace {

struct Record {
  const char* tag;
  Bytes data;
};

// Lowest byte first, matching the layout the container uses for its numbers.
Bytes Le32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// 20 bytes with the version in the first four; the "short file header" row shows that 19 bytes are
// refused.
Bytes FileHeader(std::uint32_t version) {
  Bytes bytes = Le32(version);
  bytes.resize(20, 0);
  return bytes;
}

Bytes Ascii(const char* text) { return Bytes(text, text + std::strlen(text)); }

// An EVI file: "Header  " holding `header` records, then "Stream  " holding `stream` records.
Bytes EviFile(const std::vector<Record>& header, const std::vector<Record>& stream = {}) {
  EMemoryFile file;
  EXPECT_EQ(file.Create(0), EslSuccess);
  EMCWriter writer(file);
  EXPECT_EQ(writer.WriteHeader(0x03000100, "EVI test"), EslSuccess);
  // Opens one outer record, nests each given record in it in order, and closes it. The writer pads
  // the short tags with blanks to 8 characters.
  const auto put = [&](const char* tag, const std::vector<Record>& records) {
    EXPECT_EQ(writer.BeginRecord(tag), EslSuccess);
    for (const Record& record : records) {
      EXPECT_EQ(writer.BeginRecord(record.tag), EslSuccess);
      EXPECT_EQ(writer.Write(record.data.data(), static_cast<std::uint32_t>(record.data.size())),
                EslSuccess);
      EXPECT_EQ(writer.EndRecord(), EslSuccess);
    }
    EXPECT_EQ(writer.EndRecord(), EslSuccess);
  };
  put("Header", header);
  put("Stream", stream);
  EXPECT_EQ(writer.Finish(), EslSuccess);
  return Content(file);
}

// Members are declared bytes, view, file. The view therefore opens over bytes already in place,
// and the EVIFile is destroyed before the source it reads.
class OpenedEvi {
 public:
  explicit OpenedEvi(Bytes bytes) : bytes_(std::move(bytes)) {
    (void)source_.OpenView(bytes_.data(), static_cast<std::uint32_t>(bytes_.size()));
  }
  EslResult Open(EVIOpenDepth depth) { return evi_.Open(&source_, depth); }
  EVIFile& File() { return evi_; }

 private:
  Bytes bytes_;
  EMemoryFile source_;
  EVIFile evi_;
};

// Takes Length() code units, so the comparison also counts embedded zeros.
std::u16string Wide(const EWideString& text) { return std::u16string(text.c_str(), text.Length()); }

using EviFileTest = HeapCheckedTest;

TEST_F(EviFileTest, OpenChecksHeaderVersionAndInformation) {
  const Bytes soundInfo(40, 7);
  struct Row {
    const char* name;
    Bytes file;
    EslResult expected;
  } rows[] = {
      {"sound info", EviFile({{"FileHdr", FileHeader(0x00020100)}, {"SoundInf", soundInfo}}),
       EslSuccess},
      {"image info", EviFile({{"FileHdr", FileHeader(0)}, {"ImageInf", Bytes(68, 1)}}), EslSuccess},
      {"newer version", EviFile({{"FileHdr", FileHeader(0x00020101)}, {"SoundInf", soundInfo}}),
       EslResult::FromMessage(esl::texts::kEviFileVersionInvalid)},
      {"preview only", EviFile({{"FileHdr", FileHeader(0)}, {"PrevwInf", Bytes(68, 1)}}),
       EslResult::FromMessage(esl::texts::kEviInfoHeaderMissing)},
      {"short sound info", EviFile({{"FileHdr", FileHeader(0)}, {"SoundInf", Bytes(39, 1)}}),
       EslResult::FromMessage(esl::texts::kEviInfoHeaderMissing)},
      {"short file header", EviFile({{"FileHdr", Bytes(19, 0)}, {"SoundInf", soundInfo}}),
       EslResult::FromMessage(esl::texts::kEviFileHeaderUnreadable)},
      {"no file header", EviFile({{"SoundInf", soundInfo}}), EslGeneralError},
      {"not a container", Ascii("RIFF...."), EslGeneralError},
  };
  // The rows show the rules. A version above 0x00020100 is refused. An information record must be
  // sound (40 bytes) or image (68 bytes); preview alone is not enough. A missing file header, or
  // bytes that are not a container, fail with a plain error.
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    OpenedEvi evi(std::move(row.file));
    EXPECT_EQ(evi.Open(EVIOpenDepth::Information), row.expected);
  }
}

TEST_F(EviFileTest, ReadsEveryInformationRecordAndStopsAtTheRequestedDepth) {
  // 29 bytes hold three whole 8-byte entries; GetSequence reports 3 and ignores the 5-byte tail.
  Bytes sequence = Pattern(8 * 3 + 5);  // 3 whole entries and a stray tail
  const Bytes file =
      EviFile({{"FileHdr", FileHeader(0x00020100)},
               {"PrevwInf", Pattern(68)},
               {"SoundInf", Pattern(40, 1)},
               {"Sequence", sequence},
               {"unknown", Pattern(9)},
               {"cpyright", Concat({{0xFF, 0xFE}, {'(', 0, 'c', 0, 0x42, 0x30}})},
               {"descript", {'#', 't', 0x82, 0xA0}}},  // Shift-JIS hiragana a
              {{"Palette", Pattern(16)}, {"other", Pattern(4)}, {"ImageFrm", Ascii("frame")}});

  // Every depth reads the same Header records; the deeper ones go on into Stream.
  for (const auto depth :
       {EVIOpenDepth::Information, EVIOpenDepth::Stream, EVIOpenDepth::FirstFrame}) {
    OpenedEvi evi(file);
    ASSERT_EQ(evi.Open(depth), EslSuccess);
    EVIFile& f = evi.File();
    EXPECT_EQ(f.GetVersion(), 0x00020100u);
    EXPECT_EQ(f.found & 0xBF, 0xBBu);  // all but image information (and the palette)
    EXPECT_EQ(Bytes(f.sound_info, f.sound_info + 40), Pattern(40, 1));
    EXPECT_EQ(Bytes(f.preview_info, f.preview_info + 68), Pattern(68));
    std::uint32_t count = 0;
    const std::uint8_t* table = f.GetSequence(&count);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(Bytes(table, table + 24), Bytes(sequence.begin(), sequence.begin() + 24));
    EXPECT_EQ(Wide(f.rights_text), u"(c\u3042");
    EXPECT_EQ(Wide(f.description), u"#t\u3042");
    if (depth == EVIOpenDepth::Information) {
      // Information stops inside Header, one record deep.
      EXPECT_EQ(f.GetRecordDepth(), 1u);
    } else if (depth == EVIOpenDepth::Stream) {
      // Stream stops on the Stream record itself.
      EXPECT_EQ(std::memcmp(f.GetRecordTag(), "Stream  ", 8), 0);
    } else {
      // FirstFrame reads the palette, passes over "other" and stops inside ImageFrm.
      EXPECT_EQ(f.found & kEviFoundPalette, kEviFoundPalette);
      EXPECT_EQ(Bytes(f.palette, f.palette + 16), Pattern(16));
      // Only 16 bytes were stored, so the entry after them stays zero.
      EXPECT_EQ(f.palette[16], 0);
      // Zeroed so that the 5 bytes read form a terminated string.
      char frame[8] = {};
      // Asks for 8 bytes, but the frame record holds only 5.
      EXPECT_EQ(f.Read(frame, sizeof(frame)), 5u);
      EXPECT_STREQ(frame, "frame");
    }
  }
}

TEST_F(EviFileTest, MissingFrameAndOversizedRecordsFail) {
  {
    // There is a palette but no ImageFrm, so FirstFrame has no frame to stop on.
    OpenedEvi evi(EviFile({{"FileHdr", FileHeader(0)}, {"SoundInf", Bytes(40, 0)}},
                          {{"Palette", Pattern(4)}}));
    EXPECT_EQ(evi.Open(EVIOpenDepth::FirstFrame), EslGeneralError);
  }
  // A text or sequence record whose length runs past the file is refused, not allocated.
  for (const char* tag : {"descript", "cpyright", "Sequence"}) {
    SCOPED_TRACE(tag);
    // Each tag here has 8 characters, so memcpy replaces all the blanks and keeps the terminator
    // at index 8.
    char padded[9] = "        ";
    std::memcpy(padded, tag, 8);
    Bytes file = EviFile({{"FileHdr", FileHeader(0)}, {"SoundInf", Bytes(40, 0)}});
    // Claims 0x08000000 bytes (128 MiB), while only 16 follow it.
    const Bytes damaged = RecordHeaderBytes(padded, 0x08000000u);
    // Replace the Header record's length with "to the end" and append the damaged record.
    const Bytes tail = Concat({damaged, Pattern(16)});
    // Keeps the 64-byte container header; the Header record's own 16-byte header is rebuilt below.
    Bytes head(file.begin(), file.begin() + 64);
    // The last 16 bytes are the header of the empty Stream record. Dropping them makes the damaged
    // record the last thing inside Header.
    Bytes body(file.begin() + 64 + 16, file.end() - 16);  // Header content without Stream
    // A length of all ones makes Header run to the end of the source, so the appended damaged
    // record lies inside it.
    file = Concat({head, RecordHeaderBytes("Header  ", ~std::uint64_t{0}), body, tail});
    OpenedEvi evi(std::move(file));
    EXPECT_EQ(evi.Open(EVIOpenDepth::Information), EslGeneralError);
  }
}

TEST_F(EviFileTest, ReopenForgetsThePreviousFile) {
  const Bytes plain = EviFile({{"FileHdr", FileHeader(0)}, {"ImageInf", Bytes(68, 0)}});
  EMemoryFile source;  // outlives the file that reopens on it
  ASSERT_EQ(source.OpenView(plain.data(), static_cast<std::uint32_t>(plain.size())), EslSuccess);
  // This first file sets a sequence and a description, which the reopen has to clear.
  OpenedEvi first(EviFile({{"FileHdr", FileHeader(0)},
                           {"SoundInf", Bytes(40, 0)},
                           {"Sequence", Pattern(16)},
                           {"descript", Ascii("x")}}));
  ASSERT_EQ(first.Open(EVIOpenDepth::Information), EslSuccess);
  // Reopens the same EVIFile on a source that holds only a file header and image information.
  ASSERT_EQ(first.File().Open(&source, EVIOpenDepth::Information), EslSuccess);
  EXPECT_EQ(first.File().found, kEviFoundFileHeader | kEviFoundImageInfo);
  // Starts at 9 so the check proves GetSequence wrote zero.
  std::uint32_t count = 9;
  EXPECT_EQ(first.File().GetSequence(&count), nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(first.File().description.IsEmpty());
}

EWideString W(const char16_t* text) { return EWideString(text); }

TEST_F(EviFileTest, DescriptionSplitsIntoTags) {
  EVIDescriptionTags tags;
  // A doubled '#' at the start of a line stands for a literal '#' rather than a new tag, so the
  // title value is "x\r\n#y".
  ASSERT_TRUE(tags.Parse(W(u"#title\r\nx\r\n##y\r\n#composer\r\nz")));
  ASSERT_EQ(tags.GetCount(), 2u);
  EXPECT_EQ(Wide(*tags.Find(EVIDescriptionKey::Title)), u"x\r\n#y");
  EXPECT_EQ(Wide(*tags.Find("composer")), u"z");
  // Names are matched case-sensitively.
  EXPECT_EQ(tags.Find("Title"), nullptr);

  // Text that does not begin with '#' becomes one "comment" tag holding the whole text, later tag
  // lines included.
  ASSERT_TRUE(tags.Parse(W(u"plain text\r\n#title\r\n")));
  ASSERT_EQ(tags.GetCount(), 1u);
  EXPECT_EQ(Wide(tags.GetName(0)), u"comment");
  EXPECT_EQ(Wide(tags.GetValue(0)), u"plain text\r\n#title\r\n");

  // Blanks after '#', text after the name, empty values, trailing blanks.
  ASSERT_TRUE(tags.Parse(W(u"#  genre rest of line\r\n#words\r\n#track\r\n 7 \t\r\n\r\n")));
  ASSERT_EQ(tags.GetCount(), 3u);
  // Text after the name on the same line is dropped, so genre ends up empty.
  EXPECT_EQ(Wide(*tags.Find("genre")), u"");
  EXPECT_EQ(Wide(*tags.Find("words")), u"");
  // Trailing blanks, tabs and blank lines are cut; the leading blank is kept.
  EXPECT_EQ(Wide(*tags.Find("track")), u" 7");
}

TEST_F(EviFileTest, TypedReaders) {
  struct Row {
    const char16_t* text;
    std::int32_t track, rewind, dateResult, year, month, day, x, y;
  } rows[] = {
      {u"#track\r\n12\r\n#rewind-point\r\n441000\r\n#release-date\r\n2004/3/26\r\n"
       u"#hot-spot\r\n-5,17",
       12, 441000, 0, 2004, 3, 26, -5, 17},
      {u"#release-date\r\n2004/3\r\n#hot-spot\r\n9", 0, 0, 1, 2004, 3, 0, 9, 0},
      {u"#release-date\r\nspring\r\n#track\r\nB2", 0, 0, 1, 0, 0, 0, 0, 0},
      {u"no tags", 0, 0, 1, 0, 0, 0, 0, 0},
  };
  for (const Row& row : rows) {
    // Narrows the first 5 code units to char for the trace label; these texts are ASCII.
    SCOPED_TRACE(std::string(row.text, row.text + 5));
    EVIDescriptionTags tags;
    ASSERT_TRUE(tags.Parse(W(row.text)));
    EXPECT_EQ(tags.GetTrackNumber(), row.track);
    EXPECT_EQ(tags.GetRewindPoint(), row.rewind);
    // Seeded with -1 so that each expected 0 proves the reader wrote it.
    std::int32_t y = -1, m = -1, d = -1, hx = -1, hy = -1;
    // Returns 0 only for a full year/month/day. "2004/3" still gives year and month, with day 0
    // and result 1, and "spring" or a missing tag gives zeros.
    EXPECT_EQ(tags.GetReleaseDate(&y, &m, &d), row.dateResult);
    EXPECT_EQ(y, row.year);
    EXPECT_EQ(m, row.month);
    EXPECT_EQ(d, row.day);
    // A lone "9" sets x and leaves y at 0. Likewise, a track of "B2" or a missing tag reads as 0.
    tags.GetHotSpot(&hx, &hy);
    EXPECT_EQ(hx, row.x);
    EXPECT_EQ(hy, row.y);
  }
}

}  // namespace
}  // namespace esl_test

namespace esl_test {
namespace {

TEST_F(EviFileTest, CommittedFuzzSeeds) {
  const std::string folder = std::string(ESL_SOURCE_DIR) + "/fuzz/corpus/evi/";
  const std::vector<Record> header = {
      {"FileHdr", FileHeader(0x00020100)},
      {"SoundInf", Pattern(40)},
      {"Sequence", Pattern(16)},
      {"cpyright", Concat({{0xFF, 0xFE}, {'c', 0}})},
      {"descript", Ascii("#title\r\nx\r\n##y\r\n#hot-spot\r\n3,4\r\n#release-date\r\n1/2/3")}};
  // Both seeds come from EviFile, so they follow the writer. This one carries a sequence, texts, a
  // palette and a frame; the next carries only image information.
  CheckCommittedSeed(folder + "sound.evi",
                     EviFile(header, {{"Palette", Pattern(8)}, {"ImageFrm", Pattern(8)}}));
  CheckCommittedSeed(folder + "image_only.evi",
                     EviFile({{"FileHdr", FileHeader(0)}, {"ImageInf", Pattern(68)}}));
}

}  // namespace
}  // namespace esl_test
