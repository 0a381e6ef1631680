// The archive fuzz targets' seed corpora (fuzz/corpus/archive_directory/ and
// fuzz/corpus/archive_entry/) are made by the archive writer; this keeps the committed files in
// step with it. Set ESL_UPDATE_CORPUS=1 to rewrite them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "library/files/elara_archive_writer.h"
#include "tests/files/elara_archive_test_support.h"
#include "tests/files/file_test_support.h"

namespace esl_test {
namespace {

// The password archive_directory_fuzz opens entries with.
constexpr char kDirectoryFuzzPassword[] = "fuzz";

// One committed corpus file: the folder under fuzz/corpus/, the file name, and the bytes the
// writer currently makes for it.
struct Seed {
  std::string folder;
  std::string name;
  Bytes bytes;
};

// archive_entry_fuzz's layout: encoding index, 24-bit declared length, password length, password,
// then the stored bytes of the entry's record, here taken from a writer-made archive.
Bytes EntrySeed(std::uint8_t encodingIndex, const Bytes& plain, const std::string& password) {
  // The seed's first byte indexes this table, so 0 to 3 pick Raw, ElaraCode, BshfCrypt and
  // ElaraCrypt in that order; MakeSeeds only passes those four indices.
  const ArchiveEncoding encodings[] = {ArchiveEncoding::Raw, ArchiveEncoding::ElaraCode,
                                       ArchiveEncoding::BshfCrypt, ArchiveEncoding::ElaraCrypt};
  ArchiveWriterOptions options;
  // The options hold a pointer into `password`, which outlives BuildArchive because both live in
  // this call.
  options.password = password.c_str();
  // A single entry named "e", so the archive's only record is the first root entry's and it runs
  // to the end of the archive.
  const Bytes archive = BuildArchive({{"e", plain, encodings[encodingIndex]}}, options);
  // FirstRecordAt gives where the record header starts; skipping its 16 bytes lands on the stored
  // stream, and copying from there to the archive's end keeps the stream with its trailing check
  // word.
  const std::size_t recordData = FirstRecordAt(archive) + 16;
  const auto size = static_cast<std::uint32_t>(plain.size());
  // Little-endian 24-bit length, then the password length in one byte: 700 = 0x0002BC becomes BC
  // 02 00, and the longest password used here is 32 bytes.
  Bytes seed{encodingIndex, static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
             static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(password.size())};
  seed.insert(seed.end(), password.begin(), password.end());
  seed.insert(seed.end(), archive.begin() + static_cast<std::ptrdiff_t>(recordData),
              archive.end());
  return seed;
}

// A three-level tree: the root holds "dir" and "top.txt", "dir" holds "sub" and "inner.bin", and
// "sub" holds "deepest.bin", a BshfCrypt entry with a 3-byte extra.
Bytes NestedArchive() {
  ArchiveEntryInfo root[2];
  root[0].name = "dir";
  root[0].attribute = kArchiveDirectoryAttribute;
  root[1].name = "top.txt";
  root[1].bytes = 5;
  ArchiveEntryInfo inner[2];
  inner[0].name = "sub";
  inner[0].attribute = kArchiveDirectoryAttribute;
  inner[1].name = "inner.bin";
  inner[1].bytes = 40;
  inner[1].encoding = ArchiveEncoding::ElaraCode;
  ArchiveEntryInfo deepest[1];
  deepest[0].name = "deepest.bin";
  deepest[0].bytes = 33;
  deepest[0].encoding = ArchiveEncoding::BshfCrypt;
  const std::uint8_t extra[3] = {1, 2, 3};
  // `extra` is a local array, so the writer must be finished before this function returns, which
  // it is.
  deepest[0].extra = extra;
  deepest[0].extra_length = 3;

  ArchiveWriterOptions options;
  options.password = kDirectoryFuzzPassword;
  EMemoryFile file;
  (void)file.Create(0);
  ELARAArchiveWriter writer(file, options);
  // The calls walk the tree depth first in table order: each directory entry opens a
  // BeginDirectory/EndDirectory pair for its children, and each file entry takes one WriteEntry of
  // exactly its declared size (33, then 40, then 5).
  EXPECT_EQ(writer.Begin(root, 2), EslSuccess);
  EXPECT_EQ(writer.BeginDirectory(inner, 2), EslSuccess);
  EXPECT_EQ(writer.BeginDirectory(deepest, 1), EslSuccess);
  EXPECT_EQ(writer.WriteEntry(MixedData(33).data(), 33), EslSuccess);
  EXPECT_EQ(writer.EndDirectory(), EslSuccess);
  EXPECT_EQ(writer.WriteEntry(MixedData(40, 2).data(), 40), EslSuccess);
  EXPECT_EQ(writer.EndDirectory(), EslSuccess);
  EXPECT_EQ(writer.WriteEntry("top!!", 5), EslSuccess);
  EXPECT_EQ(writer.Finish(), EslSuccess);
  return Content(file);
}

// Each element becomes one committed file, so a seed added here also needs its file written with
// ESL_UPDATE_CORPUS=1.
std::vector<Seed> MakeSeeds() {
  const std::string directory = "archive_directory";
  const std::string entry = "archive_entry";
  ArchiveWriterOptions fuzzPassword;
  fuzzPassword.password = kDirectoryFuzzPassword;
  // `cgp` copies the fuzz password and adds kCgpPrefixBytes, so prefixed.cgp only opens once a
  // reader skips those prefix bytes.
  ArchiveWriterOptions cgp = fuzzPassword;
  cgp.prefixBytes = kCgpPrefixBytes;
  // Directory seeds are whole archives; entry seeds use EntrySeed's layout and cover every
  // encoding index, a zero-length ElaraCode entry, and BshfCrypt with both a password and an empty
  // one.
  return {
      {directory, "empty.ela", BuildArchive({})},
      {directory, "every_encoding.ela",
       BuildArchive({{"raw.txt", MixedData(50, 1), ArchiveEncoding::Raw},
                     {"code.bin", MixedData(300, 2), ArchiveEncoding::ElaraCode},
                     {"SHUF.bin", MixedData(70, 3), ArchiveEncoding::BshfCrypt},
                     {"crypt.bmp", MixedData(200, 4), ArchiveEncoding::ElaraCrypt},
                     {"empty", {}, ArchiveEncoding::ElaraCode}},
                    fuzzPassword)},
      {directory, "nested.ela", NestedArchive()},
      {directory, "prefixed.cgp",
       BuildArchive({{"start_n.bmp", MixedData(120, 5), ArchiveEncoding::ElaraCrypt}}, cgp)},
      {entry, "raw", EntrySeed(0, MixedData(40, 6), "")},
      {entry, "elara_code", EntrySeed(1, MixedData(700, 7), "")},
      {entry, "elara_code_empty", EntrySeed(1, {}, "")},
      {entry, "bshf_crypt", EntrySeed(2, MixedData(100, 8), "key")},
      {entry, "bshf_crypt_default_password", EntrySeed(2, MixedData(64, 9), "")},
      {entry, "elara_crypt", EntrySeed(3, MixedData(500, 10), "a password of 32 bytes or more!!")},
  };
}

// Each seed is compared with ESL_SOURCE_DIR/fuzz/corpus/<folder>/<name>, for example
// fuzz/corpus/archive_entry/raw.
TEST(ElaraArchiveSeedCorpus, CommittedSeedsMatchTheWriter) {
  for (const Seed& seed : MakeSeeds()) {
    CheckCommittedSeed(std::string(ESL_SOURCE_DIR) + "/fuzz/corpus/" + seed.folder + "/" + seed.name,
                       seed.bytes);
  }
}

}  // namespace
}  // namespace esl_test
