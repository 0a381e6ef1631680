/*
 * Reads a container made of a fixed header followed by nested tagged records, and presents the
 * innermost open record as a file of its own over a source file. Open checks the header and pushes
 * a root node spanning the rest of the source. EnterRecord reads record headers at the current
 * level, skipping those that do not match, and pushes a node. LeaveRecord moves to the end of the
 * record and pops its node. Read, Seek, GetPosition and GetLength all work relative to the top
 * node's base and stop at its end, so the node stack is the shared state, and each of these
 * returns 0 until Open succeeds.
 */
#include "library/files/emc_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "library/core/heap.h"
#include "library/core/system_texts.h"
#include "platform/debug_trace.h"

namespace {

// The largest offset a single call can pass through Seek's 32-bit signed offset.
constexpr std::int64_t kSeekStep = 0x7FFFFFFF;

// Little-endian: bytes 01 02 00 00 give 0x201.
std::uint32_t LoadLe32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

std::uint64_t LoadLe64(const std::uint8_t* bytes) {
  return std::uint64_t{LoadLe32(bytes)} | std::uint64_t{LoadLe32(bytes + 4)} << 32;
}

// Moves `file` to the absolute position `target`, in 32-bit steps when it lies beyond 2 GiB.
// Returns the position the file reports afterwards.
std::uint64_t SeekAbsolute(ESLFileObject& file, std::uint64_t target) {
  // Example: a target of 0xC0000000 seeks to 0x7FFFFFFF from the start, then steps 0x40000001 from
  // there.
  if (target <= static_cast<std::uint64_t>(kSeekStep)) {
    return file.Seek(static_cast<std::int32_t>(target), SeekOrigin::Begin);
  }
  std::uint64_t position = file.Seek(static_cast<std::int32_t>(kSeekStep), SeekOrigin::Begin);
  while (position < target) {
    const auto step =
        static_cast<std::int32_t>(std::min<std::uint64_t>(target - position, kSeekStep));
    const std::uint64_t next = file.Seek(step, SeekOrigin::Current);
    if (next <= position) break;  // the file cannot go further (32-bit positions wrap)
    position = next;
  }
  return position;
}

}  // namespace

EMCFile::~EMCFile() { Close(); }

EslResult EMCFile::Open(ESLFileObject* newSource, const EMCFileHeader* newHeader) {
  FileObjectLock hold(*this);
  // Closing first means a failed Open leaves the object closed, with no record stack.
  Close();
  // Writing goes through EMCWriter; this class only reads.
  if (newHeader || !newSource) return EslGeneralError;

  std::uint8_t bytes[kEmcHeaderSize];
  if (!ReadExactly(*newSource, bytes, kEmcHeaderSize)) {
    platform::DebugTrace(esl::texts::kFileHeaderReadFailed);
    return EslGeneralError;
  }
  EMCFileHeader read{};
  std::memcpy(read.magic, bytes, 8);
  read.file_type = LoadLe32(bytes + 8);
  read.reserved = LoadLe32(bytes + 12);
  std::memcpy(read.format_name, bytes + 16, sizeof(read.format_name));
  // Only the magic and the reserved word are checked; the file type and format name are taken as
  // read.
  if (read.reserved != 0 || std::memcmp(read.magic, kEmcMagic, 8) != 0) {
    platform::DebugTrace(esl::texts::kInvalidFileHeader);
    return EslGeneralError;
  }

  void* memory = eslHeapAllocate(nullptr, sizeof(RecordNode), 0);
  if (!memory) return EslGeneralError;
  // The root record runs from just after the header to the end of the source. For a 100-byte
  // source positioned at 48, base is 48, length is 52 and end is 100.
  const std::uint32_t base = newSource->GetPosition();
  const std::uint32_t sourceLength = newSource->GetLength();
  const std::uint64_t length = sourceLength > base ? sourceLength - base : 0;
  record_stack = new (memory) RecordNode{nullptr, base, {}, length, base + length};
  source = newSource;
  header = read;
  attributes = newSource->GetAttributes() & ~std::uint32_t{FileNew};
  return EslSuccess;
}

void EMCFile::Close() {
  FileObjectLock hold(*this);
  // LeaveRecord pops every node, the root included, seeking as it goes. FreeRecordStack then has
  // work only when there is no source to seek in.
  if (source) {
    while (record_stack) (void)LeaveRecord();
  }
  FreeRecordStack();
  source = nullptr;
  // Only Duplicate sets ownedSource_. The source handed to Open is not deleted here.
  delete ownedSource_;
  ownedSource_ = nullptr;
  header = EMCFileHeader{};
  attributes = 0;
}

void EMCFile::FreeRecordStack() {
  while (record_stack) {
    RecordNode* parent = record_stack->parent;
    (void)eslHeapFree(nullptr, record_stack);
    record_stack = parent;
  }
}

ESLFileObject* EMCFile::Duplicate() {
  FileObjectLock hold(*this);
  if (!source) return nullptr;
  ESLFileObject* sourceCopy = source->Duplicate();
  if (!sourceCopy) return nullptr;
  auto* copy = new EMCFile;
  if (!copy) {
    delete sourceCopy;
    return nullptr;
  }
  copy->source = sourceCopy;
  copy->ownedSource_ = sourceCopy;
  copy->header = header;
  copy->attributes = attributes;
  // Copy the stack innermost first, appending each node below the previous one.
  RecordNode** tail = &copy->record_stack;
  for (const RecordNode* node = record_stack; node; node = node->parent) {
    void* memory = eslHeapAllocate(nullptr, sizeof(RecordNode), 0);
    if (!memory) {
      delete copy;
      return nullptr;
    }
    *tail = new (memory) RecordNode(*node);
    (*tail)->parent = nullptr;
    tail = &(*tail)->parent;
  }
  (void)SeekAbsolute(*sourceCopy, source->GetPosition());
  return copy;
}

std::uint32_t EMCFile::Read(void* destination, std::uint32_t bytes) {
  FileObjectLock hold(*this);
  if (!record_stack) return 0;
  const std::uint64_t position = source->GetPosition();
  // With end 100, position 90 and a request of 20 bytes, only 10 are read.
  const std::uint64_t left = position < record_stack->end ? record_stack->end - position : 0;
  if (bytes > left) bytes = static_cast<std::uint32_t>(left);
  if (bytes == 0) return 0;
  return source->Read(destination, bytes);
}

std::uint32_t EMCFile::Write(const void*, std::uint32_t) { return 0; }

std::uint32_t EMCFile::GetLength() {
  FileObjectLock hold(*this);
  // This is the length from the record header, which can exceed what Seek can reach when the
  // parent ends sooner.
  return record_stack ? static_cast<std::uint32_t>(record_stack->length) : 0;
}

std::uint32_t EMCFile::Seek(std::int32_t offset, SeekOrigin origin) {
  FileObjectLock hold(*this);
  if (!record_stack) return 0;
  const RecordNode& node = *record_stack;
  std::int64_t target = offset;
  if (origin == SeekOrigin::Current) {
    // Converts a Current offset to one relative to the record start.
    target += std::int64_t{source->GetPosition()} - std::int64_t{node.base};
  }
  if (origin == SeekOrigin::End) target += static_cast<std::int64_t>(node.length);
  // Stay inside the record: never before its start (that would reach the parent's bytes), never
  // past its end, nor past what its parent holds.
  const std::uint64_t reachable = std::min(node.length, node.end - node.base);
  if (target < 0) target = 0;
  if (static_cast<std::uint64_t>(target) > reachable) target = static_cast<std::int64_t>(reachable);
  // With base 48 and a target of 10, the source goes to 58 and 10 is returned.
  const std::uint64_t reached =
      SeekAbsolute(*source, node.base + static_cast<std::uint64_t>(target));
  return static_cast<std::uint32_t>(reached - node.base);
}

std::uint32_t EMCFile::GetPosition() {
  FileObjectLock hold(*this);
  if (!record_stack) return 0;
  return source->GetPosition() - record_stack->base;
}

EslResult EMCFile::EnterRecord(const char* tag) {
  FileObjectLock hold(*this);
  if (!record_stack) return EslGeneralError;
  std::uint8_t recordHeader[kEmcRecordHeaderSize];
  for (;;) {
    // The container's own read, confined to the current record, even in derived classes
    // whose Read delivers something else (an archive entry).
    if (EMCFile::Read(recordHeader, kEmcRecordHeaderSize) != kEmcRecordHeaderSize) {
      return EslGeneralError;
    }
    std::uint64_t length = LoadLe64(recordHeader + 8);
    // Lengths above 32 bits are rejected unless they equal the to-end marker.
    if ((length >> 32) != 0 && length != kEmcLengthToEnd) return EslGeneralError;
    // A null tag enters the next record whatever its tag.
    if (!tag || std::memcmp(tag, recordHeader, 8) == 0) {
      void* memory = eslHeapAllocate(nullptr, sizeof(RecordNode), 0);
      if (!memory) return EslGeneralError;
      // The record's data starts right after its header.
      const std::uint32_t base = source->GetPosition();
      if (length == kEmcLengthToEnd) {
        const std::uint32_t sourceLength = source->GetLength();
        length = sourceLength > base ? sourceLength - base : 0;
      }
      // A record never reaches past its parent, whatever its header claims.
      const std::uint64_t end = std::min<std::uint64_t>(base + length, record_stack->end);
      auto* node = new (memory) RecordNode{record_stack, base, {}, length, end};
      std::memcpy(node->tag, recordHeader, 8);
      record_stack = node;
      return EslSuccess;
    }
    // Skip the record without leaving this level; a length running past the level ends the
    // search at the level's end rather than moving backwards through 32-bit wrap-around.
    const std::uint64_t position = source->GetPosition();
    const std::uint64_t skipTo =
        length == kEmcLengthToEnd ? record_stack->end
                                  : std::min<std::uint64_t>(position + length, record_stack->end);
    // If the skip falls short, the search fails. Otherwise, once the level's end is reached, the
    // next header read returns nothing and the search ends with an error.
    if (SeekAbsolute(*source, skipTo) < skipTo) return EslGeneralError;
  }
}

EslResult EMCFile::LeaveRecord() {
  FileObjectLock hold(*this);
  if (!record_stack) return EslSuccess;
  (void)EMCFile::Seek(0, SeekOrigin::End);
  RecordNode* parent = record_stack->parent;
  (void)eslHeapFree(nullptr, record_stack);
  record_stack = parent;
  return EslSuccess;
}

std::uint32_t EMCFile::GetRecordDepth() const {
  std::uint32_t depth = 0;
  // The count includes the root node from Open: 1 right after Open and 0 when closed.
  for (const RecordNode* node = record_stack; node; node = node->parent) ++depth;
  return depth;
}

const char* EMCFile::GetRecordTag() const { return record_stack ? record_stack->tag : nullptr; }

std::uint32_t EMCFile::GetRecordBase() const { return record_stack ? record_stack->base : 0; }
