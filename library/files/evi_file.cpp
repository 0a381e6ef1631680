/*
 * Opens an EVI file as an EMC container and reads its header records into the object's fields,
 * going as deep as the requested EVIOpenDepth. Open walks into Header, then FileHdr inside it,
 * then the information records that follow through ReadInformationRecords. At the deeper depths it
 * also enters Stream and skips through its records up to the first ImageFrm, which it leaves
 * entered. Each piece read sets a bit in found. The sequence table lives on the library heap and
 * is released by FreeSequence, and ReadText decodes the rights and description texts to UTF-16.
 */
#include "library/files/evi_file.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "library/core/heap.h"
#include "library/files/evi_texts.h"
#include "platform/text_encoding.h"

namespace {

constexpr char kHeaderTag[] = "Header  ";
constexpr char kFileHeaderTag[] = "FileHdr ";
constexpr char kStreamTag[] = "Stream  ";

// All 8 bytes are compared, so names must carry their blank padding, as in "Palette ".
bool TagIs(const char* tag, const char* name) { return std::memcmp(tag, name, 8) == 0; }

std::uint32_t LoadLe32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

// Appends UTF-8 `text` as UTF-16; a malformed sequence becomes U+FFFD.
bool AppendUtf8AsWide(EWideString& out, const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::uint32_t point = 0xFFFD;
    std::size_t extra = 0;
    if (lead < 0x80) {
      point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      point = lead & 0x1F;
      extra = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      point = lead & 0x0F;
      extra = 2;
    } else if ((lead & 0xF8) == 0xF0) {
      point = lead & 0x07;
      extra = 3;
    }
    ++i;
    // A bad continuation byte breaks out before ++i, so that byte is read again as the next lead.
    // Leads 0x80–0xBF or from 0xF8 give U+FFFD and consume only themselves.
    for (std::size_t k = 0; k < extra; ++k, ++i) {
      if (i >= text.size() || (static_cast<std::uint8_t>(text[i]) & 0xC0) != 0x80) {
        point = 0xFFFD;
        break;
      }
      point = (point << 6) | (static_cast<std::uint8_t>(text[i]) & 0x3F);
    }
    // Points above U+FFFF become a surrogate pair: U+1F600 leaves 0xF600, which gives 0xD83D and
    // 0xDE00.
    if (point >= 0x10000) {
      point -= 0x10000;
      if (!out.Append(static_cast<char16_t>(0xD800 + (point >> 10))) ||
          !out.Append(static_cast<char16_t>(0xDC00 + (point & 0x3FF)))) {
        return false;
      }
    } else if (!out.Append(static_cast<char16_t>(point))) {
      return false;
    }
  }
  return true;
}

}  // namespace

EVIFile::~EVIFile() { FreeSequence(); }

void EVIFile::FreeSequence() {
  (void)eslHeapFree(nullptr, sequence_table);
  sequence_table = nullptr;
  sequence_count = 0;
}

std::uint32_t EVIFile::GetVersion() const {
  // This is 0 until Open has read the FileHdr record.
  return (found & kEviFoundFileHeader) ? LoadLe32(file_header) : 0;
}

bool EVIFile::WholeRecordLength(std::uint32_t* length) const {
  if (!record_stack) return false;
  const std::uint64_t available = record_stack->end - record_stack->base;
  // A record whose declared length exceeds what its parent holds is refused, so the readers never
  // size a buffer from a length they cannot fill.
  if (record_stack->length > available) return false;
  *length = static_cast<std::uint32_t>(record_stack->length);
  return true;
}

EslResult EVIFile::Open(ESLFileObject* newSource, EVIOpenDepth depth) {
  // The lock covers the whole walk, so no other locked call moves the position between records.
  FileObjectLock hold(*this);
  // State from an earlier open is dropped first, so found reflects only this file.
  FreeSequence();
  found = 0;
  rights_text.Clear();
  description.Clear();
  if (EslResult result = EMCFile::Open(newSource); result.Failed()) return result;
  if (depth == EVIOpenDepth::Container) return EslSuccess;

  if (EslResult result = EnterRecord(kHeaderTag); result.Failed()) return result;
  // EnterRecord skips any records before FileHdr inside Header, so ReadInformationRecords sees
  // only the ones after it.
  if (EslResult result = EnterRecord(kFileHeaderTag); result.Failed()) return result;
  if (EMCFile::Read(file_header, sizeof(file_header)) != sizeof(file_header)) {
    return EslResult::FromMessage(esl::texts::kEviFileHeaderUnreadable);
  }
  (void)LeaveRecord();
  // The flag is set before the version check, so GetVersion still reports a version that is then
  // refused.
  found |= kEviFoundFileHeader;
  if (LoadLe32(file_header) > kEviNewestVersion) {
    return EslResult::FromMessage(esl::texts::kEviFileVersionInvalid);
  }
  if (EslResult result = ReadInformationRecords(); result.Failed()) return result;
  (void)LeaveRecord();
  if (!(found & (kEviFoundImageInfo | kEviFoundSoundInfo))) {
    return EslResult::FromMessage(esl::texts::kEviInfoHeaderMissing);
  }

  if (depth == EVIOpenDepth::Information) return EslSuccess;
  if (EslResult result = EnterRecord(kStreamTag); result.Failed()) return result;
  if (depth == EVIOpenDepth::Stream) return EslSuccess;

  for (;;) {
    // When the stream ends without an ImageFrm, the EnterRecord failure ends the loop and Open
    // fails.
    if (EslResult result = EnterRecord(nullptr); result.Failed()) return result;
    const char* tag = GetRecordTag();
    // The image frame record stays entered, so reading continues inside it.
    if (TagIs(tag, "ImageFrm")) return EslSuccess;
    if (TagIs(tag, "Palette ")) {
      // Zeroing first leaves zeros wherever a short palette record lacks data.
      std::memset(palette, 0, sizeof(palette));
      (void)EMCFile::Read(palette, sizeof(palette));
      found |= kEviFoundPalette;
    }
    (void)LeaveRecord();
  }
}

EslResult EVIFile::ReadInformationRecords() {
  // A failed EnterRecord marks the end of the Header level and is not an error. An info record too
  // short for its field leaves that flag clear and fails nothing.
  while (EnterRecord(nullptr).Succeeded()) {
    const char* tag = GetRecordTag();
    EslResult result = EslSuccess;
    if (TagIs(tag, "PrevwInf")) {
      if (EMCFile::Read(preview_info, sizeof(preview_info)) == sizeof(preview_info)) {
        found |= kEviFoundPreviewInfo;
      }
    } else if (TagIs(tag, "ImageInf")) {
      if (EMCFile::Read(image_info, sizeof(image_info)) == sizeof(image_info)) {
        found |= kEviFoundImageInfo;
      }
    } else if (TagIs(tag, "SoundInf")) {
      if (EMCFile::Read(sound_info, sizeof(sound_info)) == sizeof(sound_info)) {
        found |= kEviFoundSoundInfo;
      }
    } else if (TagIs(tag, "Sequence")) {
      result = ReadSequence();
    } else if (TagIs(tag, "cpyright")) {
      result = ReadText(rights_text);
      if (result.Succeeded()) found |= kEviFoundRightsText;
    } else if (TagIs(tag, "descript")) {
      result = ReadText(description);
      if (result.Succeeded()) found |= kEviFoundDescription;
    }
    (void)LeaveRecord();
    if (result.Failed()) return result;
  }
  return EslSuccess;
}

EslResult EVIFile::ReadSequence() {
  std::uint32_t length = 0;
  if (!WholeRecordLength(&length)) return EslGeneralError;
  FreeSequence();
  // Entries are 8 bytes and a trailing partial entry is ignored: 20 bytes give 2 entries.
  const std::uint32_t count = length / 8;
  if (count == 0) return EslSuccess;
  sequence_table = static_cast<std::uint8_t*>(eslHeapAllocate(nullptr, count * 8u, 0));
  if (!sequence_table) return EslGeneralError;
  sequence_count = count;
  // A short read keeps the table and count but leaves kEviFoundSequence clear.
  if (EMCFile::Read(sequence_table, count * 8u) == count * 8u) found |= kEviFoundSequence;
  return EslSuccess;
}

EslResult EVIFile::ReadText(EWideString& text) {
  text.Clear();
  std::uint32_t length = 0;
  if (!WholeRecordLength(&length)) return EslGeneralError;
  auto* bytes = static_cast<std::uint8_t*>(eslHeapAllocate(nullptr, length + 1u, 0));
  if (!bytes) return EslGeneralError;
  // From here on, length is what was actually read.
  length = EMCFile::Read(bytes, length);
  bool stored = true;
  // A leading FF FE marks UTF-16LE. Units are taken in byte pairs up to a zero unit, and an odd
  // last byte is dropped.
  if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    for (std::uint32_t i = 2; i + 1 < length && stored; i += 2) {
      const auto unit = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
      if (unit == 0) break;
      stored = text.Append(unit);
    }
  } else {
    const auto* chars = reinterpret_cast<const char*>(bytes);
    // Any other text runs to the first NUL or the end of the data. It is passed through
    // platform::ShiftJisToUtf8 and then decoded as UTF-8.
    const std::size_t textLength = std::find(chars, chars + length, '\0') - chars;
    stored = AppendUtf8AsWide(text, platform::ShiftJisToUtf8(std::string_view(chars, textLength)));
  }
  (void)eslHeapFree(nullptr, bytes);
  return stored ? EslSuccess : EslGeneralError;
}
