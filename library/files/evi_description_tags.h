// EVIDescriptionTags: the tags (name, value) of an EVI file's description text.
//
// Text that does not start with '#' is one tag "comment" holding the whole text, untrimmed.
// Otherwise each
// "#name" line starts a tag (blanks after '#' skipped, the rest of that line dropped); the lines
// after it, with their CR LF, form its value until a line starting with a single '#'. A line
// starting with "##" contributes from its second character. Trailing characters up to code 32
// are trimmed from each value. Names compare exactly (case-sensitive); the first tag of a name
// wins.
//
// Values live on the library heap and stay valid until the next Parse or destruction. Not
// thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "library/core/e_string.h"
#include "library/core/ptr_array.h"

// The fixed keys, by index.
enum class EVIDescriptionKey : std::uint32_t {
  Title = 0,
  VocalPlayer,
  Composer,
  Arranger,
  Source,
  Track,
  ReleaseDate,
  Genre,
  RewindPoint,
  HotSpot,
  Comment,
  Words,
};
inline constexpr std::uint32_t kEviDescriptionKeyCount = 12;
// The key's tag name (ASCII).
const char* GetDescriptionKeyName(EVIDescriptionKey key);

class EVIDescriptionTags {
 public:
  EVIDescriptionTags() = default;
  ~EVIDescriptionTags();
  EVIDescriptionTags(const EVIDescriptionTags&) = delete;
  EVIDescriptionTags& operator=(const EVIDescriptionTags&) = delete;

  // Replaces the tags with those of `text`. False when memory ran out (the tags are then empty).
  [[nodiscard]] bool Parse(const EWideString& text);
  void Clear();

  std::size_t GetCount() const { return tags_.GetSize(); }
  const EWideString& GetName(std::size_t index) const;
  const EWideString& GetValue(std::size_t index) const;
  // The value of the tag named `name` (ASCII), or null.
  const EWideString* Find(const char* name) const;
  const EWideString* Find(EVIDescriptionKey key) const { return Find(GetDescriptionKeyName(key)); }

  // Typed readers. Numbers are decimal with an optional sign; absent tags or parts read as 0.
  std::int32_t GetTrackNumber() const;
  std::int32_t GetRewindPoint() const;
  // "year/month/day": 0 when all three numbers were read, else 1.
  std::int32_t GetReleaseDate(std::int32_t* year, std::int32_t* month, std::int32_t* day) const;
  // "x,y".
  void GetHotSpot(std::int32_t* x, std::int32_t* y) const;

 private:
  [[nodiscard]] bool AddTag(const char16_t* name, std::size_t nameLength, const char16_t* value,
                            std::size_t valueLength);

  EPtrArray tags_;
};
