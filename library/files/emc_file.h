// EMCFile: reads an EMC record container that sits on another file object (the source).
//
// Layout (integers little-endian): a 64-byte header — magic "Velna" 0x1A 0x00 0x00, 32-bit file
// type, 32-bit reserved word (must be 0), 48-byte zero-padded format name — then records: an
// 8-byte blank-padded tag, a 64-bit data length (all ones: to the end of the source), the data
// (raw bytes or further records).
//
// The file-object operations act on the innermost entered record, with positions relative to
// its first data byte: Read stops at the record's end, Seek clamps to [0, length], GetLength is
// the record's length (low 32 bits). Before any record is entered they act on the container body
// (everything after the header). With no record open (closed, or the body left) Read, GetLength
// and GetPosition give 0. Write is not supported (0): containers are written with EMCWriter.
//
// Damaged containers: a record that claims more than its parent holds (or more than the source
// holds) keeps its declared length in GetLength, but reads and seeks inside it stop at the
// parent's end, so nothing outside the parent can be reached through it.
//
// The source is borrowed: it must outlive the container's use, and Close does not close it. The
// container moves the source's position; code reading the source directly must expect that.
// Every operation takes the object's lock.
#pragma once

#include <cstdint>

#include "library/files/file_object.h"

// Size of the container's file header.
inline constexpr std::uint32_t kEmcHeaderSize = 64;
// Size of a record header (tag and 64-bit length).
inline constexpr std::uint32_t kEmcRecordHeaderSize = 16;
// The length value that means "to the end of the source".
inline constexpr std::uint64_t kEmcLengthToEnd = ~std::uint64_t{0};

// The container's file header as stored.
struct EMCFileHeader {
  char magic[8];            // "Velna" 0x1A 0x00 0x00
  std::uint32_t file_type;  // e.g. 0x02000400 for archives; not checked on reading
  std::uint32_t reserved;   // 0
  char format_name[48];     // ASCII, zero-padded
};
static_assert(sizeof(EMCFileHeader) == kEmcHeaderSize);

inline constexpr char kEmcMagic[8] = {'V', 'e', 'l', 'n', 'a', 0x1A, 0x00, 0x00};

class EMCFile : public ESLFileObject {
 public:
  ESL_DECLARE_CLASS(EMCFile, ESLFileObject)

  EMCFile() = default;
  ~EMCFile() override;

  // Opens the container on `source` at its current position. `header` must be null (reading);
  // a non-null header (writing) is not supported and gives 1. Reads and checks the 64-byte
  // header: short → trace "file header read failed", 1; bad magic or non-zero reserved word →
  // trace "invalid file header", 1. The file type and format name are not checked. On success
  // the container body is the current level; `attributes` = the source's without FileNew.
  [[nodiscard]] EslResult Open(ESLFileObject* source, const EMCFileHeader* header = nullptr);
  // Leaves every record and forgets the source (which stays open).
  void Close();

  // The header as read by Open (zeros while closed).
  const EMCFileHeader& GetFileHeader() const { return header; }
  ESLFileObject* GetSource() const { return source; }

  // Caller owns the result (delete): an EMCFile on a duplicate of the source, positioned where
  // this one is, with a copy of the record stack. Null on failure or while closed. The duplicate
  // borrows the duplicated source and deletes it when it is deleted or closed.
  ESLFileObject* Duplicate() override;
  std::uint32_t Read(void* destination, std::uint32_t bytes) override;
  std::uint32_t Write(const void* source, std::uint32_t bytes) override;
  std::uint32_t GetLength() override;
  std::uint32_t Seek(std::int32_t offset, SeekOrigin origin) override;
  std::uint32_t GetPosition() override;

  // EnterRecord and LeaveRecord navigate with EMCFile's own Read and Seek, whatever a derived
  // class makes of those.
  //
  // Enters the next record of the current level whose tag equals the 8 bytes at `tag` (null:
  // the next record, whatever its tag), skipping the others. 0 on success; 1 when the level ends
  // first, a record header is short, or a length has a non-zero high half without being all ones.
  // A failed search leaves the position wherever the search stopped.
  virtual EslResult EnterRecord(const char* tag);
  // Moves to the end of the innermost record and leaves it; nothing when no record is open.
  // Always 0. Leaving the container body ends it.
  virtual EslResult LeaveRecord();

  // The queries below do not take the lock; hold it when other threads may navigate.
  // Nesting depth: 0 closed or body left, 1 the container body, 2 inside a top-level record...
  std::uint32_t GetRecordDepth() const;
  // The innermost record's tag (8 bytes, not terminated; zeros for the body), null when none.
  const char* GetRecordTag() const;
  // The innermost record's source position of its first data byte (0 when none).
  std::uint32_t GetRecordBase() const;

 protected:
  struct RecordNode {
    RecordNode* parent;  // next outer record
    std::uint32_t base;  // source position of the first data byte
    char tag[8];
    std::uint64_t length;  // data length; all ones replaced by what the source holds
    std::uint64_t end;     // source position where reading stops: min(base + length, parent's end)
  };

  // Frees every node without moving the source.
  void FreeRecordStack();

  ESLFileObject* source = nullptr;  // borrowed
  RecordNode* record_stack = nullptr;
  EMCFileHeader header{};

 private:
  ESLFileObject* ownedSource_ = nullptr;  // a duplicate's own source, deleted on Close
};
