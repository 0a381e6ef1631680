// EVIFile: an EMC container that reads the information records of picture and sound files, then
// positions itself inside the data stream.
//
// Layout read by Open (records of the container body):
//   "Header  " { "FileHdr " (20 bytes, first word the version), then any of "PrevwInf" (68),
//                "ImageInf" (68), "SoundInf" (40), "Sequence" (8-byte entries), "cpyright" and
//                "descript" (text: 0xFF 0xFE + UTF-16LE, else Shift-JIS) }
//   "Stream  " { "Palette " (up to 1024 bytes), ..., "ImageFrm" ... }
// Unknown tags are skipped. Stored fields other than the version and "SoundInf" (read by the
// sound decoder) are kept as bytes.
//
// Damaged files: a text or sequence record that claims more than its parent or the file holds is
// refused (Open fails with 1) before anything is allocated for it. Text stops at its first NUL.
//
// The source is borrowed (see EMCFile). Open and the accessors are not meant to race with each
// other; EMCFile's navigation takes the object's lock.
#pragma once

#include <cstdint>

#include "library/core/e_string.h"
#include "library/core/esl_result.h"
#include "library/files/emc_file.h"

// Bits of EVIFile::found.
inline constexpr std::uint32_t kEviFoundFileHeader = 0x01;
inline constexpr std::uint32_t kEviFoundPreviewInfo = 0x02;
inline constexpr std::uint32_t kEviFoundImageInfo = 0x04;
inline constexpr std::uint32_t kEviFoundSoundInfo = 0x08;
inline constexpr std::uint32_t kEviFoundRightsText = 0x10;
inline constexpr std::uint32_t kEviFoundDescription = 0x20;
inline constexpr std::uint32_t kEviFoundPalette = 0x40;
inline constexpr std::uint32_t kEviFoundSequence = 0x80;

// The newest file version this reader accepts.
inline constexpr std::uint32_t kEviNewestVersion = 0x00020100;

// How far Open goes.
enum class EVIOpenDepth : std::uint32_t {
  Container = 0,    // the container header only
  Information = 1,  // out of "Header  " again
  Stream = 2,       // inside "Stream  "
  FirstFrame = 3,   // inside the first "ImageFrm" record
};

class EVIFile : public EMCFile {
 public:
  ESL_DECLARE_CLASS(EVIFile, EMCFile)

  EVIFile() = default;
  ~EVIFile() override;

  // Opens the container on `source` and reads the records down to `depth`. 0 on success; the
  // container's or record navigation's codes (1); or one of the messages of evi_texts.h: file
  // header short, version above kEviNewestVersion, neither image nor sound information found.
  [[nodiscard]] EslResult Open(ESLFileObject* source, EVIOpenDepth depth);

  // The sequence table (8 bytes an entry) and its entry count; null when none was read.
  const std::uint8_t* GetSequence(std::uint32_t* count) const {
    if (count) *count = sequence_count;
    return sequence_table;
  }
  // The version word of the file header (0 before one was read).
  std::uint32_t GetVersion() const;

  std::uint32_t found = 0;
  std::uint8_t file_header[20] = {};
  std::uint8_t preview_info[68] = {};
  std::uint8_t image_info[68] = {};
  std::uint8_t sound_info[40] = {};
  std::uint8_t palette[1024] = {};
  EWideString rights_text;
  EWideString description;
  std::uint32_t sequence_count = 0;
  std::uint8_t* sequence_table = nullptr;  // library heap, owned

 private:
  [[nodiscard]] EslResult ReadInformationRecords();
  [[nodiscard]] EslResult ReadText(EWideString& text);
  [[nodiscard]] EslResult ReadSequence();
  // The innermost record's length when the file holds all of it; false when it claims more.
  [[nodiscard]] bool WholeRecordLength(std::uint32_t* length) const;
  void FreeSequence();
};
