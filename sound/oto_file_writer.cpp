/*
 * Writes an OTO sound file through the EMC writer. Begin writes the container header and a
 * "Header" record holding the file header, the sound information and an optional description. It
 * then opens a "Stream" record that it leaves open, and each WriteFrame nests one "SoundStm"
 * record inside it. Finish passes on to the writer's Finish, so the calls must come in the order
 * Begin, WriteFrame, Finish.
 */
#include "sound/oto_file_writer.h"

#include <cstring>

namespace {
constexpr std::uint32_t kFileVersion = 0x00020100;
constexpr std::uint32_t kSoundFileType = 0x03000100;
}  // namespace

EslResult OTOFileWriter::Begin(const OTOSoundInfo& info, const char* description) {
  std::uint8_t fileHeader[20] = {};
  // The version goes little-endian into the first four bytes of the 20-byte file header, and the
  // other sixteen stay zero.
  for (int i = 0; i < 4; ++i) fileHeader[i] = static_cast<std::uint8_t>(kFileVersion >> (8 * i));
  std::uint8_t soundInfo[kOtoSoundInfoSize];
  info.ToBytes(soundInfo);
  if (EslResult r = writer_.WriteHeader(kSoundFileType, "OTO sound"); r.Failed()) return r;
  if (EslResult r = writer_.BeginRecord("Header"); r.Failed()) return r;
  if (EslResult r = writer_.BeginRecord("FileHdr"); r.Failed()) return r;
  if (EslResult r = writer_.Write(fileHeader, sizeof(fileHeader)); r.Failed()) return r;
  if (EslResult r = writer_.EndRecord(); r.Failed()) return r;
  if (EslResult r = writer_.BeginRecord("SoundInf"); r.Failed()) return r;
  if (EslResult r = writer_.Write(soundInfo, sizeof(soundInfo)); r.Failed()) return r;
  if (EslResult r = writer_.EndRecord(); r.Failed()) return r;
  // A null or empty description writes no record. Otherwise the text is written with its strlen
  // length, without the terminating zero.
  if (description && *description) {
    if (EslResult r = writer_.BeginRecord("descript"); r.Failed()) return r;
    const auto length = static_cast<std::uint32_t>(std::strlen(description));
    if (EslResult r = writer_.Write(description, length); r.Failed()) return r;
    if (EslResult r = writer_.EndRecord(); r.Failed()) return r;
  }
  // Closes "Header". The "Stream" record begun next stays open for WriteFrame, and any earlier
  // failure returns at once with records left open.
  if (EslResult r = writer_.EndRecord(); r.Failed()) return r;
  return writer_.BeginRecord("Stream");
}

EslResult OTOFileWriter::WriteFrame(const OTOFrameHeader& header, const std::uint8_t* data,
                                    std::uint32_t bytes) {
  if (EslResult r = writer_.BeginRecord("SoundStm"); r.Failed()) return r;
  if (EslResult r = writer_.Write(header.bytes, kOtoFrameHeaderSize); r.Failed()) return r;
  // A frame with zero bytes writes only its header, so `data` may then be null.
  if (bytes > 0) {
    if (EslResult r = writer_.Write(data, bytes); r.Failed()) return r;
  }
  return writer_.EndRecord();
}

EslResult OTOFileWriter::Finish() { return writer_.Finish(); }
