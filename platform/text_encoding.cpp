#include "platform/text_encoding.h"

#include <iconv.h>

#include <array>
#include <cstdint>
#include <vector>

namespace platform {
namespace {

constexpr int kTrailCount = 188;
constexpr std::uint8_t kFirstUserLead = 0xF0;
constexpr std::uint8_t kEscapeLead = 0xF9;
constexpr int kLiteralUnitCount = (kEscapeLead - kFirstUserLead) * kTrailCount;  // 1692
constexpr char32_t kUserAreaBase = 0xE000;
constexpr int kAstralLeader = 39;     // leaders 0-38 carry characters below U+10000
constexpr int kStrayByteLeader = 40;  // leaders 40-167 carry the bytes 0x80-0xFF
constexpr char32_t kStrayMarkBase = 0xDC00;

bool IsLead(std::uint8_t byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}
bool IsTrail(std::uint8_t byte) { return byte >= 0x40 && byte <= 0xFC && byte != 0x7F; }
bool IsUserLead(std::uint8_t byte) { return byte >= kFirstUserLead && byte <= kEscapeLead; }
int TrailIndex(std::uint8_t trail) { return trail < 0x80 ? trail - 0x40 : trail - 0x41; }
std::uint8_t TrailByte(int index) {
  return static_cast<std::uint8_t>(index < 0x3F ? 0x40 + index : 0x41 + index);
}

// Code page 932 both ways, read once from the C library's converter. 0 means "no code": ASCII
// never goes through the tables.
struct Tables {
  std::array<char32_t, 256> single{};
  std::vector<char16_t> pair = std::vector<char16_t>(0x10000);            // by lead << 8 | trail
  std::vector<std::uint16_t> code = std::vector<std::uint16_t>(0x10000);  // by character
};

char32_t DecodeOne(iconv_t converter, const std::uint8_t* bytes, size_t count) {
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  char* in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(bytes));
  size_t inLeft = count;
  unsigned char buffer[8];
  char* out = reinterpret_cast<char*>(buffer);
  size_t outLeft = sizeof buffer;
  if (iconv(converter, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1) || inLeft != 0 ||
      outLeft != sizeof buffer - 4) {
    return 0;
  }
  return static_cast<char32_t>(buffer[0] | buffer[1] << 8 | buffer[2] << 16 | buffer[3] << 24);
}

// Decodes the pairs of one lead byte, `characters[index]` receiving that of trail `index` (0 for
// none). One conversion call runs through the row, past each pair it refuses: with a call per
// pair the tables took 1.1 ms instead of 0.5 ms to build, on every start that converts a name.
// Where the converter does not give one character per pair, the row goes pair by pair.
void DecodeRow(iconv_t converter, std::uint8_t lead,
               std::array<char32_t, kTrailCount>& characters) {
  std::array<std::uint8_t, 2 * kTrailCount> bytes{};
  for (int index = 0; index < kTrailCount; ++index) {
    bytes[2 * index] = lead;
    bytes[2 * index + 1] = TrailByte(index);
  }
  characters.fill(0);
  std::array<unsigned char, 4 * kTrailCount> decoded{};
  int index = 0;
  while (index < kTrailCount) {
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    char* in = reinterpret_cast<char*>(bytes.data() + 2 * index);
    size_t inLeft = bytes.size() - 2 * static_cast<size_t>(index);
    char* out = reinterpret_cast<char*>(decoded.data());
    size_t outLeft = decoded.size();
    const bool refused = iconv(converter, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1);
    const size_t taken = bytes.size() - 2 * static_cast<size_t>(index) - inLeft;
    const size_t made = decoded.size() - outLeft;
    if (taken % 2 != 0 || made != taken * 2) {
      for (index = 0; index < kTrailCount; ++index) {
        characters[index] = DecodeOne(converter, bytes.data() + 2 * index, 2);
      }
      return;
    }
    for (size_t k = 0; k < made; k += 4, ++index) {
      characters[index] = static_cast<char32_t>(decoded[k] | decoded[k + 1] << 8 |
                                                decoded[k + 2] << 16 | decoded[k + 3] << 24);
    }
    if (refused) ++index;  // the pair it stopped at has no character
  }
}

Tables BuildTables() {
  Tables tables;
  // "CP932" matches Windows; "SHIFT_JIS" would map 0x5C to the yen sign and refuse the NEC rows.
  iconv_t converter = iconv_open("UTF-32LE", "CP932");
  if (converter == reinterpret_cast<iconv_t>(-1)) return tables;
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    if (IsLead(static_cast<std::uint8_t>(byte))) continue;
    const std::uint8_t bytes[1] = {static_cast<std::uint8_t>(byte)};
    const char32_t character = DecodeOne(converter, bytes, 1);
    if (character >= 0x80 && character <= 0xFFFF) {
      tables.single[byte] = character;
      tables.code[character] = static_cast<std::uint16_t>(byte);
    }
  }
  // The rows 0xED-0xEE repeat characters of the IBM rows; Windows writes the IBM codes, and
  // otherwise the lowest code of a character. The user-defined rows are handled apart.
  std::array<char32_t, kTrailCount> row{};
  for (const bool necSelectedRows : {false, true}) {
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
      if (!IsLead(static_cast<std::uint8_t>(lead)) || IsUserLead(static_cast<std::uint8_t>(lead)))
        continue;
      if ((lead == 0xED || lead == 0xEE) != necSelectedRows) continue;
      DecodeRow(converter, static_cast<std::uint8_t>(lead), row);
      for (int index = 0; index < kTrailCount; ++index) {
        const char32_t character = row[index];
        if (character < 0x80 || character > 0xFFFF) continue;
        const int pairCode = lead << 8 | TrailByte(index);
        tables.pair[pairCode] = static_cast<char16_t>(character);
        if (tables.code[character] == 0)
          tables.code[character] = static_cast<std::uint16_t>(pairCode);
      }
    }
  }
  iconv_close(converter);
  return tables;
}

const Tables& GetTables() {
  static const Tables tables = BuildTables();
  return tables;
}

void AppendUtf8(std::string& out, char32_t character) {
  if (character < 0x80) {
    out += static_cast<char>(character);
  } else if (character < 0x800) {
    out += static_cast<char>(0xC0 | character >> 6);
    out += static_cast<char>(0x80 | (character & 0x3F));
  } else if (character < 0x10000) {
    out += static_cast<char>(0xE0 | character >> 12);
    out += static_cast<char>(0x80 | (character >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (character & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | character >> 18);
    out += static_cast<char>(0x80 | (character >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (character >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (character & 0x3F));
  }
}

// Length of the well-formed UTF-8 sequence at `text[at]` (no overlong forms, no surrogates,
// nothing above U+10FFFF), or 0 when the byte there starts none.
size_t DecodeUtf8(std::string_view text, size_t at, char32_t* character) {
  const auto byte = [&](size_t offset) { return static_cast<std::uint8_t>(text[at + offset]); };
  const std::uint8_t first = byte(0);
  size_t length;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  char32_t value = first & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = value << 6 | (byte(i) & 0x3F);
  }
  *character = value;
  return length;
}

void AppendUnit(std::string& out, int unit) {
  out += static_cast<char>(kFirstUserLead + unit / kTrailCount);
  out += static_cast<char>(TrailByte(unit % kTrailCount));
}

void AppendCharacter(std::string& out, const Tables& tables, char32_t character) {
  if (character < 0x10000) {
    const std::uint16_t code = tables.code[character];
    if (code > 0xFF) {
      out += static_cast<char>(code >> 8);
      out += static_cast<char>(code & 0xFF);
    } else if (code != 0) {
      out += static_cast<char>(code);
    } else if (character >= kUserAreaBase && character < kUserAreaBase + kLiteralUnitCount) {
      AppendUnit(out, static_cast<int>(character - kUserAreaBase));
    } else {
      AppendUnit(out, kLiteralUnitCount + static_cast<int>(character / kLiteralUnitCount));
      AppendUnit(out, static_cast<int>(character % kLiteralUnitCount));
    }
    return;
  }
  const char32_t offset = character - 0x10000;
  AppendUnit(out, kLiteralUnitCount + kAstralLeader);
  AppendUnit(out, static_cast<int>(offset / kLiteralUnitCount));
  AppendUnit(out, static_cast<int>(offset % kLiteralUnitCount));
}

// True for a character below U+10000 that Utf8ToShiftJis escapes.
bool NeedsEscape(const Tables& tables, char32_t character) {
  return character >= 0x80 && character <= 0xFFFF &&
         !(character >= 0xD800 && character <= 0xDFFF) && tables.code[character] == 0 &&
         !(character >= kUserAreaBase && character < kUserAreaBase + kLiteralUnitCount);
}

// Unit number of the user-defined character at `text[at]`, or -1.
int UnitAt(std::string_view text, size_t at) {
  if (at + 1 >= text.size()) return -1;
  const auto lead = static_cast<std::uint8_t>(text[at]);
  const auto trail = static_cast<std::uint8_t>(text[at + 1]);
  if (!IsUserLead(lead) || !IsTrail(trail)) return -1;
  return (lead - kFirstUserLead) * kTrailCount + TrailIndex(trail);
}

// A payload unit of an escape: lead 0xF0-0xF8.
int PayloadAt(std::string_view text, size_t at) {
  const int unit = UnitAt(text, at);
  return unit < kLiteralUnitCount ? unit : -1;
}

// Decodes the user-defined character or escape at `text[at]` into `out`; returns the bytes
// used, or 0 for a broken escape.
size_t DecodeUserArea(std::string_view text, size_t at, const Tables& tables, std::string& out) {
  const int unit = UnitAt(text, at);
  if (unit < kLiteralUnitCount) {
    AppendUtf8(out, kUserAreaBase + static_cast<char32_t>(unit));
    return 2;
  }
  const int leader = unit - kLiteralUnitCount;
  if (leader < kAstralLeader) {
    const int payload = PayloadAt(text, at + 2);
    if (payload < 0) return 0;
    const auto character = static_cast<char32_t>(leader * kLiteralUnitCount + payload);
    // Only the escape Utf8ToShiftJis writes counts, so no escape can make ASCII such as a '/'.
    if (!NeedsEscape(tables, character)) return 0;
    AppendUtf8(out, character);
    return 4;
  }
  if (leader == kAstralLeader) {
    const int high = PayloadAt(text, at + 2);
    const int low = high < 0 ? -1 : PayloadAt(text, at + 4);
    if (low < 0) return 0;
    const auto offset = static_cast<char32_t>(high * kLiteralUnitCount + low);
    if (offset > 0xFFFFF) return 0;
    AppendUtf8(out, 0x10000 + offset);
    return 6;
  }
  if (leader < kStrayByteLeader + 0x80) {
    out += static_cast<char>(0x80 + leader - kStrayByteLeader);
    return 2;
  }
  return 0;
}

void AppendMeaningless(std::string& out, char byte) {
  AppendUtf8(out, kStrayMarkBase + static_cast<std::uint8_t>(byte));
}

}  // namespace

std::string ShiftJisToUtf8(std::string_view shiftJis) {
  const Tables& tables = GetTables();
  std::string out;
  out.reserve(shiftJis.size() * 3 / 2 + 4);
  size_t at = 0;
  while (at < shiftJis.size()) {
    const auto byte = static_cast<std::uint8_t>(shiftJis[at]);
    if (byte < 0x80) {
      out += static_cast<char>(byte);
      ++at;
    } else if (IsLead(byte) && at + 1 < shiftJis.size() &&
               IsTrail(static_cast<std::uint8_t>(shiftJis[at + 1]))) {
      const auto trail = static_cast<std::uint8_t>(shiftJis[at + 1]);
      size_t used = 0;
      if (IsUserLead(byte)) {
        used = DecodeUserArea(shiftJis, at, tables, out);
      } else if (const char16_t character = tables.pair[byte << 8 | trail]; character != 0) {
        AppendUtf8(out, character);
        used = 2;
      }
      if (used == 0) {
        // A double-byte code stays one unit, as byte-level code sees it, even when it means
        // nothing.
        AppendMeaningless(out, shiftJis[at]);
        AppendMeaningless(out, shiftJis[at + 1]);
        used = 2;
      }
      at += used;
    } else if (tables.single[byte] != 0) {
      AppendUtf8(out, tables.single[byte]);
      ++at;
    } else {
      AppendMeaningless(out, shiftJis[at]);
      ++at;
    }
  }
  return out;
}

std::string Utf8ToShiftJis(std::string_view utf8) {
  const Tables& tables = GetTables();
  std::string out;
  out.reserve(utf8.size() + 4);
  size_t at = 0;
  while (at < utf8.size()) {
    const auto byte = static_cast<std::uint8_t>(utf8[at]);
    char32_t character = 0;
    if (byte < 0x80) {
      out += static_cast<char>(byte);
      ++at;
    } else if (const size_t length = DecodeUtf8(utf8, at, &character); length != 0) {
      AppendCharacter(out, tables, character);
      at += length;
    } else {
      AppendUnit(out, kLiteralUnitCount + kStrayByteLeader + (byte - 0x80));
      ++at;
    }
  }
  return out;
}

}  // namespace platform
