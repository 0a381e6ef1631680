/*
 * Writes an EMC container onto a borrowed target, streaming bytes forward through Put and patching
 * earlier bytes through SeekTo. BeginRecord writes a record header with a zero length and pushes
 * the position of that length field onto lengthFieldAt_. EndRecord pops it, writes the real length
 * there and seeks back to the end. position_ mirrors the target's position, so lengths and body
 * offsets are computed rather than queried. WriteHeader must come first.
 */
#include "library/files/emc_writer.h"

#include <algorithm>
#include <cstring>

#include "library/files/emc_file.h"

namespace {

// The largest target position SeekTo can reach, since positions go to Seek as int32_t.
constexpr std::uint32_t kMaxPosition = 0x7FFFFFFF;

void StoreLe32(std::uint8_t* bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void StoreLe64(std::uint8_t* bytes, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

EslResult EMCWriter::Put(const void* data, std::uint32_t bytes) {
  // The test uses subtraction so the sum cannot wrap: at position_ 0x7FFFFFF0, a 0x20-byte write
  // fails because 0x20 > 0xF. A short write still advances position_ by what the target took.
  if (bytes > kMaxPosition - position_) return EslGeneralError;
  const std::uint32_t written = target_.Write(data, bytes);
  position_ += written;
  return written == bytes ? EslSuccess : EslGeneralError;
}

EslResult EMCWriter::SeekTo(std::uint32_t position) {
  if (position > kMaxPosition) return EslGeneralError;
  // Any Seek result other than the requested position counts as failure, and position_ then stays
  // unchanged.
  if (target_.Seek(static_cast<std::int32_t>(position), SeekOrigin::Begin) != position) {
    return EslGeneralError;
  }
  position_ = position;
  return EslSuccess;
}

EslResult EMCWriter::WriteHeader(std::uint32_t fileType, const char* formatName) {
  if (headerWritten_) return EslInvalidParameter;
  std::uint8_t header[kEmcHeaderSize] = {};
  std::memcpy(header, kEmcMagic, sizeof(kEmcMagic));
  StoreLe32(header + 8, fileType);
  StoreLe32(header + 12, 0);
  if (formatName) {
    // Cut to 47 bytes so that the name stays zero-terminated in its 48-byte field.
    const std::size_t nameLength = std::min<std::size_t>(std::strlen(formatName), 47);
    std::memcpy(header + 16, formatName, nameLength);
  }
  // The container starts wherever the target already is, so bodyStart_ ends up as that position
  // plus 64.
  position_ = target_.GetPosition();
  if (position_ > kMaxPosition) return EslGeneralError;
  headerWritten_ = true;
  const EslResult result = Put(header, kEmcHeaderSize);
  bodyStart_ = position_;
  return result;
}

EslResult EMCWriter::BeginRecord(const char* tag, std::uint32_t* bodyOffset) {
  if (!headerWritten_ || depth_ >= kMaxDepth || !tag) return EslInvalidParameter;
  std::uint8_t recordHeader[kEmcRecordHeaderSize];
  std::memset(recordHeader, ' ', 8);
  // Only the tag's characters are copied; the rest of the 8 bytes stay blank from the memset.
  std::memcpy(recordHeader, tag, std::min<std::size_t>(std::strlen(tag), 8));
  StoreLe64(recordHeader + 8, 0);  // filled in by EndRecord
  // The offset is taken before the header is written, so it points at the record header, not at
  // its data.
  if (bodyOffset) *bodyOffset = GetBodyOffset();
  const std::uint32_t lengthField = position_ + 8;
  if (Put(recordHeader, kEmcRecordHeaderSize).Failed()) return EslGeneralError;
  lengthFieldAt_[depth_++] = lengthField;
  return EslSuccess;
}

EslResult EMCWriter::Write(const void* data, std::uint32_t bytes) {
  if (!headerWritten_) return EslInvalidParameter;
  return Put(data, bytes);
}

EslResult EMCWriter::EndRecord() {
  if (depth_ == 0) return EslInvalidParameter;
  const std::uint32_t end = position_;
  const std::uint32_t lengthField = lengthFieldAt_[--depth_];
  std::uint8_t length[8];
  // The length counts only the data after the 16-byte header. A header at 64 has its field at 72
  // and data from 80; ending at 90 stores 10.
  StoreLe64(length, end - (lengthField + 8));
  if (SeekTo(lengthField).Failed() || Put(length, sizeof(length)).Failed()) {
    return EslGeneralError;
  }
  return SeekTo(end);
}

EslResult EMCWriter::Finish() {
  // Records close innermost first, and each is patched before the next outer one.
  while (depth_ > 0) {
    if (EndRecord().Failed()) return EslGeneralError;
  }
  return EslSuccess;
}

EslResult EMCWriter::Overwrite(std::uint32_t bodyOffset, const void* data, std::uint32_t bytes) {
  if (!headerWritten_) return EslInvalidParameter;
  const std::uint32_t end = position_;
  // Both bounds are tested by subtraction against the body written so far. With 100 body bytes,
  // offset 96 and 8 bytes give 8 > 4 and are refused.
  if (bodyOffset > end - bodyStart_ || bytes > end - bodyStart_ - bodyOffset) {
    return EslInvalidParameter;
  }
  if (SeekTo(bodyStart_ + bodyOffset).Failed() || Put(data, bytes).Failed()) {
    return EslGeneralError;
  }
  return SeekTo(end);
}
