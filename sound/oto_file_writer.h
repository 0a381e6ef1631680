// OTOFileWriter: writes an OTO sound file: an EMC container with "Header  " { "FileHdr " (20
// bytes, version 0x00020100), "SoundInf" (40 bytes), optionally "descript" (Shift-JIS text) }
// and "Stream  " { one "SoundStm" record per frame: the 8-byte frame header, then its data }.
//
// The target is borrowed, must be writable and seekable, and must outlive the writer. Begin,
// then WriteFrame in stream order, then Finish. Not thread-safe.
#pragma once

#include <cstdint>

#include "library/core/esl_result.h"
#include "library/files/emc_writer.h"
#include "sound/oto_sound_info.h"

class OTOFileWriter {
 public:
  explicit OTOFileWriter(ESLFileObject& target) : writer_(target) {}

  // `description` (Shift-JIS, may be null or empty: no record) is stored as given.
  [[nodiscard]] EslResult Begin(const OTOSoundInfo& info, const char* description = nullptr);
  [[nodiscard]] EslResult WriteFrame(const OTOFrameHeader& header, const std::uint8_t* data,
                                     std::uint32_t bytes);
  [[nodiscard]] EslResult Finish();

 private:
  EMCWriter writer_;
};
