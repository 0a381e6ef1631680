/*
 * Implements a file object over a byte block in memory: Create allocates an owned block from the
 * library heap, OpenView points at a caller's bytes, and Close frees the block only when FileWrite
 * marks it as owned. Read and Write move one position through the data, and length never exceeds
 * capacity. Write and Seek enlarge the block by reallocation, and Duplicate builds an owned copy
 * through Create and Write. Each file operation takes the object's lock first.
 */
#include "library/files/memory_file.h"

#include <cstring>

#include "library/core/heap.h"

namespace {

// Write rounds a grown capacity up to a multiple of this.
constexpr std::uint64_t kGrowthStep = 4096;

}  // namespace

EMemoryFile::~EMemoryFile() { Close(); }

EslResult EMemoryFile::Create(std::uint32_t newCapacity) {
  FileObjectLock hold(*this);
  // Close runs first, so a previously owned block is freed; if the allocation then fails the
  // object stays closed.
  Close();
  auto* block = static_cast<std::uint8_t*>(eslHeapAllocate(nullptr, newCapacity, 0));
  if (!block) return EslGeneralError;
  buffer = block;
  capacity = newCapacity;
  length = 0;
  position = 0;
  // FileWrite is what marks the block as owned for Close and lets Write and Seek grow it.
  attributes = FileNew | FileRead | FileWrite;
  return EslSuccess;
}

EslResult EMemoryFile::OpenView(const void* data, std::uint32_t dataLength) {
  FileObjectLock hold(*this);
  Close();
  // Null data with a zero length is accepted as an empty view; Read then finds nothing left and
  // never touches the null buffer.
  if (!data && dataLength) return EslGeneralError;
  // The bytes stay the caller's: without FileWrite nothing writes, grows or frees them.
  buffer = static_cast<std::uint8_t*>(const_cast<void*>(data));
  capacity = dataLength;
  length = dataLength;
  position = 0;
  attributes = FileRead;
  return EslSuccess;
}

void EMemoryFile::Close() {
  FileObjectLock hold(*this);
  // A view never has FileWrite, so the caller's bytes are never freed.
  if (buffer && (attributes & FileWrite)) (void)eslHeapFree(nullptr, buffer);
  buffer = nullptr;
  length = 0;
  position = 0;
  capacity = 0;
  attributes = 0;
}

ESLFileObject* EMemoryFile::Duplicate() {
  FileObjectLock hold(*this);
  auto* copy = new EMemoryFile;
  if (!copy) return nullptr;
  // Write copies the whole content and leaves the copy's position at its end, hence the reset
  // below; a length of 0 passes, because Write returns 0 and that equals the length.
  if (copy->Create(length).Failed() || copy->Write(buffer, length) != length) {
    delete copy;
    return nullptr;
  }
  copy->position = 0;
  return copy;
}

std::uint32_t EMemoryFile::Read(void* destination, std::uint32_t bytes) {
  FileObjectLock hold(*this);
  // On a view the position may lie past the length; left is then 0 rather than a wrapped
  // difference.
  const std::uint32_t left = position < length ? length - position : 0;
  if (bytes > left) bytes = left;
  if (bytes == 0) return 0;
  std::memcpy(destination, buffer + position, bytes);
  position += bytes;
  return bytes;
}

std::uint32_t EMemoryFile::Write(const void* source, std::uint32_t bytes) {
  FileObjectLock hold(*this);
  if (!(attributes & FileWrite) || bytes == 0) return 0;
  // The 64-bit sum catches a 32-bit wrap, and a write that would end past 4 GiB writes nothing and
  // returns 0.
  const std::uint64_t end = std::uint64_t{position} + bytes;
  if (end > 0xFFFFFFFFu) return 0;
  if (end > capacity) {
    // Room for as much again as this write, so that a run of writes reallocates rarely.
    const std::uint64_t wanted = (end + bytes + kGrowthStep - 1) / kGrowthStep * kGrowthStep;
    // Example: position 5000, bytes 3000 and capacity 4096 give end 8000 and wanted (8000 + 3000 +
    // 4095) / 4096 * 4096 = 12288.
    if (wanted > 0xFFFFFFFFu) return 0;
    auto* grown = static_cast<std::uint8_t*>(eslHeapReallocate(nullptr, buffer, wanted, 0));
    if (!grown) return 0;
    buffer = grown;
    capacity = static_cast<std::uint32_t>(wanted);
  }
  std::memcpy(buffer + position, source, bytes);
  position = static_cast<std::uint32_t>(end);
  // A write inside the data overwrites it, and the length grows only when the position passes it.
  if (position > length) length = position;
  return bytes;
}

std::uint32_t EMemoryFile::GetLength() {
  FileObjectLock hold(*this);
  return length;
}

std::uint32_t EMemoryFile::Seek(std::int32_t offset, SeekOrigin origin) {
  FileObjectLock hold(*this);
  // The target is 64-bit so that it can be clamped: position 10 with offset -20 from Current gives
  // -10, which becomes 0.
  std::int64_t target = offset;
  if (origin == SeekOrigin::Current) target += position;
  if (origin == SeekOrigin::End) target += length;
  if (target < 0) target = 0;
  if (target > 0xFFFFFFFF) target = 0xFFFFFFFF;
  const auto wanted = static_cast<std::uint32_t>(target);
  if (wanted > length && (attributes & FileWrite)) {
    // The file grows to the new position; the gap reads as zeros.
    if (wanted > capacity) {
      // Unlike Write, Seek grows the block to exactly the target with no rounding.
      auto* grown = static_cast<std::uint8_t*>(eslHeapReallocate(nullptr, buffer, wanted, 0));
      if (!grown) {
        position = length;
        return position;
      }
      buffer = grown;
      capacity = wanted;
    }
    // Bytes past the length may still hold data cut off by SetEndOfFile, so the gap is cleared
    // explicitly.
    std::memset(buffer + length, 0, wanted - length);
    length = wanted;
  }
  position = wanted;
  return position;
}

std::uint32_t EMemoryFile::GetPosition() {
  FileObjectLock hold(*this);
  return position;
}

EslResult EMemoryFile::SetEndOfFile() {
  FileObjectLock hold(*this);
  // Only a view can get here, after seeking past its end, because a writable seek extends the
  // length instead.
  if (position > length) return EslGeneralError;
  // Only the length shrinks; the capacity and the bytes past the new end are kept.
  length = position;
  return EslSuccess;
}
