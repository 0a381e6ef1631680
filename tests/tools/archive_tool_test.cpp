// End-to-end runs of the built `archive` program: round trips in every encoding, passwords,
// prefix bytes, hostile and damaged archives (made with the library's writer), exit statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "library/files/elara_archive_writer.h"
#include "library/files/memory_file.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// ESL_BINARY_DIR comes from the build; every test runs the built program as a separate process.
const std::string kArchiveProgram = std::string(ESL_BINARY_DIR) + "/tools/archive";

Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from parsing as a function
  // declaration.
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
  // Creates missing parent folders, so a test can write a nested path such as
  // "src/sub/deeper/note.txt" in one call.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const fs::path& path, const std::string& text) {
  WriteBytes(path, Bytes(text.begin(), text.end()));
}

// An archive of two folders, `first` and `second`, each holding a one-byte file `inner`.
Bytes TwoFolderArchive(const char* first, const char* second, const char* inner) {
  // Both root entries are folders; each gets its own sub-record, written from the same one-entry
  // listing.
  ArchiveEntryInfo root[2];
  root[0].name = first;
  root[0].attribute = kArchiveDirectoryAttribute;
  root[1].name = second;
  root[1].attribute = kArchiveDirectoryAttribute;
  ArchiveEntryInfo folder[1];
  folder[0].name = inner;
  folder[0].bytes = 1;
  EMemoryFile file;
  EXPECT_EQ(file.Create(0), EslSuccess);
  ELARAArchiveWriter writer(file);
  EXPECT_EQ(writer.Begin(root, 2), EslSuccess);
  // The writer is driven in root order: one BeginDirectory, WriteEntry and EndDirectory pass per
  // folder entry, then Finish. Each pass stores a one-byte file holding "x".
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(writer.BeginDirectory(folder, 1), EslSuccess);
    EXPECT_EQ(writer.WriteEntry("x", 1), EslSuccess);
    EXPECT_EQ(writer.EndDirectory(), EslSuccess);
  }
  EXPECT_EQ(writer.Finish(), EslSuccess);
  // The memory file's whole buffer is the archive, so byte offsets in the damage tests count from
  // its start.
  return Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

Bytes Compressible(std::size_t count, std::uint32_t seed) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Values repeat in runs of seven and cycle through thirteen, so coders find structure, and
    // every third byte adds the seed so seeds differ. With seed 1, i=0 gives 1+1=2, i=1 gives 1
    // and i=7 gives 2.
    bytes[i] = static_cast<std::uint8_t>((i / 7 + seed) % 13 + (i % 3 == 0 ? seed : 0));
  }
  return bytes;
}

// The exit status, standard output and standard error of one run.
struct Outcome {
  int status;
  std::string output;
  std::string errors;
};

struct ListedEntry {
  std::string name;
  Bytes data;
  // Defaults to the coded encoding unless an entry asks for another.
  ArchiveEncoding encoding = ArchiveEncoding::ElaraCode;
};

class ArchiveTool : public ::testing::Test {
 protected:
  ArchiveTool() {
    // A folder of its own: other builds may run the same test at the same time.
    std::string pattern = (fs::temp_directory_path() / "esl_archive_tool_XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, which is why the string's writable buffer is passed
    // and then read back as the folder name.
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    fs::create_directories(folder_ / "work");
  }
  // Removes the whole folder after each test, including work files and captured output.
  ~ArchiveTool() override { fs::remove_all(folder_); }

  // Runs the program in the work folder with `environment` (NAME=value words) in front, and
  // no ELARA_PASSWORD unless given there.
  Outcome Run(const std::string& arguments, const std::string& environment = "") {
    const fs::path work = folder_ / "work";
    // The shell splits and unquotes arguments. env -u drops any inherited ELARA_PASSWORD and then
    // adds the given NAME=value words. Output goes to files and "echo $?" saves the program's
    // status, so system itself returns echo's status, 0.
    const std::string command =
        "cd '" + work.string() + "' && env -u ELARA_PASSWORD " + environment + " '" +
        kArchiveProgram + "' " + arguments + " >'" + (folder_ / "out.txt").string() + "' 2>'" +
        (folder_ / "err.txt").string() + "'; echo $? >'" + (folder_ / "status.txt").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    const Bytes status = ReadBytes(folder_ / "status.txt");
    const Bytes output = ReadBytes(folder_ / "out.txt");
    const Bytes errors = ReadBytes(folder_ / "err.txt");
    // stoi stops at the newline that echo appended.
    return {std::stoi(std::string(status.begin(), status.end())),
            std::string(output.begin(), output.end()), std::string(errors.begin(), errors.end())};
  }

  // With no name this is the work folder itself.
  fs::path Work(const std::string& name = "") const { return folder_ / "work" / name; }

  // An archive of root entries written with the library's writer (names are Shift-JIS bytes).
  void WriteArchive(const std::string& name, const std::vector<ListedEntry>& entries,
                    const char* password = nullptr) {
    std::vector<ArchiveEntryInfo> listing(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // The listing points into the entries' strings, which stay alive until Finish because
      // entries is held by reference.
      listing[i].name = entries[i].name.c_str();
      listing[i].bytes = entries[i].data.size();
      listing[i].encoding = entries[i].encoding;
    }
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), EslSuccess);
    ArchiveWriterOptions options;
    options.password = password;
    ELARAArchiveWriter writer(file, options);
    // Begin takes the whole root listing first; the data is then written in that same order, one
    // WriteEntry per entry.
    ASSERT_EQ(writer.Begin(listing.data(), static_cast<std::uint32_t>(listing.size())), EslSuccess);
    for (const ListedEntry& entry : entries) {
      ASSERT_EQ(writer.WriteEntry(entry.data.data(), entry.data.size()), EslSuccess);
    }
    ASSERT_EQ(writer.Finish(), EslSuccess);
    // The archive lands in the work folder, where Run's relative paths find it.
    WriteBytes(Work(name), Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength()));
  }

  // Names of the files left in `folder` (temporary files would show here).
  std::vector<std::string> FilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
      // Paths are relative to folder and include folders as well as files; sorting makes
      // comparisons independent of iteration order.
      names.push_back(fs::relative(item.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder_;
};

TEST_F(ArchiveTool, EveryEncodingRoundTripsAFolderTree) {
  WriteBytes(Work("src/picture.bmp"), Compressible(70000, 1));
  WriteBytes(Work("src/empty.bin"), {});
  WriteText(Work("src/sub/deeper/note.txt"), "thirty-three bytes, not a block.\n");
  WriteText(Work("src/日本語.txt"), "Shift-JIS names on a UTF-8 file system\n");
  // ELARA_PASSWORD is given for every encoding, including those that do not encrypt, and each pass
  // creates store.ela again.
  for (const char* encoding : {"raw", "elara_code", "bshf_crypt", "elara_crypt"}) {
    SCOPED_TRACE(encoding);
    const std::string environment = "ELARA_PASSWORD=open-sesame";
    Outcome created =
        Run(std::string("create store.ela --encoding ") + encoding + " src", environment);
    ASSERT_EQ(created.status, 0) << created.errors;

    const Outcome listed = Run("list store.ela");
    ASSERT_EQ(listed.status, 0) << listed.errors;
    // A listing line shows the size, two spaces, then the encoding name.
    EXPECT_NE(listed.output.find("70000  " + std::string(encoding)), std::string::npos)
        << listed.output;
    EXPECT_NE(listed.output.find("src/sub/deeper/note.txt"), std::string::npos);
    EXPECT_NE(listed.output.find("src/日本語.txt"), std::string::npos);
    // Folders are listed with the word "folder" in place of size and encoding, and with a trailing
    // slash.
    EXPECT_NE(listed.output.find("folder       src/sub/"), std::string::npos);

    const Outcome tested = Run("test store.ela", environment);
    EXPECT_EQ(tested.status, 0) << tested.errors;
    // Only the four files count as entries; folders do not.
    EXPECT_NE(tested.output.find("4 entries ok, 0 failed"), std::string::npos) << tested.output;

    fs::remove_all(Work("out"));
    const Outcome extracted = Run("extract store.ela -C out", environment);
    ASSERT_EQ(extracted.status, 0) << extracted.errors;
    for (const char* name : {"picture.bmp", "empty.bin", "sub/deeper/note.txt", "日本語.txt"}) {
      EXPECT_EQ(ReadBytes(Work("out/src") / name), ReadBytes(Work("src") / name)) << name;
    }
    // Seven items: src, its four files, src/sub and src/sub/deeper; any extra one would be a
    // left-over temporary file.
    EXPECT_EQ(FilesIn(Work("out")).size(), 7u) << "no temporary file is left behind";
  }
}

TEST_F(ArchiveTool, PasswordsComeFromFilesAndVariablesOnly) {
  // The file's CRLF must be dropped for its password to match the one given through the variable
  // below.
  WriteText(Work("secret.txt"), "from a file\r\n");
  WriteText(Work("empty.txt"), "");
  WriteText(Work("a.txt"), "plain");
  ASSERT_EQ(Run("c crypt.ela --encoding elara_crypt a.txt", "ELARA_PASSWORD='from a file'").status,
            0);
  struct Case {
    const char* name;
    std::string arguments;
    std::string environment;
    int status;
  };
  // Status 0 is success, 2 an entry that failed (wrong or no password) and 1 a usage error.
  // Passwords on the command line are refused outright, and a named variable wins over
  // ELARA_PASSWORD.
  const Case cases[] = {
      {"ELARA_PASSWORD", "t crypt.ela", "ELARA_PASSWORD='from a file'", 0},
      {"file without its line end", "t crypt.ela --password-file secret.txt", "", 0},
      {"named variable", "t crypt.ela --password-env MY_KEY", "MY_KEY='from a file'", 0},
      {"named variable before ELARA_PASSWORD", "t crypt.ela --password-env MY_KEY",
       "MY_KEY='from a file' ELARA_PASSWORD=other", 0},
      {"wrong password", "t crypt.ela", "ELARA_PASSWORD=other", 2},
      {"no password", "t crypt.ela", "", 2},
      {"password as an argument", "t crypt.ela --password 'from a file'", "", 1},
      {"password as an assignment", "t crypt.ela --password='from a file'", "", 1},
      {"missing variable", "t crypt.ela --password-env NOT_SET_ANYWHERE", "", 1},
      {"empty file", "t crypt.ela --password-file empty.txt", "", 1},
      {"missing file", "t crypt.ela --password-file nothing.txt", "", 1},
      {"file and variable", "t crypt.ela --password-file secret.txt --password-env X", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Run(c.arguments, c.environment);
    EXPECT_EQ(outcome.status, c.status) << outcome.errors;
    // No case may show the password in its errors.
    EXPECT_EQ(outcome.errors.find("from a file"), std::string::npos) << "the password was shown";
  }
  // Check-word failures with no password given say how to give one; with a wrong one, not.
  const std::string hint = "no password was given (--password-file FILE, --password-env NAME";
  // Both test and extract print the hint when no password was given.
  EXPECT_NE(Run("t crypt.ela").errors.find(hint), std::string::npos);
  EXPECT_NE(Run("x crypt.ela -C out").errors.find(hint), std::string::npos);
  EXPECT_EQ(Run("t crypt.ela", "ELARA_PASSWORD=other").errors.find(hint), std::string::npos);
}

TEST_F(ArchiveTool, CgpNamesImplyTwoPrefixBytes) {
  WriteText(Work("mcg/start_n.bmp"), "BM picture bytes");
  ASSERT_EQ(Run("create mcg.cgp --encoding elara_crypt mcg/start_n.bmp", "ELARA_PASSWORD=k").status,
            0);
  const Bytes bytes = ReadBytes(Work("mcg.cgp"));
  ASSERT_GT(bytes.size(), 8u);
  // A .cgp archive starts with two zero bytes, so the signature's first byte sits at offset 2.
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[2], 'V');
  EXPECT_EQ(Run("test mcg.cgp", "ELARA_PASSWORD=k").status, 0);
  // Forcing zero prefix bytes looks for the signature at offset 0, finds only zeros and fails with
  // status 3.
  EXPECT_EQ(Run("list mcg.cgp --prefix-bytes 0").status, 3) << "told otherwise, it is not found";
  fs::copy_file(Work("mcg.cgp"), Work("renamed.ela"));
  // Without the .cgp name, the signature is still found, by trying offset 0 first and then 2.
  EXPECT_EQ(Run("list renamed.ela").status, 0) << "byte 2 is tried after byte 0";
  // --cgp asks for the prefix even though the name ends in .ela.
  ASSERT_EQ(Run("create plain.ela --cgp mcg/start_n.bmp").status, 0);
  EXPECT_EQ(ReadBytes(Work("plain.ela"))[2], 'V');
}

TEST_F(ArchiveTool, HostileNamesNeverLeaveTheTargetFolder) {
  // Every name but the last two is refused; the name holding ESC and BEL would act on a terminal
  // if printed raw.
  WriteArchive("hostile.ela", {{"../escaped.txt", {1}},
                               {"/tmp/absolute.txt", {2}},
                               {"C:drive.txt", {3}},
                               {"..\\back.txt", {4}},
                               {"..", {5}},
                               {"", {6}},
                               {"\x1b]0;title\x07.txt", {7}},
                               {"fine.txt", {'o', 'k'}},
                               // "表" holds 0x5C as its second byte; it is no separator.
                               {"\x95\x5C.txt", {'s', 'j'}}});
  const Outcome outcome = Run("x hostile.ela -C target");
  EXPECT_EQ(outcome.status, 2);
  // Only the two ordinary names are extracted; the Shift-JIS 0x5C byte did not split 表.txt into a
  // folder.
  EXPECT_EQ(FilesIn(Work("target")), (std::vector<std::string>{"fine.txt", "表.txt"}));
  EXPECT_FALSE(fs::exists(Work("escaped.txt")));
  // Checks one and two levels above target, where the "../" name could lead.
  EXPECT_FALSE(fs::exists(folder_ / "escaped.txt"));
  EXPECT_FALSE(fs::exists(Work("back.txt")));
  EXPECT_NE(outcome.errors.find("../escaped.txt: refused"), std::string::npos) << outcome.errors;
  // Refused names still appear in errors, but without their ESC byte.
  EXPECT_EQ(outcome.errors.find('\x1b'), std::string::npos)
      << "control characters reach the terminal";
  const Outcome listed = Run("l hostile.ela");
  EXPECT_EQ(listed.output.find('\x1b'), std::string::npos);
}

TEST_F(ArchiveTool, HostileFolderEntriesAndLinksInTheWay) {
  // A sub-directory named "..", and one named "sub" whose place is taken by a link outside.
  WriteBytes(Work("folders.ela"), TwoFolderArchive("..", "sub", "planted.txt"));
  // The ".." folder would put planted.txt in the work folder; the "sub" folder meets the link made
  // below.
  fs::create_directories(Work("target"));
  fs::create_directories(Work("outside"));
  // target/sub is a link to outside, so following it would write outside target.
  fs::create_directory_symlink(Work("outside"), Work("target/sub"));

  const Outcome outcome = Run("x folders.ela -C target");
  // Status 2: both folder entries fail, but the run still ends normally.
  EXPECT_EQ(outcome.status, 2);
  EXPECT_FALSE(fs::exists(Work("planted.txt")));
  EXPECT_TRUE(fs::is_empty(Work("outside"))) << "a file was written through the link";
  EXPECT_NE(outcome.errors.find("target/sub/: refused: a link is where this folder goes"),
            std::string::npos)
      << outcome.errors;
}

TEST_F(ArchiveTool, DamagedEntriesAreReportedAndTheOthersStillExtract) {
  const Bytes good = Compressible(5000, 2);
  // first.bin and last.bin hold the same data; last.bin is stored raw.
  WriteArchive("damaged.ela", {{"first.bin", good},
                               {"middle.bin", Compressible(5000, 3)},
                               {"huge.bin", Compressible(100, 4)},
                               {"last.bin", good, ArchiveEncoding::Raw}});
  Bytes bytes = ReadBytes(Work("damaged.ela"));
  // Entry fields: after the header (64), the record header (16) and the count (4); each entry is
  // 40 bytes plus its name. Alter the middle entry's stored check word and huge.bin's size.
  auto entryAt = [](int index) {
    // The first entry starts at 84. The names with their terminating zero take 10, 11 and 9 bytes,
    // so huge.bin's entry (index 2) is at 84 + 50 + 51 = 185.
    std::size_t at = 64 + 16 + 4;
    const std::size_t names[] = {10, 11, 9};
    for (int i = 0; i < index; ++i) at += 40 + names[i];
    return at;
  };
  // Reads the eight-byte little-endian field 16 bytes into an entry and adds the 64-byte header,
  // giving a position in the file.
  auto offsetOf = [&](int index) {
    std::uint64_t offset = 0;
    for (int b = 7; b >= 0; --b) offset = offset << 8 | bytes[entryAt(index) + 16 + b];
    return 64 + offset;
  };
  const std::size_t middleEnd = offsetOf(2);  // the middle record ends where the next begins
  bytes[middleEnd - 1] ^= 0xFF;
  // Byte 5 of the little-endian size field is worth 2^40; the field held 100, so the size becomes
  // 2^40 + 100.
  bytes[entryAt(2) + 5] = 0x01;  // 2^40 bytes
  WriteBytes(Work("damaged.ela"), bytes);

  const Outcome outcome = Run("x damaged.ela -C out");
  EXPECT_EQ(outcome.status, 2);
  // Only the undamaged entries reach out; status 2 reports the others.
  EXPECT_EQ(FilesIn(Work("out")), (std::vector<std::string>{"first.bin", "last.bin"}));
  EXPECT_EQ(ReadBytes(Work("out/first.bin")), good);
  EXPECT_EQ(ReadBytes(Work("out/last.bin")), good);
  EXPECT_NE(outcome.errors.find("middle.bin: damaged"), std::string::npos) << outcome.errors;
  EXPECT_NE(outcome.errors.find("huge.bin: declares an absurd size"), std::string::npos);
  EXPECT_EQ(Run("t damaged.ela").status, 2);

  // Cut inside the last record: the entries before it still extract.
  bytes.resize(bytes.size() - 100);
  // The last 100 bytes fall inside last.bin's 5000 raw bytes, so only last.bin is cut.
  WriteBytes(Work("cut.ela"), bytes);
  // Naming entries limits extraction to these two; first.bin extracts and last.bin fails.
  const Outcome cut = Run("x cut.ela -C cut first.bin last.bin");
  EXPECT_EQ(cut.status, 2);
  EXPECT_EQ(FilesIn(Work("cut")), (std::vector<std::string>{"first.bin"}));
}

TEST_F(ArchiveTool, NamedEntriesAndExitStatuses) {
  WriteText(Work("a.txt"), "a");
  WriteText(Work("dir/b.txt"), "b");
  WriteText(Work("dir/c.txt"), "c");
  ASSERT_EQ(Run("c named.ela a.txt dir").status, 0);
  // Named entries match without regard to case, and the folder holding the file is created too.
  EXPECT_EQ(Run("x named.ela -C one DIR/B.TXT").status, 0);
  EXPECT_EQ(FilesIn(Work("one")), (std::vector<std::string>{"dir", "dir/b.txt"}));
  // A trailing slash selects the folder and everything under it.
  EXPECT_EQ(Run("x named.ela -C two dir/").status, 0);
  EXPECT_EQ(FilesIn(Work("two")), (std::vector<std::string>{"dir", "dir/b.txt", "dir/c.txt"}));

  struct Case {
    const char* name;
    std::string arguments;
    int status;
  };
  // Statuses: 1 for bad usage, 3 when the archive cannot be opened or is not one, and 2 when some
  // file or entry fails.
  const Case cases[] = {
      {"help", "--help", 0},
      {"no command", "", 1},
      {"unknown command", "frobnicate named.ela", 1},
      {"no archive", "list", 1},
      {"unknown option", "list named.ela --fast", 1},
      {"unknown encoding", "c x.ela --encoding zip a.txt", 1},
      {"create without files", "c x.ela", 1},
      {"missing archive", "list nothing.ela", 3},
      {"not an archive", "list a.txt", 3},
      {"name not in the archive", "x named.ela -C three nothing.txt", 2},
      {"missing input file", "c y.ela a.txt nothing.txt", 2},
      {"names differing in case only", "c z.ela a.txt A.txt", 2},
  };
  // Written after the first create, so only the case-only collision case sees A.txt beside a.txt.
  WriteText(Work("A.txt"), "A");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Run(c.arguments);
    EXPECT_EQ(outcome.status, c.status) << outcome.errors;
    if (c.status != 0) {
      EXPECT_FALSE(outcome.errors.empty());
    }
  }
  // A create that fails on an entry leaves no archive behind.
  EXPECT_FALSE(fs::exists(Work("y.ela"))) << "a failed create left an archive";
  EXPECT_FALSE(fs::exists(Work("z.ela")));
  EXPECT_NE(Run("--help").output.find("usage: archive"), std::string::npos);
}

// Each entry must stand for a record of its own: two entries that share a sub-directory record
// make walks grow without end (exponentially, one level at a time), and files that share one
// make extraction write more than the archive holds.
TEST_F(ArchiveTool, RecordsListedTwiceAreDamaged) {
  Bytes bytes = TwoFolderArchive("a", "b", "x.txt");
  // Root entries after the header (64), record header (16) and count (4): 40 bytes plus "a\0".
  const std::size_t first = 64 + 16 + 4, second = first + 42, offsetField = 16;
  // Copies a's eight-byte record offset into b's entry, so both folders point to one sub-record.
  std::copy_n(bytes.begin() + first + offsetField, 8, bytes.begin() + second + offsetField);
  WriteBytes(Work("shared.ela"), bytes);

  const Outcome listed = Run("list shared.ela");
  EXPECT_EQ(listed.status, 2);
  // The second use of the shared record is refused, so b's contents never appear.
  EXPECT_EQ(listed.output.find("b/x.txt"), std::string::npos) << listed.output;
  EXPECT_NE(listed.errors.find("b/: damaged folder (its record is listed more than once)"),
            std::string::npos)
      << listed.errors;
  EXPECT_EQ(Run("test shared.ela").status, 2);
  const Outcome extracted = Run("x shared.ela -C out");
  EXPECT_EQ(extracted.status, 2);
  // a extracts whole; b is created as a folder, but nothing is written into it.
  EXPECT_EQ(FilesIn(Work("out")), (std::vector<std::string>{"a", "a/x.txt", "b"}));

  WriteArchive("files.ela", {{"one.txt", {'1'}, ArchiveEncoding::Raw},
                             {"two.txt", {'2'}, ArchiveEncoding::Raw}});
  Bytes files = ReadBytes(Work("files.ela"));
  // first + 48 is two.txt's entry, after one.txt's 40 bytes plus "one.txt" and its zero; two.txt
  // now points at one.txt's data.
  std::copy_n(files.begin() + first + offsetField, 8, files.begin() + first + 48 + offsetField);
  WriteBytes(Work("files.ela"), files);
  for (const char* command : {"t files.ela", "x files.ela -C files"}) {
    SCOPED_TRACE(command);
    const Outcome outcome = Run(command);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.errors.find("two.txt: damaged entry (its data is listed more than once)"),
              std::string::npos)
        << outcome.errors;
  }
  // Only the first entry that claims the data is extracted.
  EXPECT_EQ(FilesIn(Work("files")), (std::vector<std::string>{"one.txt"}));
}

TEST_F(ArchiveTool, ExtractKeepsExistingFilesAndTheFirstOfTwinNames) {
  // Two entries named same.txt: the first is raw and holds '1', the second is coded and holds '2'.
  WriteArchive(
      "twins.ela",
      {{"same.txt", {'1'}, ArchiveEncoding::Raw}, {"same.txt", {'2'}}, {"other.txt", {'o'}}});
  struct Case {
    const char* name;
    const char* existing;  // same.txt before the run, or null
    const char* options;
    int status;
    const char* kept;
    const char* message;
  };
  const Case cases[] = {
      {"twin names", nullptr, "", 2, "1", "the first was kept"},
      {"twin names, overwriting", nullptr, "--overwrite", 0, "2", "the last was kept"},
      {"an existing file", "old", "", 2, "old", "exists already; not replaced (use --overwrite)"},
      {"an existing file, overwriting", "old", "--overwrite", 0, "2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Work("out"));
    if (c.existing) {
      WriteText(Work("out/same.txt"), c.existing);
      // The existing file is made read-only; with --overwrite it must still be replaced.
      fs::permissions(Work("out/same.txt"), fs::perms::owner_read);
    }
    const Outcome outcome = Run(std::string("x twins.ela -C out ") + c.options);
    EXPECT_EQ(outcome.status, c.status) << outcome.errors;
    EXPECT_EQ(ReadBytes(Work("out/same.txt")), Bytes(c.kept, c.kept + std::strlen(c.kept)));
    EXPECT_EQ(ReadBytes(Work("out/other.txt")), Bytes{'o'});
    // An empty message is found at position 0, so for the last case this check always passes.
    EXPECT_NE(outcome.errors.find(c.message), std::string::npos) << outcome.errors;
    // Only same.txt and other.txt may be present.
    EXPECT_EQ(FilesIn(Work("out")).size(), 2u) << "a temporary file was left";
  }
}

TEST_F(ArchiveTool, NamesThatAreNotShiftJisStayDistinct) {
  // 0xA0 and 0xFD are no Shift-JIS characters; 0x81 0x20 is a lead byte without its trail.
  WriteArchive("odd.ela", {{"\xA0.txt", {'1'}}, {"\xFD.txt", {'2'}}, {"\x81 .txt", {'3'}}});
  const Outcome outcome = Run("x odd.ela -C out");
  // All three names extract, with status 0, instead of being refused.
  EXPECT_EQ(outcome.status, 0) << outcome.errors;
  std::vector<Bytes> contents;
  for (const auto& item : fs::directory_iterator(Work("out"))) {
    contents.push_back(ReadBytes(item.path()));
  }
  std::sort(contents.begin(), contents.end());
  // File names are not compared; the check is that three separate files with the three contents
  // exist, so none replaced another.
  EXPECT_EQ(contents, (std::vector<Bytes>{{'1'}, {'2'}, {'3'}}));
}

TEST_F(ArchiveTool, ErrorsNameTheFileAndTheSystemsReason) {
  WriteArchive("one.ela", {{"x.txt", {'x'}}});
  // A folder sits where x.txt goes, so even --overwrite cannot replace it.
  fs::create_directories(Work("out/x.txt"));
  const Outcome extracted = Run("x one.ela -C out --overwrite");
  EXPECT_EQ(extracted.status, 2);
  // The error joins the path with the system's own reason text.
  EXPECT_NE(extracted.errors.find("out/x.txt: Is a directory"), std::string::npos)
      << extracted.errors;

  WriteText(Work("a.txt"), "a");
  // out is a folder, so the archive cannot be written there; that gives status 3.
  const Outcome created = Run("create out a.txt");
  EXPECT_EQ(created.status, 3);
  EXPECT_NE(created.errors.find("cannot write out: Is a directory"), std::string::npos)
      << created.errors;
  // The failed create left out as it was.
  EXPECT_EQ(FilesIn(Work("out")), (std::vector<std::string>{"x.txt"}));

  const Outcome missing = Run("list nothing.ela");
  EXPECT_NE(missing.errors.find("nothing.ela: No such file or directory"), std::string::npos)
      << missing.errors;
}

TEST_F(ArchiveTool, CreateRefusesToStoreTheArchiveItWrites) {
  WriteText(Work("a.txt"), "precious");
  WriteText(Work("dir/b.txt"), "b");
  ASSERT_EQ(Run("create dir/old.ela dir/b.txt").status, 0);
  const Bytes old = ReadBytes(Work("dir/old.ela"));
  // Either the archive is itself named as input, or the input folder holds the archive being
  // replaced. Both are refused with status 1, and the files below show nothing was written.
  for (const char* arguments : {"create a.txt a.txt", "create dir/old.ela dir"}) {
    SCOPED_TRACE(arguments);
    const Outcome outcome = Run(arguments);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.errors.find("is the archive being written"), std::string::npos)
        << outcome.errors;
  }
  EXPECT_EQ(ReadBytes(Work("a.txt")), (Bytes{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
  EXPECT_EQ(ReadBytes(Work("dir/old.ela")), old);
}

TEST_F(ArchiveTool, CreateSkipsWhatIsNoFileAndTellsOfLinksLeavingTheInput) {
  WriteText(Work("src/kept.txt"), "kept");
  WriteText(Work("outside.txt"), "outside");
  // A link to a missing file, a link leaving src, a relative link within src, and a FIFO.
  fs::create_symlink(Work("nothing.txt"), Work("src/dangling"));
  fs::create_symlink(Work("outside.txt"), Work("src/away.txt"));
  fs::create_symlink("kept.txt", Work("src/near.txt"));
  ASSERT_EQ(mkfifo(Work("src/pipe").c_str(), 0600), 0);

  const Outcome created = Run("create store.ela src");
  // Skipped items are reported, but they do not change the status.
  ASSERT_EQ(created.status, 0) << created.errors;
  EXPECT_NE(created.errors.find("src/dangling: skipped: a link to nothing"), std::string::npos)
      << created.errors;
  EXPECT_NE(created.errors.find("src/pipe: skipped: a FIFO"), std::string::npos);
  EXPECT_NE(created.errors.find("src/away.txt: stored the file it links to outside the input"),
            std::string::npos);
  EXPECT_EQ(created.errors.find("near.txt"), std::string::npos) << "links inside are quiet";
  ASSERT_EQ(Run("x store.ela -C out").status, 0);
  // The dangling link and the FIFO are absent, and away.txt holds the outside file's contents.
  EXPECT_EQ(FilesIn(Work("out")),
            (std::vector<std::string>{"src", "src/away.txt", "src/kept.txt", "src/near.txt"}));
  EXPECT_EQ(ReadBytes(Work("out/src/away.txt")), ReadBytes(Work("outside.txt")));
}

TEST_F(ArchiveTool, CodedEntriesStayWithinWhatTheReaderHolds) {
  // Sparse: one byte more than a coded entry may hold.
  { std::ofstream(Work("big.bin")); }
  // Extends the empty file without writing its bytes.
  fs::resize_file(Work("big.bin"), 268435449);
  const Outcome asked = Run("create asked.ela --encoding elara_code big.bin");
  // Asking for elara_code on a file that is too large is an entry failure, status 2, and no
  // archive is kept.
  EXPECT_EQ(asked.status, 2);
  EXPECT_NE(asked.errors.find("at most 268435448 bytes"), std::string::npos) << asked.errors;
  EXPECT_FALSE(fs::exists(Work("asked.ela")));

  const Outcome defaulted = Run("create default.ela big.bin");
  ASSERT_EQ(defaulted.status, 0) << defaulted.errors;
  // With no encoding asked for, the file falls back to raw and a notice says so.
  EXPECT_NE(defaulted.errors.find("big.bin: stored raw"), std::string::npos) << defaulted.errors;
  EXPECT_NE(Run("list default.ela").output.find("268435449  raw"), std::string::npos);
  EXPECT_EQ(Run("test default.ela").status, 0);
}

TEST_F(ArchiveTool, InterruptedCreatesLeaveNoTemporaryFiles) {
  const std::string program = "'" + kArchiveProgram + "'";
  // Returns the script's exit status, or -1 if the shell did not exit normally; a failed cd exits
  // with 9.
  auto shell = [&](const std::string& script) {
    const int status = std::system(("cd '" + Work().string() + "' || exit 9; " + script).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  { std::ofstream(Work("big.bin")); }
  // 64 MiB, so the create is still running when its .part file appears.
  fs::resize_file(Work("big.bin"), 64 << 20);
  // Ended while it writes: the temporary file goes with it.
  EXPECT_EQ(shell(program +
                  " create big.ela big.bin 2>/dev/null & writer=$!; for i in $(seq 400); "
                  "do ls -a | grep -q '[.]part$' && break; sleep 0.05; done; kill -TERM $writer; "
                  "wait $writer; test $? = 143"),
            0);
  // The script polls up to 400 times, 0.05 s apart, for a .part file and then sends SIGTERM. 143
  // is 128 + 15, the status of a process ended by SIGTERM. Only big.bin may remain.
  EXPECT_EQ(FilesIn(Work()), (std::vector<std::string>{"big.bin"}));

  // A later create removes what a killed one left, but not a file whose writer holds its lock.
  WriteText(Work(".archive-0badf00d.part"), "left by a killed create");
  // This file is held with flock on descriptor 9 by the shell before the program starts.
  WriteText(Work(".archive-1badf00d.part"), "being written");
  WriteText(Work("a.txt"), "a");
  EXPECT_EQ(shell("exec 9<>.archive-1badf00d.part && flock -n 9 && " + program +
                  " create a.ela a.txt 9<&-"),
            0);
  // The unlocked file is removed and the locked one kept; "9<&-" closed descriptor 9 in the
  // program, so only the shell held the lock.
  EXPECT_EQ(FilesIn(Work()),
            (std::vector<std::string>{".archive-1badf00d.part", "a.ela", "a.txt", "big.bin"}));
}

// Names Shift-JIS lacks, and bytes that are not UTF-8, are stored, listed and extracted whole.
TEST_F(ArchiveTool, NamesOutsideShiftJisComeBackExactly) {
  // Each name is also written as its file's contents, so extraction checks path and data at once.
  const std::string names[] = {
      "caf\xC3\xA9/\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0 \xF0\x9F\x8E\xAE.txt",
      "bad\xFF\x80.txt",
      "\xE2\x82\xAC\xE3\x80\x9C\xC2\xA5.txt",
  };
  for (const std::string& name : names) WriteText(Work("src/" + name), name);
  ASSERT_EQ(Run("create names.ela src").status, 0);
  const Outcome listed = Run("list names.ela");
  ASSERT_EQ(listed.status, 0) << listed.errors;
  // The first name is valid UTF-8, so the listing shows it unchanged.
  EXPECT_NE(listed.output.find(names[0]), std::string::npos) << listed.output;
  ASSERT_EQ(Run("extract names.ela -C out").status, 0);
  // Every byte of every name, including the bytes that are not UTF-8, must survive create and
  // extract.
  for (const std::string& name : names) {
    const Bytes text = ReadBytes(Work("out/src/" + name));
    EXPECT_EQ(std::string(text.begin(), text.end()), name);
  }
}

}  // namespace
