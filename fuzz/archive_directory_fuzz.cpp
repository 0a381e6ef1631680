// Opens the input as an archive, at offset 0 or else 2 bytes in (as ".cgp" files), and walks it:
// every level's entries are looked up by name, opened and read (coded ones stop after a few
// chunks), duplicated while open, and every sub-directory is entered and left, up to a depth cap.
// Reads outside the input, hangs, leaks, and a lookup that misses a listed name are the faults
// looked for.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "library/core/heap.h"
#include "library/files/elara_archive.h"
#include "library/files/memory_file.h"

namespace {

constexpr std::uint32_t kMaxDepth = 8;
constexpr std::uint32_t kMaxEntriesPerLevel = 64;
// Coded entries stop loading after this many 16 KiB chunks, to keep each input quick.
constexpr std::uint32_t kMaxChunks = 64;

class BoundedArchive : public ELARAArchive {
 public:
  EslResult OnProgress(std::uint32_t bytesDone, std::uint32_t) override {
    return bytesDone >= kMaxChunks * kEntryChunkBytes ? EslAborted : EslSuccess;
  }
};

void WalkLevel(BoundedArchive& archive, std::uint32_t depth) {
  const ArchiveDirectory* level = archive.GetCurrentDirectory();
  if (!level) return;
  const std::uint32_t count = level->GetCount();
  std::uint8_t buffer[512];
  for (std::uint32_t i = 0; i < count && i < kMaxEntriesPerLevel; ++i) {
    const ArchiveEntry& entry = level->GetEntry(i);
    // Every listed name is found (perhaps as an earlier entry of the same folded name).
    if (!archive.FindEntry(entry.name.c_str())) __builtin_trap();
    if (entry.IsDirectory()) {
      if (depth < kMaxDepth && archive.EnterDirectoryAt(i).Succeeded()) {
        WalkLevel(archive, depth + 1);
        if (archive.LeaveDirectory().Failed()) __builtin_trap();
      }
      continue;
    }
    if (archive.OpenEntryAt(i, "fuzz").Failed()) continue;
    const std::uint32_t length = archive.GetLength();
    (void)archive.Read(buffer, sizeof(buffer));
    (void)archive.Seek(-3, SeekOrigin::End);
    (void)archive.Read(buffer, sizeof(buffer));
    std::unique_ptr<ESLFileObject> copy(archive.Duplicate());
    if (copy) (void)copy->Read(buffer, sizeof(buffer));
    if (archive.GetCurrentEntry() != &entry || archive.GetLength() != length) __builtin_trap();
    (void)archive.CloseEntry();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  const std::size_t liveBlocks = eslHeapLiveBlockCount(nullptr);
  {
    EMemoryFile source;
    if (source.OpenView(data, static_cast<std::uint32_t>(size)).Failed()) return 0;
    BoundedArchive archive;
    bool opened = archive.Open(&source).Succeeded();
    if (!opened && size >= 2) {
      (void)source.Seek(2, SeekOrigin::Begin);
      opened = archive.Open(&source).Succeeded();
    }
    if (opened) {
      WalkLevel(archive, 0);
      archive.Close();
      if (archive.GetRecordDepth() != 0) __builtin_trap();
    }
  }
  if (eslHeapLiveBlockCount(nullptr) != liveBlocks) __builtin_trap();
  return 0;
}
