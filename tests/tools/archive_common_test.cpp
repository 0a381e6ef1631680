// The archive tool's helpers: entry names on the file system, printable text, the progress bar's
// line and password loading.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tools/common/archive_names.h"
#include "tools/common/password.h"
#include "tools/common/progress_bar.h"

namespace {

using namespace esl::tools;

// Each case feeds raw Shift-JIS bytes to EntryNameToPathComponent. It expects either the converted
// UTF-8 name or a refusal with a non-empty reason. Names that are empty, are "." or "..", contain
// a parent step or a drive or root prefix, or hold control bytes are refused, while "..." is an
// ordinary name.
TEST(ArchiveNames, EntryNamesBecomeSingleComponentsOrAreRefused) {
  struct Case {
    const char* name;
    std::string shiftJis;
    const char* utf8;  // null: refused
  };
  const Case cases[] = {
      {"plain name", "start_n.bmp", "start_n.bmp"},
      {"Shift-JIS with 0x5C as second byte", "\x95\x5C.bmp", "表.bmp"},
      {"three dots are a name", "...", "..."},
      {"parent folder", "..", nullptr},
      {"this folder", ".", nullptr},
      {"empty", "", nullptr},
      {"parent step", "../x", nullptr},
      {"backslash parent step", "..\\x", nullptr},
      {"absolute", "/etc/passwd", nullptr},
      {"Windows absolute", "\\Windows\\x", nullptr},
      {"drive letter", "C:x", nullptr},
      {"escape sequence", "\x1b[2Jx", nullptr},
      {"delete character", "a\x7F", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PathComponent component = EntryNameToPathComponent(c.shiftJis);
    // ok must agree with whether a name is expected; on a mismatch the reason is printed, so a
    // wrong refusal explains itself.
    EXPECT_EQ(component.ok, c.utf8 != nullptr) << component.reason;
    if (c.utf8) {
      EXPECT_EQ(component.utf8, c.utf8);
    } else {
      EXPECT_FALSE(component.reason.empty());
    }
  }
}

// The 0x5C second byte of the Shift-JIS pair must come out as a plain byte of the name, not as a
// backslash separator.
TEST(ArchiveNames, FileNamesBecomeEntryNamesThatComeBackWhole) {
  std::string shiftJis;
  EXPECT_TRUE(FileNameToEntryName("表.bmp", &shiftJis));
  EXPECT_EQ(shiftJis, "\x95\x5C.bmp");
  // Characters Shift-JIS lacks travel escaped, and extract gives the same file name back.
  for (const std::string name : {"emoji-\xF0\x9F\x98\x80", "caf\xC3\xA9", "bad\xFF"}) {
    ASSERT_TRUE(FileNameToEntryName(name, &shiftJis)) << name;
    // Feeding the escaped entry name back through EntryNameToPathComponent must give the original
    // bytes exactly, including 0xFF, which is not UTF-8.
    const PathComponent component = EntryNameToPathComponent(shiftJis);
    ASSERT_TRUE(component.ok) << component.reason;
    EXPECT_EQ(component.utf8, name);
  }
}

TEST(ArchiveNames, PrintableTextHasNoControlCharacters) {
  // ESC and tab each become one '?', while the printable "[31m" after ESC is kept, so a colour
  // sequence can no longer act on a terminal.
  EXPECT_EQ(Printable("a\x1b[31mb\tc"), "a?[31mb?c");
  // The two-byte UTF-8 form of a C1 control collapses to a single '?', so replacement works per
  // character, not per byte.
  EXPECT_EQ(Printable("C1 \xC2\x9B" "1m"), "C1 ?1m");
  EXPECT_EQ(Printable("日本"), "日本");
  // Folding ignores ASCII case but not length: a name one character short does not match.
  EXPECT_TRUE(NamesMatchFolded("Dir/B.TXT", "dir/b.txt"));
  EXPECT_FALSE(NamesMatchFolded("dir/b.txt", "dir/b.tx"));
}

TEST(ProgressBarLine, ShowsPercentAndTheEndOfLongNames) {
  // The arguments are done, total, bar width and name. 100 of 200 fills 5 of 10 cells, and the
  // percent is right-aligned in three columns. A done value beyond total is clamped to a full bar
  // and 100%.
  EXPECT_EQ(ProgressBar::Render(0, 200, 10, "a"), "[          ]   0% a");
  EXPECT_EQ(ProgressBar::Render(100, 200, 10, "a"), "[#####     ]  50% a");
  EXPECT_EQ(ProgressBar::Render(300, 200, 10, "a"), "[##########] 100% a");
  // A zero total counts as finished instead of dividing by zero.
  EXPECT_EQ(ProgressBar::Render(0, 0, 4, ""), "[####] 100% ");
  const std::string longName = std::string(50, 'x') + "日本.bmp";
  const std::string line = ProgressBar::Render(1, 2, 4, longName);
  // "日本.bmp" is 10 bytes (two 3-byte characters plus ".bmp"), so the line must end with the name's
  // tail, and "..." marks the cut front.
  EXPECT_EQ(line.substr(line.size() - 10), "日本.bmp");
  EXPECT_NE(line.find("..."), std::string::npos);
  // A cut that would split a character moves past it.
  // 45 bytes; keeping the last 37 would start in the third byte of the third character.
  const std::string cutName = "本本本本本本本本本本本本本本本";
  const std::string cutLine = ProgressBar::Render(1, 2, 4, cutName);
  // Moving the cut to the next character boundary keeps 36 bytes, twelve whole characters.
  EXPECT_EQ(cutLine.substr(cutLine.find("...") + 3), "本本本本本本本本本本本本");
}

// Variables are covered end to end by the tool's tests; here the file source and failures.
class PasswordLoading : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed name in the system temporary folder; TearDown removes it after each test.
    file_ = std::filesystem::temp_directory_path() / "esl_archive_password_test.txt";
  }
  void TearDown() override { std::filesystem::remove(file_); }
  // Binary mode keeps the "\r\n" in the written text, so the loader, not the stream, has to drop
  // it.
  void WriteFile(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }

  std::filesystem::path file_;
};

TEST_F(PasswordLoading, FileSourceAndFailures) {
  // Only the first line counts and its CRLF end is dropped; the three-byte UTF-8 character must
  // become the two Shift-JIS bytes 0x95 0x5C.
  WriteFile("\xE8\xA1\xA8 first line\r\nsecond line\n");
  const LoadedPassword loaded = LoadPassword({file_.string(), ""});
  ASSERT_TRUE(loaded.ok);
  EXPECT_TRUE(loaded.given);
  EXPECT_EQ(loaded.shiftJis, "\x95\x5C first line") << "UTF-8 becomes Shift-JIS";
  WriteFile("emoji \xF0\x9F\x98\x80\n");
  EXPECT_TRUE(LoadPassword({file_.string(), ""}).ok) << "characters Shift-JIS lacks travel escaped";

  struct Case {
    const char* name;
    const char* content;  // null: no file
    PasswordSource source;
  };
  // Failures: a file whose first line is empty, a path that cannot exist, and a variable not
  // expected to be set.
  const Case cases[] = {
      {"empty first line", "\nsecond", {file_.string(), ""}},
      {"missing file", nullptr, {"/nonexistent/esl/key", ""}},
      {"unset variable", nullptr, {"", "ESL_ARCHIVE_TEST_SURELY_UNSET"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases without content leave the file as it was, since the source they name does not read it.
    if (c.content) WriteFile(c.content);
    const LoadedPassword failed = LoadPassword(c.source);
    EXPECT_FALSE(failed.ok);
    EXPECT_FALSE(failed.error.empty());
    // The error text must not contain the password, checked against the word "emoji" that an
    // earlier password file held.
    EXPECT_EQ(failed.error.find("emoji"), std::string::npos) << "the error repeats the password";
  }
}

}  // namespace
