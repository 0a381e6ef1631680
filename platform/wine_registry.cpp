// Sections: text (UTF-8 / UTF-16, case folding, escapes); the hive file (reading, keys, values);
// drive paths; the public functions.
#include "platform/wine_registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/debug_trace.h"
#include "platform/registry.h"
#include "platform/text_encoding.h"

namespace platform {
namespace {

// A big prefix with much software installed has hives of tens of megabytes.
constexpr std::size_t kMaxHiveBytes = std::size_t{128} << 20;
// Caps the decoded bytes of one hex value; ParseHexBytes fails past it.
constexpr std::size_t kMaxValueBytes = std::size_t{1} << 20;
// The first line of every hive; both ReadHive and WineQueryValueInText treat text without it as
// having no keys.
constexpr std::string_view kHeader = "WINE REGISTRY Version 2";

// Trace lines carry UTF-8 paths; the Shift-JIS conversion escapes characters code page 932 lacks
// rather than dropping them.
void Trace(const std::string& utf8Line) { DebugTrace(Utf8ToShiftJis(utf8Line + "\n").c_str()); }

// ---- Text ------------------------------------------------------------------------------------

// Appends the code point of the UTF-8 sequence at *position (advanced past it); a byte that does
// not start a valid sequence becomes U+FFFD.
void AppendUtf8CodePoint(std::string_view text, std::size_t* position, std::u16string* out) {
  unsigned char lead = static_cast<unsigned char>(text[*position]);
  // The length comes from the lead byte's high bits: 110xxxxx gives 2, 1110xxxx 3, 11110xxx 4. A
  // continuation byte 10xxxxxx or a byte 0xF8 and above gives 0, meaning invalid.
  int length = lead < 0x80         ? 1
               : (lead >> 5) == 6  ? 2
               : (lead >> 4) == 14 ? 3
               : (lead >> 3) == 30 ? 4
                                   : 0;
  char32_t codePoint = length == 1   ? lead
                       : length == 2 ? lead & 0x1F
                       : length == 3 ? lead & 0x0F
                                     : lead & 0x07;
  // A sequence cut off by the end of the text is invalid rather than read past.
  bool valid = length != 0 && *position + length <= text.size();
  for (int i = 1; valid && i < length; ++i) {
    unsigned char next = static_cast<unsigned char>(text[*position + i]);
    valid = (next >> 6) == 2;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  // Values above U+10FFFF and encoded surrogates also become U+FFFD; only one byte is skipped, so
  // the bytes after it are decoded afresh.
  if (!valid || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint < 0xE000)) {
    out->push_back(u'\uFFFD');
    *position += 1;
    return;
  }
  *position += length;
  // Example: U+1F600 less 0x10000 is 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 =
  // 0xDE00.
  if (codePoint >= 0x10000) {
    codePoint -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
  } else {
    out->push_back(static_cast<char16_t>(codePoint));
  }
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  for (std::size_t position = 0; position < text.size();)
    AppendUtf8CodePoint(text, &position, &out);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t codePoint = text[i];
    // A high surrogate joins with a following low one into one code point; either alone becomes
    // U+FFFD.
    if (codePoint >= 0xD800 && codePoint < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (codePoint >= 0xD800 && codePoint < 0xE000) {
      codePoint = 0xFFFD;  // a lone surrogate
    }
    // Example: U+00E9 is below 0x800, so it takes two bytes, 0xC0 | 0x03 = C3 and 0x80 | 0x29 =
    // A9.
    if (codePoint < 0x80) {
      out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
      out += static_cast<char>(0xC0 | (codePoint >> 6));
      out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
      out += static_cast<char>(0xE0 | (codePoint >> 12));
      out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (codePoint >> 18));
      out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
  }
  return out;
}

// Registry names ignore case; ASCII and Latin-1 letters cover the names games use.
std::u16string Fold(std::u16string text) {
  for (char16_t& c : text) {
    // Adding 32 maps A-Z to a-z and 0xC0-0xDE to 0xE0-0xFE. 0xD7 is left out because 0xF7 is not
    // its lowercase form.
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) c += 32;
  }
  return text;
}

// Returns -1 for a non-hex character; every caller tests for it before using the value.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes escaped text from *position up to `stop` (a closing quote; none for key names) and
// leaves *position on the stop character. Escapes: \\ \" the C letters, \x with up to four hex
// digits (a UTF-16 code unit), \ with up to three octal digits; other bytes are UTF-8.
std::u16string Unescape(std::string_view text, std::size_t* position, char stop) {
  std::u16string out;
  std::size_t& i = *position;
  // A backslash that is the last byte is kept as a literal backslash.
  while (i < text.size() && text[i] != stop) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      AppendUtf8CodePoint(text, &i, &out);
      continue;
    }
    // Past these two steps, i points just after the escape letter.
    char escape = text[++i];
    ++i;
    switch (escape) {
      case 'a':
        out += u'\a';
        break;
      case 'b':
        out += u'\b';
        break;
      case 'e':
        out += u'\x1B';
        break;
      case 'f':
        out += u'\f';
        break;
      case 'n':
        out += u'\n';
        break;
      case 'r':
        out += u'\r';
        break;
      case 't':
        out += u'\t';
        break;
      case 'v':
        out += u'\v';
        break;
      case 'x': {
        char16_t unit = 0;
        int digits = 0;
        // Up to four hex digits make one UTF-16 unit, e.g. \x41 gives 'A'; a fifth digit stays
        // ordinary text.
        while (digits < 4 && i < text.size() && HexValue(text[i]) >= 0) {
          unit = static_cast<char16_t>(unit * 16 + HexValue(text[i++]));
          ++digits;
        }
        // A \x with no digit after it stands for the letter x.
        out += digits ? unit : u'x';
        break;
      }
      default:
        if (escape >= '0' && escape <= '7') {
          char16_t unit = static_cast<char16_t>(escape - '0');
          // At most three octal digits are read: \101 is 65, 'A', and \0 before a non-digit is a
          // zero unit.
          for (int digits = 1; digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7';
               ++digits) {
            unit = static_cast<char16_t>(unit * 8 + (text[i++] - '0'));
          }
          out += unit;
        } else {
          --i;  // \\, \" and anything else stand for the character itself
          AppendUtf8CodePoint(text, &i, &out);
        }
    }
  }
  return out;
}

// A UTF-16 text (zeros inside separate the strings of a REG_MULTI_SZ) in Shift-JIS, zeros kept.
std::string Utf16ToShiftJis(std::u16string_view text) {
  std::string out;
  std::size_t start = 0;
  // The test is <= so that the piece after the last zero, even an empty one, is converted. Each
  // piece goes separately from UTF-16 to UTF-8 to Shift-JIS, and the zeros go back between them;
  // u"a\0b" becomes "a", a zero, "b".
  while (start <= text.size()) {
    std::size_t zero = text.find(u'\0', start);
    if (zero == std::u16string_view::npos) zero = text.size();
    out += Utf8ToShiftJis(Utf16ToUtf8(text.substr(start, zero - start)));
    if (zero < text.size()) out += '\0';
    start = zero + 1;
  }
  return out;
}

// ---- The hive file ---------------------------------------------------------------------------

std::string HomeWinePrefix() {
  // A non-empty ESL_REGISTRY_ROOT turns off the ~/.wine default, as does a missing or empty HOME;
  // the prefix is then empty unless WINEPREFIX is set.
  const char* storeRoot = std::getenv("ESL_REGISTRY_ROOT");
  const char* home = std::getenv("HOME");
  if ((storeRoot && *storeRoot) || !home || !*home) return {};
  return std::string(home) + "/.wine";
}

enum class HiveState { Ok, Missing };

HiveState ReadHive(WineHive hive, std::string* text) {
  std::string prefix = WinePrefixFolder();
  if (prefix.empty()) return HiveState::Missing;
  std::string path = prefix + (hive == WineHive::Machine ? "/system.reg" : "/user.reg");
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return HiveState::Missing;
  struct stat info {};
  // Only a regular file within kMaxHiveBytes is read. The size is checked again while reading,
  // because the file may grow after fstat.
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            static_cast<std::size_t>(info.st_size) <= kMaxHiveBytes;
  text->clear();
  char buffer[65536];
  while (ok) {
    ssize_t count = read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried; 0 marks the end of the file, and a negative
    // result any other error.
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      ok = count == 0;
      break;
    }
    text->append(buffer, static_cast<std::size_t>(count));
    ok = text->size() <= kMaxHiveBytes;
  }
  close(fd);
  // A file that does not open returns without a trace; one that is unreadable, oversized or
  // headerless is traced first.
  if (!ok || !text->starts_with(kHeader)) {
    Trace("Wine registry file skipped (unreadable or not a Wine registry): " + path);
    return HiveState::Missing;
  }
  return HiveState::Ok;
}

// The line starting at *position without its end (LF or CRLF); *position moves to the next line.
std::string_view NextLine(std::string_view text, std::size_t* position) {
  std::size_t end = text.find('\n', *position);
  if (end == std::string_view::npos) end = text.size();
  std::string_view line = text.substr(*position, end - *position);
  *position = end < text.size() ? end + 1 : end;
  // Dropping the CR lets CRLF hives read like LF ones.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The folded path of a key line "[name\\name] timestamp", or false for other lines.
bool KeyLinePath(std::string_view line, std::u16string* path) {
  if (line.empty() || line[0] != '[') return false;
  // The last ']' is taken, so a ']' inside the name does not end it early.
  std::size_t close = line.rfind(']');
  if (close == std::string_view::npos || close == 0) return false;
  std::size_t position = 1;
  *path = Fold(Unescape(line.substr(0, close), &position, '\0'));
  return true;
}

// How a key line for this folded path starts in the file, as far as letters, digits and a few
// marks that are never escaped reach ('\' doubled); lines that start otherwise are skipped
// without decoding, which keeps a scan of a big hive cheap.
std::string RawKeyLineStart(const std::u16string& folded) {
  // Example: the folded path software\wine gives [software\\wine. For software\café the start
  // stops at caf, since é is not among the plain characters.
  std::string start = "[";
  for (char16_t c : folded) {
    bool plain = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u' ' || c == u'_' ||
                 c == u'-' || c == u'.' || c == u'{' || c == u'}';
    if (c == u'\\') {
      start += "\\\\";
    } else if (plain) {
      start += static_cast<char>(c);
    } else {
      break;
    }
  }
  return start;
}

bool StartsWithFolded(std::string_view line, std::string_view start) {
  if (line.size() < start.size()) return false;
  for (std::size_t i = 0; i < start.size(); ++i) {
    char c = line[i];
    // Only the line's ASCII letters are lowered; start has no capitals because it comes from
    // folded text.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != start[i]) return false;
  }
  return true;
}

// Where the lines of the key with this folded path start, or npos.
std::size_t FindKey(std::string_view text, const std::u16string& folded) {
  std::string start = RawKeyLineStart(folded);
  std::size_t position = 0;
  std::u16string path;
  while (position < text.size()) {
    std::string_view line = NextLine(text, &position);
    // The cheap prefix test comes first. Only lines that pass it are fully decoded and compared,
    // since a line with that prefix may still name a different key.
    if (StartsWithFolded(line, start) && KeyLinePath(line, &path) && path == folded) {
      // position is now the line after the key line, where the key's values begin.
      return position;
    }
  }
  return std::string_view::npos;
}

// The machine hive of a 64-bit prefix shows a 32-bit program "Software\Wow6432Node\<rest>" for
// "Software\<rest>".
std::vector<std::u16string> CandidatePaths(WineHive hive, std::string_view keyPath) {
  // keyPath arrives in Shift-JIS and is folded so that case is ignored; trailing backslashes are
  // stripped.
  std::u16string folded = Fold(Utf8ToUtf16(ShiftJisToUtf8(keyPath)));
  while (!folded.empty() && folded.back() == u'\\') folded.pop_back();
  std::vector<std::u16string> paths;
  const std::u16string software = u"software\\";
  // Example: Software\Foo in the machine hive tries software\wow6432node\foo first, then
  // software\foo. A path already under Wow6432Node, or that key itself, is tried only as given.
  if (hive == WineHive::Machine && folded.compare(0, software.size(), software) == 0 &&
      folded.compare(software.size(), 12, u"wow6432node\\") != 0 &&
      folded != software + u"wow6432node") {
    paths.push_back(software + u"wow6432node\\" + folded.substr(software.size()));
  }
  paths.push_back(folded);
  return paths;
}

// Parses "hex:" / "hex(N):" bytes from `position` in `line`, following continuation lines (a
// trailing '\').
bool ParseHexBytes(std::string_view text, std::size_t* next, std::string_view line,
                   std::size_t position, std::string* data) {
  // Bytes come as pairs of hex digits, separated by commas or blanks. A backslash ending the line
  // continues on the next line, read at *next.
  data->clear();
  while (true) {
    while (position < line.size()) {
      char c = line[position];
      if (c == ',' || c == ' ' || c == '\t') {
        ++position;
      } else if (c == '\\' && position + 1 == line.size()) {
        break;
      } else {
        // A single hex digit left at the end of the line fails the value.
        if (position + 1 >= line.size()) return false;
        int high = HexValue(c), low = HexValue(line[position + 1]);
        if (high < 0 || low < 0 || data->size() >= kMaxValueBytes) return false;
        data->push_back(static_cast<char>(high * 16 + low));
        position += 2;
      }
    }
    // The loop ends at a line without a trailing backslash or at the end of the text; *next has
    // moved past each continuation line read.
    if (line.empty() || line.back() != '\\' || *next >= text.size()) return true;
    line = NextLine(text, next);
    position = 0;
  }
}

bool IsStringType(std::uint32_t type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Parses the data after '=' of a value line. String data comes back in *text (UTF-16), other data
// in *data.
bool ParseValueData(std::string_view text, std::size_t* next, std::string_view line,
                    std::size_t position, std::uint32_t* type, std::u16string* utf16,
                    std::string* data) {
  std::string_view rest = line.substr(position);
  // Reads the hex type in "N):" from `from`, at most eight digits, and returns the index after
  // "):" or npos. Example: in str(2):"x" it reads type 2 and returns 7, the quote's index.
  auto parseTypeNumber = [&](std::size_t from, std::uint32_t* number) {
    std::size_t close = rest.find("):", from);
    if (close == std::string_view::npos || close == from || close - from > 8)
      return std::string_view::npos;
    *number = 0;
    for (std::size_t i = from; i < close; ++i) {
      if (HexValue(rest[i]) < 0) return std::string_view::npos;
      *number = *number * 16 + static_cast<std::uint32_t>(HexValue(rest[i]));
    }
    return close + 2;
  };
  if (rest.starts_with("\"") || rest.starts_with("str(")) {
    std::size_t quote = 0;
    *type = REG_SZ;
    if (rest[0] == 's' && (quote = parseTypeNumber(4, type)) == std::string_view::npos)
      return false;
    if (quote >= rest.size() || rest[quote] != '"') return false;
    std::size_t end = quote + 1;
    *utf16 = Unescape(rest, &end, '"');
    // Unescape stops on the closing quote, so end < size means it was found; a string without one
    // is rejected.
    return end < rest.size();
  }
  if (rest.starts_with("dword:")) {
    std::uint32_t number = 0;
    std::size_t digits = 0;
    // At most eight hex digits are read and anything after them is ignored. Example:
    // dword:0000002a stores bytes 2A 00 00 00, low byte first.
    for (std::size_t i = 6; i < rest.size() && HexValue(rest[i]) >= 0 && digits < 8;
         ++i, ++digits) {
      number = number * 16 + static_cast<std::uint32_t>(HexValue(rest[i]));
    }
    if (digits == 0) return false;
    *type = REG_DWORD;
    data->assign({static_cast<char>(number), static_cast<char>(number >> 8),
                  static_cast<char>(number >> 16), static_cast<char>(number >> 24)});
    return true;
  }
  std::size_t bytes = 0;
  if (rest.starts_with("hex:")) {
    *type = REG_BINARY;
    bytes = 4;
  } else if (rest.starts_with("hex(")) {
    // For hex(N): the type is N, and bytes becomes the offset just past the colon.
    if ((bytes = parseTypeNumber(4, type)) == std::string_view::npos) return false;
  } else {
    return false;
  }
  if (!ParseHexBytes(text, next, line, position + bytes, data)) return false;
  if (IsStringType(*type)) {
    utf16->clear();
    // String types written as hex are UTF-16 little-endian byte pairs; an odd last byte is
    // dropped. Example: 41 00 42 00 gives "AB".
    for (std::size_t i = 0; i + 1 < data->size(); i += 2) {
      utf16->push_back(static_cast<char16_t>(static_cast<unsigned char>((*data)[i]) |
                                             static_cast<unsigned char>((*data)[i + 1]) << 8));
    }
  }
  return true;
}

// Looks for the value among the lines of a key starting at `position`.
bool FindValue(std::string_view text, std::size_t position, const std::u16string& foldedName,
               std::uint32_t* type, std::u16string* utf16, std::string* data) {
  while (position < text.size()) {
    std::string_view line = NextLine(text, &position);
    // A '[' line starts the next key, so the search never reads another key's values.
    if (!line.empty() && line[0] == '[') return false;  // the next key
    std::u16string name;
    std::size_t at = 0;
    // @= is the default value, whose name is empty; in both branches at ends on the '='.
    if (line.starts_with("@=")) {
      at = 1;
    } else if (line.starts_with("\"")) {
      at = 1;
      name = Unescape(line, &at, '"');
      // A quoted name with no closing quote, or not followed by '=', is not a value line and is
      // skipped.
      if (at >= line.size()) continue;
      ++at;
      if (at >= line.size() || line[at] != '=') continue;
    } else {
      continue;  // blank lines, #time, #class, #link, comments
    }
    // Names compare folded, so case is ignored, and the first matching line wins.
    if (Fold(name) != foldedName) continue;
    // A matching name with data that does not parse ends the search with false; no later line is
    // tried.
    return ParseValueData(text, &position, line, at + 1, type, utf16, data);
  }
  return false;
}

// ---- Drive paths -----------------------------------------------------------------------------

bool Exists(const std::string& path) {
  struct stat info {};
  // lstat, so a dangling symbolic link still counts as present.
  return lstat(path.c_str(), &info) == 0;
}

// The entry of `folder` whose name equals `name` but for case, or `name` itself.
std::string SpellingOnDisk(const std::string& folder, const std::string& name) {
  // The exact spelling is tried first, so the folder is read only when it is absent; otherwise the
  // first entry equal under Fold wins, in readdir order.
  if (Exists(folder + "/" + name)) return name;
  DIR* directory = opendir(folder.c_str());
  if (!directory) return name;
  std::u16string wanted = Fold(Utf8ToUtf16(name));
  std::string found = name;
  while (dirent* entry = readdir(directory)) {
    if (Fold(Utf8ToUtf16(entry->d_name)) == wanted) {
      found = entry->d_name;
      break;
    }
  }
  closedir(directory);
  return found;
}

}  // namespace

// ---- The public functions --------------------------------------------------------------------

std::string WinePrefixFolder() {
  const char* prefix = std::getenv("WINEPREFIX");
  // A non-empty WINEPREFIX wins; otherwise ~/.wine, or empty when HomeWinePrefix gives none.
  if (prefix && *prefix) return prefix;
  return HomeWinePrefix();
}

bool WineKeyExists(WineHive hive, std::string_view keyPath) {
  std::string text;
  if (ReadHive(hive, &text) != HiveState::Ok) return false;
  // Any candidate path counts; for machine keys the Wow6432Node form is tried first.
  for (const std::u16string& path : CandidatePaths(hive, keyPath)) {
    if (FindKey(text, path) != std::string_view::npos) return true;
  }
  return false;
}

WineLookup WineQueryValue(WineHive hive, std::string_view keyPath, std::string_view valueName,
                          std::uint32_t* type, std::string* data) {
  std::string text;
  if (ReadHive(hive, &text) != HiveState::Ok) return WineLookup::NoKey;
  // The hive's own text and the current prefix go to WineQueryValueInText, which does all the
  // parsing.
  return WineQueryValueInText(text, hive, keyPath, valueName, WinePrefixFolder(), type, data);
}

WineLookup WineQueryValueInText(std::string_view hiveText, WineHive hive, std::string_view keyPath,
                                std::string_view valueName, const std::string& prefix,
                                std::uint32_t* type, std::string* data) {
  // Text passed in directly is checked for the header too; without it no key is reported.
  if (!hiveText.starts_with(kHeader)) return WineLookup::NoKey;
  // The value name is decoded from Shift-JIS and folded like key paths; an empty name finds the
  // default value written @=.
  std::u16string name = Fold(Utf8ToUtf16(ShiftJisToUtf8(valueName)));
  bool keyFound = false;
  for (const std::u16string& path : CandidatePaths(hive, keyPath)) {
    std::size_t position = FindKey(hiveText, path);
    if (position == std::string_view::npos) continue;
    keyFound = true;
    std::uint32_t valueType = REG_NONE;
    std::u16string utf16;
    std::string bytes;
    // A key without the value moves on to the next candidate, so the plain key is still searched
    // when the Wow6432Node key lacks the value.
    if (!FindValue(hiveText, position, name, &valueType, &utf16, &bytes)) continue;
    if (IsStringType(valueType)) {
      while (!utf16.empty() && utf16.back() == u'\0') utf16.pop_back();
      std::string linuxPath;
      // A single string naming a drive path is returned as the Linux path; any other text, or a
      // path that does not resolve, stays as the Windows text.
      if (valueType != REG_MULTI_SZ) linuxPath = WinePathToLinux(prefix, Utf16ToUtf8(utf16));
      bytes = linuxPath.empty() ? Utf16ToShiftJis(utf16) : Utf8ToShiftJis(linuxPath);
      bytes += '\0';
      if (valueType == REG_MULTI_SZ) bytes += '\0';
    }
    *type = valueType;
    *data = std::move(bytes);
    return WineLookup::Found;
  }
  // NoValue when some candidate key exists, so callers can tell a missing key from a missing
  // value.
  return keyFound ? WineLookup::NoValue : WineLookup::NoKey;
}

std::string WinePathToLinux(const std::string& prefix, std::string_view windowsPath) {
  // Needs a prefix and a drive letter followed by a colon; any third character must be a
  // separator, so C:foo is refused.
  if (prefix.empty() || windowsPath.size() < 2 || windowsPath[1] != ':') return {};
  char letter = windowsPath[0];
  if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter + 32);
  if (letter < 'a' || letter > 'z') return {};
  if (windowsPath.size() > 2 && windowsPath[2] != '\\' && windowsPath[2] != '/') return {};
  char resolved[PATH_MAX];
  std::string drive = prefix + "/dosdevices/" + letter + ":";
  // The drive's entry under dosdevices is resolved to an absolute path; an unmapped letter fails
  // the whole conversion.
  if (!realpath(drive.c_str(), resolved)) return {};
  std::string base = resolved;
  std::vector<std::string> components;
  std::size_t start = 2;
  while (start < windowsPath.size()) {
    std::size_t end = windowsPath.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = windowsPath.size();
    std::string component(windowsPath.substr(start, end - start));
    start = end + 1;
    // Empty and '.' parts are dropped; '..' removes the previous part but never climbs above the
    // drive root.
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (!components.empty()) components.pop_back();
      continue;
    }
    components.push_back(std::move(component));
  }
  // A drive mapped to / starts empty, so the first join does not produce a double slash.
  std::string path = base == "/" ? "" : base;
  for (const std::string& component : components) {
    // Each part takes its case from disk when an entry matches it ignoring case, since Windows
    // names ignore case and Linux names do not; C:\WINDOWS finds an entry named windows.
    std::string spelled = SpellingOnDisk(path.empty() ? "/" : path, component);
    path += '/';
    path += spelled;
  }
  return path.empty() ? "/" : path;
}

}  // namespace platform
