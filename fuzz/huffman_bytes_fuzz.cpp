// Decodes the input as a Huffman byte-code stream in requests of varying size, then encodes the
// input and decodes it back. Reads outside the trees or the input, hangs, leaks, a request
// overrun and a round trip that differs are the faults looked for.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "library/core/heap.h"
#include "library/files/bit_stream_writer.h"
#include "library/files/elara_decode_context.h"
#include "library/files/huffman_byte_encoder.h"
#include "library/files/memory_file.h"

namespace {
constexpr std::size_t kOutputLimit = 256u << 10;
constexpr std::uint8_t kGuard = 0xA5;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  // One context and one encoder for every input: their trees take 1.3 MB each.
  // Their trees are allocated here, before the heap is counted.
  static ELARADecodeContext* const context = [] {
    auto* made = new ELARADecodeContext(256);
    if (!made || made->PrepareByteCode().Failed()) __builtin_trap();
    return made;
  }();
  static HuffmanByteEncoder* const encoder = [] {
    auto* made = new HuffmanByteEncoder;
    if (made->Start().Failed()) __builtin_trap();
    return made;
  }();
  const std::size_t liveBlocks = eslHeapLiveBlockCount(nullptr);
  {
    EMemoryFile source;
    if (source.OpenView(data, static_cast<std::uint32_t>(size)).Failed()) return 0;
    context->AttachFile(&source);
    context->ResetBitBuffer();
    if (context->PrepareByteCode().Failed()) __builtin_trap();
    const std::uint32_t request = 1 + static_cast<std::uint32_t>(size % 251) * 41;
    std::vector<std::uint8_t> buffer(request + 1);
    for (std::size_t produced = 0; produced < kOutputLimit;) {
      buffer[request] = kGuard;
      const std::uint32_t got = context->Decode(buffer.data(), request);
      if (got > request || buffer[request] != kGuard) __builtin_trap();
      produced += got;
      if (got < request) break;
    }

    EBitStreamWriter writer;
    if (encoder->Start().Failed() ||
        encoder->Encode(data, static_cast<std::uint32_t>(size), writer).Failed()) {
      __builtin_trap();
    }
    EMemoryFile coded;
    if (coded.OpenView(writer.GetBytes(), writer.GetByteCount()).Failed()) __builtin_trap();
    context->AttachFile(&coded);
    context->ResetBitBuffer();
    if (context->PrepareByteCode().Failed()) __builtin_trap();
    std::vector<std::uint8_t> back(size);
    if (context->Decode(back.data(), static_cast<std::uint32_t>(size)) != size ||
        (size > 0 && std::memcmp(back.data(), data, size) != 0)) {
      __builtin_trap();
    }
    context->AttachFile(nullptr);
  }
  if (eslHeapLiveBlockCount(nullptr) != liveBlocks) __builtin_trap();
  return 0;
}
