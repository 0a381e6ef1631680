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

// Enough for every copy path and for the history to wrap several times; caps the time one input
// may take (1 MiB made the target run at 40 inputs a second).
constexpr std::size_t kOutputLimit = 256u << 10;
constexpr std::uint8_t kGuard = 0xA5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  // Contexts live across inputs (their 3.6 MB of tables were most of the time of an input);
  // PrepareArchiveCode starts every input from a fresh state.
  static ELARADecodeContext* const* const contexts = [] {
    static ELARADecodeContext* made[] = {new ELARADecodeContext(kArchiveContextInputSize),
                                         new ELARADecodeContext(4), new ELARADecodeContext(6),
                                         new ELARADecodeContext(4096)};
    for (ELARADecodeContext* context : made) {
      if (!context || context->PrepareArchiveCode().Failed()) __builtin_trap();
    }
    return made;
  }();
  const std::size_t liveBlocks = eslHeapLiveBlockCount(nullptr);
  {
    EMemoryFile source;
    if (source.OpenView(data, static_cast<std::uint32_t>(size)).Failed()) return 0;
    ELARADecodeContext& context = *contexts[size % 4];
    context.AttachFile(&source);
    context.ResetBitBuffer();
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
    context.AttachFile(nullptr);
  }
  if (eslHeapLiveBlockCount(nullptr) != liveBlocks) __builtin_trap();
  return 0;
}
