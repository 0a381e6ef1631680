// Decodes the input as an ELARA byte-code stream. The request size and the context's input block
// size vary with the input length, so that copies split across requests and words split across
// blocks. Reads outside the input or the tables, hangs, leaks and a request overrun are the
// faults looked for.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "library/core/heap.h"
#include "library/files/elara_decode_context.h"
#include "library/files/memory_file.h"

namespace {

// Enough for every copy path and the history to wrap; caps the time one input may take.
constexpr std::size_t kOutputLimit = 1u << 20;
constexpr std::uint8_t kGuard = 0xA5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  const std::size_t liveBlocks = eslHeapLiveBlockCount(nullptr);
  {
    EMemoryFile source;
    if (source.OpenView(data, static_cast<std::uint32_t>(size)).Failed()) return 0;
    const std::uint32_t inputSizes[] = {kArchiveContextInputSize, 4, 6, 4096};
    ELARADecodeContext context(inputSizes[size % 4]);
    context.AttachFile(&source);
    if (context.PrepareArchiveCode().Failed()) return 0;
    const std::uint32_t request = 1 + static_cast<std::uint32_t>(size % 509) * 37;
    std::vector<std::uint8_t> buffer(request + 1);
    for (std::size_t produced = 0; produced < kOutputLimit;) {
      buffer[request] = kGuard;
      const std::uint32_t got = context.Decode(buffer.data(), request);
      if (got > request || buffer[request] != kGuard) __builtin_trap();
      produced += got;
      if (got < request) break;
    }
  }
  if (eslHeapLiveBlockCount(nullptr) != liveBlocks) __builtin_trap();
  return 0;
}
