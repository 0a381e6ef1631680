// Opens the input as a record container over a read-only memory view and walks every record:
// enter each one, read some bytes, seek about, descend into nested records up to a depth cap,
// leave; then search each level for one tag. Reads outside the input, hangs and leaks are the
// faults looked for.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "library/core/heap.h"
#include "library/files/emc_file.h"
#include "library/files/memory_file.h"

namespace {

constexpr int kMaxDepth = 16;
constexpr int kMaxRecordsPerLevel = 256;

// Searches the current level from its start for records of one tag, skipping the others.
void SearchLevel(EMCFile& file) {
  std::uint8_t buffer[16];
  (void)file.Seek(0, SeekOrigin::Begin);
  for (int count = 0; count < kMaxRecordsPerLevel; ++count) {
    if (file.EnterRecord("filedata").Failed()) return;
    (void)file.Read(buffer, sizeof(buffer));
    (void)file.LeaveRecord();
  }
}

void WalkLevel(EMCFile& file, int depth) {
  std::uint8_t buffer[256];
  for (int count = 0; count < kMaxRecordsPerLevel; ++count) {
    if (file.EnterRecord(nullptr).Failed()) break;
    const std::uint32_t length = file.GetLength();
    (void)file.Read(buffer, sizeof(buffer) < length ? sizeof(buffer) : length);
    (void)file.Seek(-4, SeekOrigin::End);
    (void)file.Read(buffer, 8);
    (void)file.Seek(0, SeekOrigin::Begin);
    if (depth < kMaxDepth) WalkLevel(file, depth + 1);
    (void)file.LeaveRecord();
  }
  SearchLevel(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  const std::size_t liveBlocks = eslHeapLiveBlockCount(nullptr);
  {
    EMemoryFile source;
    if (source.OpenView(data, static_cast<std::uint32_t>(size)).Failed()) return 0;
    EMCFile file;
    if (file.Open(&source).Succeeded()) {
      WalkLevel(file, 0);
      // A duplicate taken inside the first record must walk the same way.
      (void)file.Seek(0, SeekOrigin::Begin);
      if (file.EnterRecord(nullptr).Succeeded()) {
        std::unique_ptr<ESLFileObject> copy(file.Duplicate());
        if (copy) {
          auto& copied = static_cast<EMCFile&>(*copy);
          WalkLevel(copied, 1);
          (void)copied.LeaveRecord();
        }
        (void)file.LeaveRecord();
      }
      file.Close();
    }
  }
  if (eslHeapLiveBlockCount(nullptr) != liveBlocks) __builtin_trap();
  return 0;
}
