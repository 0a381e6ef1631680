/*
 * Tests the conversion between Shift-JIS and UTF-8 in both directions. Tables pin known pairs,
 * loops walk every double-byte Shift-JIS code and every well-formed UTF-8 sequence, and a seeded
 * random test feeds arbitrary bytes. Any UTF-8, well-formed or not, must survive a trip through
 * Shift-JIS unchanged and keep its bytes below 0x40 in the same order. Shift-JIS bytes without a
 * character come out as separate marks counted up from U+DC00.
 */
#include "platform/text_encoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>

namespace {

using platform::ShiftJisToUtf8;
using platform::Utf8ToShiftJis;

std::string Repeat(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// Bytes below 0x40 (separators, dots, NUL, drive colons) in the Shift-JIS text, which byte-level
// code reads alone.
std::string LowBytes(const std::string& text) {
  std::string out;
  for (char byte : text) {
    // The cast keeps bytes 0x80 and up, which are negative as a signed char, from counting as
    // below 0x40.
    if (static_cast<std::uint8_t>(byte) < 0x40) out += byte;
  }
  return out;
}

TEST(TextEncoding, ConvertsCodePageTextBothWays) {
  struct Row {
    const char* name;
    std::string shiftJis;
    std::string utf8;
  };
  // Every row is checked in both directions, so each pair must map one to one.
  const Row rows[] = {
      {"empty", "", ""},
      {"backslash stays a backslash", "C:\\dir\\a.bmp", "C:\\dir\\a.bmp"},
      {"tilde stays a tilde", "~", "~"},
      {"hiragana", "\x82\xBB\x82\xE7\x82\xCB", "\xE3\x81\x9D\xE3\x82\x89\xE3\x81\xAD"},
      {"half-width katakana", "\xB1", "\xEF\xBD\xB1"},
      {"NEC row 13: circled one", "\x87\x40", "\xE2\x91\xA0"},
      {"IBM extension row", "\xFA\x40", "\xE2\x85\xB0"},
      {"trail byte 0x5C is not a path separator", "\x95\x5C", "\xE8\xA1\xA8"},
      {"user-defined character", "\xF0\x40\xF8\xFC", "\xEE\x80\x80\xEE\x9A\x9B"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ShiftJisToUtf8(row.shiftJis), row.utf8) << row.name;
    EXPECT_EQ(Utf8ToShiftJis(row.utf8), row.shiftJis) << row.name;
  }
}

TEST(TextEncoding, EveryDoubleByteCodeComesBackOrBecomesItsCanonicalTwin) {
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    // Skips leads 0xA0 to 0xDF, which this file treats as single bytes (see the half-width
    // katakana row). It also skips 0xF9, the escape leader in the mark rows.
    if ((lead > 0x9F && lead < 0xE0) || lead == 0xF9) continue;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      if (trail == 0x7F) continue;
      const std::string code{static_cast<char>(lead), static_cast<char>(trail)};
      const std::string utf8 = ShiftJisToUtf8(code);
      const std::string back = Utf8ToShiftJis(utf8);
      if (back == code) continue;
      // Characters with two codes come back as the one Windows writes; nothing else may change.
      const bool twinRow = lead == 0x87 || lead == 0xED || lead == 0xEE || lead >= 0xFA;
      // Six bytes starting with 0xED are two three-byte marks, which means the code had no
      // character and became one mark per byte.
      const bool meaningless = utf8.size() == 6 && utf8[0] == '\xED';
      EXPECT_TRUE((twinRow && ShiftJisToUtf8(back) == utf8 && back.size() == 2) || meaningless)
          << std::hex << lead << " " << trail;
    }
  }
}

TEST(TextEncoding, OsNamesComeBackExactlyAndEscapesHideNoSeparators) {
  struct Row {
    const char* name;
    std::string utf8;
  };
  const Row rows[] = {
      {"accents", "caf\xC3\xA9/na\xC3\xAFve \xC3\x85ngstr\xC3\xB6m"},
      {"emoji folder", "caf\xC3\xA9/\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0 \xF0\x9F\x8E\xAE"},
      {"symbols the code page lacks", "\xE2\x82\xAC \xE3\x80\x9C \xC2\xA5 \xE2\x80\xBE \xC2\x80"},
      {"code page 932 and escapes mixed", "a\xE8\xA1\xA8\xC3\xA9\\b\xE8\xA1\xA8.bmp"},
      {"user area beyond the literal units", "\xEE\x9A\x9C\xEE\x9D\x97"},
      {"highest characters", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF\xF0\x90\x80\x80"},
      {"stray bytes", "a\xFF/\x80z\xC3"},
      {"encoded surrogate and overlong slash", "\xED\xA0\x80/\xC0\xAF/\xED\xB2\x80"},
      {"five-byte and out-of-range forms", "\xF8\x88\x80\x80\x80\xF4\x90\x80\x80"},
      {"truncated sequence before ASCII", "\xE3\x81/"},
      {"long name of accents", Repeat("\xC3\xA9", 127)},
      {"long name of emoji", Repeat("\xF0\x9F\x8E\xAE", 63) + "/" + Repeat("x", 250)},
  };
  for (const Row& row : rows) {
    const std::string shiftJis = Utf8ToShiftJis(row.utf8);
    EXPECT_EQ(ShiftJisToUtf8(shiftJis), row.utf8) << row.name;
    // Bytes below 0x40 must be the same bytes in the same order before and after, so the
    // conversion neither creates nor loses a separator, dot or NUL.
    EXPECT_EQ(LowBytes(shiftJis), LowBytes(row.utf8)) << row.name;
  }
}

TEST(TextEncoding, EveryCharacterComesBackExactly) {
  // Every well-formed sequence, made byte by byte: the second byte's range depends on the lead
  // (no overlong forms, no surrogates, nothing past U+10FFFF), later bytes are 80..BF. In blocks
  // that share their leading bytes, so that a failure names its neighbourhood.
  const auto secondBytes = [](unsigned lead) -> std::pair<unsigned, unsigned> {
    switch (lead) {
      case 0xE0:
        return {0xA0, 0xBF};
      case 0xED:
        return {0x80, 0x9F};
      case 0xF0:
        return {0x90, 0xBF};
      case 0xF4:
        return {0x80, 0x8F};
      default:
        return {0x80, 0xBF};
    }
  };
  // An ASSERT inside a lambda only returns from the lambda, so each call is wrapped in
  // ASSERT_NO_FATAL_FAILURE to end the test at the first bad block.
  const auto check = [](const std::string& utf8, unsigned lead, unsigned second) {
    ASSERT_EQ(ShiftJisToUtf8(Utf8ToShiftJis(utf8)), utf8)
        << "block " << std::hex << lead << " " << second;
  };
  std::string block;
  // C0 and C1 only start overlong forms, so two-byte leads begin at C2. That gives 30 leads by 64
  // second bytes, 1920 sequences in one block.
  for (unsigned lead = 0xC2; lead <= 0xDF; ++lead) {
    for (unsigned second = 0x80; second <= 0xBF; ++second) block += {char(lead), char(second)};
  }
  ASSERT_NO_FATAL_FAILURE(check(block, 0xC2, 0));
  // There is one block per three-byte lead. 0xE1 gives 64 by 64, which is 4096 sequences, and 0xE0
  // gives only 32 by 64 because of its narrower second range.
  for (unsigned lead = 0xE0; lead <= 0xEF; ++lead) {
    block.clear();
    for (unsigned second = secondBytes(lead).first; second <= secondBytes(lead).second; ++second) {
      for (unsigned third = 0x80; third <= 0xBF; ++third) {
        block += {char(lead), char(second), char(third)};
      }
    }
    ASSERT_NO_FATAL_FAILURE(check(block, lead, 0));
  }
  for (unsigned lead = 0xF0; lead <= 0xF4; ++lead) {
    // Four-byte sequences form one block per lead and second byte. Each block holds 4096
    // sequences, as the third and fourth bytes each run 80 to BF.
    for (unsigned second = secondBytes(lead).first; second <= secondBytes(lead).second; ++second) {
      block.clear();
      for (unsigned third = 0x80; third <= 0xBF; ++third) {
        for (unsigned fourth = 0x80; fourth <= 0xBF; ++fourth) {
          block += {char(lead), char(second), char(third), char(fourth)};
        }
      }
      ASSERT_NO_FATAL_FAILURE(check(block, lead, second));
    }
  }
}

TEST(TextEncoding, AnyBytesComeBackExactly) {
  // A fixed seed makes the round number of a failure reproducible.
  std::mt19937 random(8);
  // The last piece is the mark for byte 0x80, so UTF-8 that already looks like a mark must also
  // come back unchanged.
  const std::string pieces[] = {
      "/",           ".", "a", "\\", "\xC3\xA9", "\xE3\x82\xB2", "\xF0\x9F\x8E\xAE", "\xEE\x80\x80",
      "\xED\xB2\x80"};
  for (int round = 0; round < 3000; ++round) {
    std::string utf8;
    // Each string has 0 to 23 pieces. A coin flip picks a random byte or a listed piece each time,
    // so invalid sequences are common.
    const int length = static_cast<int>(random() % 24);
    for (int i = 0; i < length; ++i) {
      if (random() % 2) {
        utf8 += static_cast<char>(random() % 256);
      } else {
        utf8 += pieces[random() % std::size(pieces)];
      }
    }
    ASSERT_EQ(ShiftJisToUtf8(Utf8ToShiftJis(utf8)), utf8) << "round " << round;
  }
}

TEST(TextEncoding, MeaninglessShiftJisBecomesDistinctMarks) {
  // U+DC00 + byte, in UTF-8.
  auto mark = [](std::uint8_t byte) {
    // For byte 0x80, 0xB0 | 2 = 0xB2 and 0x80 | 0 = 0x80, giving ED B2 80. For 0xFF the result is
    // ED B3 BF.
    return std::string{'\xED', static_cast<char>(0xB0 | byte >> 6),
                       static_cast<char>(0x80 | (byte & 0x3F))};
  };
  struct Row {
    const char* name;
    std::string shiftJis;
    std::string utf8;
  };
  // A bad trail keeps its own byte: only the lead becomes a mark, as the row with the space shows.
  const Row rows[] = {
      {"byte that leads nothing", "a\x80z", "a" + mark(0x80) + "z"},
      {"single bytes without a character", "\xA0\xFD\xFF", mark(0xA0) + mark(0xFD) + mark(0xFF)},
      {"lead byte with a bad trail keeps the trail", "a\x82 z", "a" + mark(0x82) + " z"},
      {"lead byte at the end", "ab\x82", "ab" + mark(0x82)},
      {"unassigned code stays one unit", "\x85\x5C", mark(0x85) + mark(0x5C)},
      {"escape leader alone", "\xF9\x40", mark(0xF9) + mark(0x40)},
      {"escape that would make a slash", "\xF9\x40\xF0\x6F",
       mark(0xF9) + mark(0x40) + "\xEE\x80\xAF"},
      {"escape of a character the code page has (U+3042)", "\xF9\x47\xF2\xC7",
       mark(0xF9) + mark(0x47) + "\xEE\x87\xBE"},
      {"astral escape past U+10FFFF", "\xF9\x67\xF8\xFC\xF8\xFC",
       mark(0xF9) + mark(0x67) + "\xEE\x9A\x9B\xEE\x9A\x9B"},
      {"unused leader", "\xF9\xFC", mark(0xF9) + mark(0xFC)},
  };
  // The outputs must all differ, so no two of these inputs produce the same UTF-8.
  std::set<std::string> seen;
  for (const Row& row : rows) {
    const std::string utf8 = ShiftJisToUtf8(row.shiftJis);
    EXPECT_EQ(utf8, row.utf8) << row.name;
    EXPECT_TRUE(seen.insert(utf8).second) << row.name;
  }
}

}  // namespace
