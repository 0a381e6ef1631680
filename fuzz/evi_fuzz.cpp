// Opens the input as an EVI file at every depth, parses its description into tags and runs the
// typed readers. Reads outside the input, huge allocations, hangs and leaks are the faults looked
// for.
#include <cstddef>
#include <cstdint>

#include "library/core/heap.h"
#include "library/files/evi_description_tags.h"
#include "library/files/evi_file.h"
#include "library/files/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  const std::size_t liveBlocks = eslHeapLiveBlockCount(nullptr);
  {
    EMemoryFile source;
    if (source.OpenView(data, static_cast<std::uint32_t>(size)).Failed()) return 0;
    EVIFile file;
    for (const auto depth :
         {EVIOpenDepth::FirstFrame, EVIOpenDepth::Stream, EVIOpenDepth::Information}) {
      (void)source.Seek(0, SeekOrigin::Begin);
      if (file.Open(&source, depth).Failed()) continue;
      std::uint8_t buffer[64];
      (void)file.Read(buffer, sizeof(buffer));
      EVIDescriptionTags tags;
      if (tags.Parse(file.description)) {
        std::int32_t a = 0, b = 0, c = 0;
        (void)tags.GetTrackNumber();
        (void)tags.GetRewindPoint();
        (void)tags.GetReleaseDate(&a, &b, &c);
        tags.GetHotSpot(&a, &b);
      }
    }
    file.Close();
  }
  if (eslHeapLiveBlockCount(nullptr) != liveBlocks) __builtin_trap();
  return 0;
}
