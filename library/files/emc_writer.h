// EMCWriter: writes an EMC record container (the layout EMCFile reads) onto a writable, seekable
// file object: the 64-byte header, then nested records whose 64-bit lengths are filled in when
// each record ends, with raw data inside them.
//
// Offsets reported by the writer are relative to the container body (the first byte after the
// header), the way archive directories locate their records. The container starts at the
// target's position when WriteHeader is called; the writer moves the target's position and
// leaves it after the last byte written.
//
// Limits: records nest at most kMaxDepth deep; the container must end before 2 GiB into the
// target (positions reach the target through 32-bit seeks). The target is borrowed and must
// outlive the writer. Not thread-safe; one writer per target at a time.
#pragma once

#include <cstdint>

#include "library/core/esl_result.h"
#include "library/files/file_object.h"

class EMCWriter {
 public:
  static constexpr std::uint32_t kMaxDepth = 32;

  explicit EMCWriter(ESLFileObject& target) : target_(target) {}
  EMCWriter(const EMCWriter&) = delete;
  EMCWriter& operator=(const EMCWriter&) = delete;

  // Writes the header at the target's position: magic, `fileType`, reserved 0, `formatName`
  // (ASCII, cut to 47 bytes, zero-padded). EslInvalidParameter when called twice;
  // EslGeneralError when the target takes fewer bytes.
  [[nodiscard]] EslResult WriteHeader(std::uint32_t fileType, const char* formatName);
  // Starts a record inside the current one. `tag` is up to 8 characters, blank-padded when
  // shorter (a terminated text; "filedata" fills all 8). Stores the body offset of the record's
  // header (what EMCFile seeks to before EnterRecord) in `bodyOffset` when given.
  // EslInvalidParameter before WriteHeader or past kMaxDepth; EslGeneralError on a short write.
  [[nodiscard]] EslResult BeginRecord(const char* tag, std::uint32_t* bodyOffset = nullptr);
  // Appends raw bytes at the current position. EslGeneralError on a short write.
  [[nodiscard]] EslResult Write(const void* data, std::uint32_t bytes);
  // Fills in the innermost record's length and returns to its end. EslInvalidParameter when no
  // record is open; EslGeneralError when the target cannot seek or write.
  [[nodiscard]] EslResult EndRecord();
  // Ends every open record.
  [[nodiscard]] EslResult Finish();
  // Rewrites `bytes` at `bodyOffset` (already written) and returns to the current position, for
  // directories whose offsets are known only after the records they point at.
  [[nodiscard]] EslResult Overwrite(std::uint32_t bodyOffset, const void* data,
                                    std::uint32_t bytes);

  // The current position relative to the container body (0 before WriteHeader).
  std::uint32_t GetBodyOffset() const { return position_ - bodyStart_; }
  // Records open now.
  std::uint32_t GetDepth() const { return depth_; }

 private:
  [[nodiscard]] EslResult Put(const void* data, std::uint32_t bytes);
  [[nodiscard]] EslResult SeekTo(std::uint32_t position);

  ESLFileObject& target_;
  bool headerWritten_ = false;
  std::uint32_t bodyStart_ = 0;  // target position of the body's first byte
  std::uint32_t position_ = 0;   // target position of the next byte
  std::uint32_t depth_ = 0;
  std::uint32_t lengthFieldAt_[kMaxDepth] = {};  // target position of each open length field
};
