/*
 * Parses an EVI description text into name/value tags, each a DescriptionTag held in the tags_
 * pointer array and deleted in Clear. Parse splits the text at '#' lines and adds each tag through
 * AddTag, which frees the tag itself unless the array accepts it. The typed getters look a fixed
 * key up with Find, which returns the first tag whose name matches the key's ASCII name exactly.
 * They then read the numbers in its value with ScanList and ScanDecimal.
 */
#include "library/files/evi_description_tags.h"

#include <new>

#include "library/core/esl_object.h"

namespace {

constexpr const char* kKeyNames[kEviDescriptionKeyCount] = {
    "title",        "vocal-player", "composer",     "arranger", "source",  "track",
    "release-date", "genre",        "rewind-point", "hot-spot", "comment", "words"};

// A tag on the library heap (ESLObject's allocation).
struct DescriptionTag : ESLObject {
  EWideString name;
  EWideString value;
};

bool EqualsAscii(const EWideString& text, const char* ascii) {
  std::size_t i = 0;
  for (; ascii[i] != '\0'; ++i) {
    if (i >= text.Length() || text[i] != static_cast<char16_t>(ascii[i])) return false;
  }
  // The lengths must also be equal, so "title" does not match a tag named "titles".
  return i == text.Length();
}

// Reads a decimal the way scanf's %d does: blanks skipped, an optional sign, at least one digit.
bool ScanDecimal(const char16_t*& p, const char16_t* end, std::int32_t* value) {
  while (p < end && (*p == u' ' || (*p >= u'\t' && *p <= u'\r'))) ++p;
  bool negative = false;
  const char16_t* start = p;
  if (p < end && (*p == u'+' || *p == u'-')) negative = *p++ == u'-';
  // Without a digit, the position goes back to just after the blanks, before any sign.
  if (p >= end || *p < u'0' || *p > u'9') {
    p = start;
    return false;
  }
  // Digits accumulate in unsigned 32-bit arithmetic, and a negative result comes from unsigned
  // negation before the cast: "-12" gives 0u - 12, which casts to -12.
  std::uint32_t magnitude = 0;
  while (p < end && *p >= u'0' && *p <= u'9') magnitude = magnitude * 10u + (*p++ - u'0');
  *value = static_cast<std::int32_t>(negative ? 0u - magnitude : magnitude);
  return true;
}

// Reads numbers separated by `separator` into `values`; how many were read.
int ScanList(const EWideString* text, char16_t separator, std::int32_t* values, int count) {
  // Zeroing first makes every part that is not read come back as 0, which GetReleaseDate and
  // GetHotSpot rely on.
  for (int i = 0; i < count; ++i) values[i] = 0;
  if (!text) return 0;
  const char16_t* p = text->Data();
  const char16_t* end = p + text->Length();
  int read = 0;
  while (read < count) {
    if (read > 0) {
      // The separator must follow the previous number directly; blanks are allowed only after it.
      // So "2003/7/15" reads 3 numbers and "2003 /7" reads 1.
      if (p >= end || *p != separator) break;
      ++p;
    }
    if (!ScanDecimal(p, end, &values[read])) break;
    ++read;
  }
  return read;
}

}  // namespace

const char* GetDescriptionKeyName(EVIDescriptionKey key) {
  const auto index = static_cast<std::uint32_t>(key);
  // A key outside the table gives an empty name.
  return index < kEviDescriptionKeyCount ? kKeyNames[index] : "";
}

EVIDescriptionTags::~EVIDescriptionTags() { Clear(); }

void EVIDescriptionTags::Clear() {
  for (std::size_t i = 0; i < tags_.GetSize(); ++i) {
    // The cast back to DescriptionTag makes delete run on the type that was allocated.
    delete static_cast<DescriptionTag*>(tags_.GetAt(i));
  }
  tags_.RemoveAll();
}

const EWideString& EVIDescriptionTags::GetName(std::size_t index) const {
  return static_cast<const DescriptionTag*>(tags_.GetAt(index))->name;
}

const EWideString& EVIDescriptionTags::GetValue(std::size_t index) const {
  return static_cast<const DescriptionTag*>(tags_.GetAt(index))->value;
}

bool EVIDescriptionTags::AddTag(const char16_t* name, std::size_t nameLength, const char16_t* value,
                                std::size_t valueLength) {
  auto* tag = new DescriptionTag;
  if (!tag) return false;
  // Until tags_ accepts it, the tag is owned here and deleted on any failure.
  if (!tag->name.Assign(name, nameLength) || !tag->value.Assign(value, valueLength) ||
      !tags_.Add(tag)) {
    delete tag;
    return false;
  }
  return true;
}

bool EVIDescriptionTags::Parse(const EWideString& text) {
  Clear();
  const char16_t* p = text.Data();
  const char16_t* end = p + text.Length();
  // Empty text also lands here; its Data() may be null, hence the empty literal.
  if (text.IsEmpty() || *p != u'#') {
    if (AddTag(u"comment", 7, p ? p : u"", text.Length())) return true;
    Clear();
    return false;
  }
  // The end of the line starting at `at`, after its line feed.
  auto lineEnd = [end](const char16_t* at) {
    while (at < end && *at != u'\n') ++at;
    return at < end ? at + 1 : end;
  };
  EWideString value;
  while (p < end) {
    // Every pass starts at a '#': the first was checked above, and the value loop stops only at
    // one.
    ++p;  // the '#'
    while (p < end && *p <= 32) ++p;
    const char16_t* name = p;
    while (p<end&& * p> 32) ++p;
    const std::size_t nameLength = static_cast<std::size_t>(p - name);
    // Whatever follows the name on its line is dropped.
    p = lineEnd(p);
    value.Clear();
    // The value runs line by line until a line that starts with a single '#', and a '#' as the
    // last character also ends it. For example, "#title\r\n Song\r\n##x\r\n#genre\r\nPop" gives
    // title " Song\r\n#x" and genre "Pop".
    while (p < end && !(*p == u'#' && (p + 1 >= end || p[1] != u'#'))) {
      const char16_t* next = lineEnd(p);
      // A "##" line contributes from its second character.
      const char16_t* from = *p == u'#' ? p + 1 : p;
      if (!value.Append(from, static_cast<std::size_t>(next - from))) {
        Clear();
        return false;
      }
      p = next;
    }
    // Trailing blanks and line ends belong to no value.
    std::size_t valueLength = value.Length();
    while (valueLength > 0 && value[valueLength - 1] <= 32) --valueLength;
    // value is reused across tags, and an empty value may have no data pointer.
    if (!AddTag(name, nameLength, value.Data() ? value.Data() : u"", valueLength)) {
      Clear();
      return false;
    }
  }
  return true;
}

const EWideString* EVIDescriptionTags::Find(const char* name) const {
  for (std::size_t i = 0; i < tags_.GetSize(); ++i) {
    const auto* tag = static_cast<const DescriptionTag*>(tags_.GetAt(i));
    if (EqualsAscii(tag->name, name)) return &tag->value;
  }
  return nullptr;
}

std::int32_t EVIDescriptionTags::GetTrackNumber() const {
  std::int32_t value = 0;
  ScanList(Find(EVIDescriptionKey::Track), u',', &value, 1);
  return value;
}

std::int32_t EVIDescriptionTags::GetRewindPoint() const {
  std::int32_t value = 0;
  ScanList(Find(EVIDescriptionKey::RewindPoint), u',', &value, 1);
  return value;
}

std::int32_t EVIDescriptionTags::GetReleaseDate(std::int32_t* year, std::int32_t* month,
                                                std::int32_t* day) const {
  std::int32_t parts[3];
  const int read = ScanList(Find(EVIDescriptionKey::ReleaseDate), u'/', parts, 3);
  if (year) *year = parts[0];
  if (month) *month = parts[1];
  if (day) *day = parts[2];
  return read == 3 ? 0 : 1;
}

void EVIDescriptionTags::GetHotSpot(std::int32_t* x, std::int32_t* y) const {
  std::int32_t parts[2];
  ScanList(Find(EVIDescriptionKey::HotSpot), u',', parts, 2);
  if (x) *x = parts[0];
  if (y) *y = parts[1];
}
