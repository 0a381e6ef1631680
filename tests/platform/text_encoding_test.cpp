#include "platform/text_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::ShiftJisToUtf8;
using platform::Utf8ToShiftJis;

TEST(TextEncoding, ConvertsBothWays) {
  struct Row {
    const char* name;
    std::string shiftJis;
    std::string utf8;
  };
  const Row rows[] = {
      {"empty", "", ""},
      {"backslash stays a backslash", "C:\\dir\\a.bmp", "C:\\dir\\a.bmp"},
      {"tilde stays a tilde", "~", "~"},
      {"hiragana", "\x82\xBB\x82\xE7\x82\xCB", "\xE3\x81\x9D\xE3\x82\x89\xE3\x81\xAD"},
      {"half-width katakana", "\xB1", "\xEF\xBD\xB1"},
      {"NEC row 13: circled one", "\x87\x40", "\xE2\x91\xA0"},
      {"IBM extension row", "\xFA\x40", "\xE2\x85\xB0"},
      {"trail byte 0x5C is not a path separator", "\x95\x5C", "\xE8\xA1\xA8"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ShiftJisToUtf8(row.shiftJis), row.utf8) << row.name;
    EXPECT_EQ(Utf8ToShiftJis(row.utf8), row.shiftJis) << row.name;
  }
}

TEST(TextEncoding, InvalidBytesAreReplacedAndTheRestKept) {
  const std::string replacement = "\xEF\xBF\xBD";
  struct Row {
    const char* name;
    std::string shiftJis;
    std::string utf8;
  };
  const Row rows[] = {
      {"byte that leads nothing", "a\x80z", "a" + replacement + "z"},
      {"lead byte with a bad trail keeps the trail", "a\x82 z", "a" + replacement + " z"},
      {"lead byte at the end", "ab\x82", "ab" + replacement},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ShiftJisToUtf8(row.shiftJis), row.utf8) << row.name;
  }
  EXPECT_EQ(Utf8ToShiftJis("a\xFFz"), "a?z");
  // A character Shift-JIS lacks becomes question marks, with its neighbours intact.
  const std::string euro = Utf8ToShiftJis(
      "a\xE2\x82\xAC"
      "z");
  ASSERT_GE(euro.size(), 3u);
  EXPECT_EQ(euro.front(), 'a');
  EXPECT_EQ(euro.back(), 'z');
  EXPECT_EQ(euro.find_first_not_of('?', 1), euro.size() - 1);
}

TEST(TextEncoding, LongTextsConvertWhole) {
  std::string shiftJis;
  std::string utf8;
  for (int i = 0; i < 1000; ++i) {
    shiftJis +=
        "\x82\xBB"
        "a";
    utf8 +=
        "\xE3\x81\x9D"
        "a";
  }
  EXPECT_EQ(ShiftJisToUtf8(shiftJis), utf8);
  EXPECT_EQ(Utf8ToShiftJis(utf8), shiftJis);
}

}  // namespace
