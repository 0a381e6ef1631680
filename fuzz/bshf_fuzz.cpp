// Unshuffles the input. Layout: one byte n, then n password bytes (ending early at a zero byte),
// then the shuffled stream. The context's output is compared with a block-by-block walk of the
// key, and shuffling the output again must give the complete blocks of the stream back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "library/core/heap.h"
#include "library/files/bshf_buffer.h"
#include "library/files/elara_decode_context.h"
#include "library/files/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Empty input has no length byte, and OpenView takes a 32-bit size, so such inputs are skipped.
  if (size == 0 || size > 0xFFFFFFFFu) return 0;
  // Taken before the inner block so that every object built there is destroyed before the count is
  // compared again at the end.
  const std::size_t liveBlocks = eslHeapLiveBlockCount(nullptr);
  {
    // The length byte is clamped to the bytes that follow: data[0] = 200 with size 10 gives 9. The
    // string keeps any zero bytes, but the key calls below receive only c_str().
    const std::size_t passwordLength = std::min<std::size_t>(data[0], size - 1);
    const std::string password(reinterpret_cast<const char*>(data + 1), passwordLength);
    const std::uint8_t* stream = data + 1 + passwordLength;
    const std::size_t streamSize = size - 1 - passwordLength;

    EMemoryFile source;
    if (source.OpenView(stream, static_cast<std::uint32_t>(streamSize)).Failed()) return 0;
    // The input block size runs from 4 to 203, varying with the input length.
    ELARADecodeContext context(4 + static_cast<std::uint32_t>(size % 200));
    context.AttachFile(&source);
    if (context.PrepareShuffle(password.c_str()).Failed()) return 0;
    // The 64 spare bytes, together with the stop condition below, keep every request inside the
    // vector.
    std::vector<std::uint8_t> plain(streamSize + 64);
    std::size_t produced = 0;
    const std::uint32_t request = 1 + static_cast<std::uint32_t>(size % 97);
    for (;;) {
      const std::uint32_t got = context.Decode(plain.data() + produced, request);
      produced += got;
      // Stops on a short read, or when one more full request would not fit in plain.
      if (got < request || produced + request > plain.size()) break;
    }
    const std::size_t wholeBlocks = streamSize / kShuffleBlockBytes;
    // Only complete blocks may come out; a trailing partial block of the stream must produce
    // nothing.
    if (produced > wholeBlocks * kShuffleBlockBytes) __builtin_trap();

    EVIBshfBuffer walker;
    EVIBshfBuffer shuffler;
    if (walker.PrepareKey(password.c_str()).Failed()) return 0;
    if (shuffler.PrepareKey(password.c_str()).Failed()) return 0;
    // Because produced never exceeds the complete blocks, each block copied from the stream here
    // lies wholly inside it.
    for (std::size_t block = 0; block * kShuffleBlockBytes < produced; ++block) {
      const std::size_t offset = block * kShuffleBlockBytes;
      std::memcpy(walker.input_block, stream + offset, kShuffleBlockBytes);
      walker.DecodeBlockByWalk();
      // The last block may be only partly produced, so only its produced bytes are compared.
      const std::size_t compared = std::min<std::size_t>(kShuffleBlockBytes, produced - offset);
      if (std::memcmp(walker.output_block, plain.data() + offset, compared) != 0) __builtin_trap();
      // Shuffling the walked block again must rebuild the stream block byte for byte.
      std::memcpy(shuffler.input_block, walker.output_block, kShuffleBlockBytes);
      shuffler.EncodeBlock();
      if (std::memcmp(shuffler.output_block, stream + offset, kShuffleBlockBytes) != 0) {
        __builtin_trap();
      }
    }
  }
  if (eslHeapLiveBlockCount(nullptr) != liveBlocks) __builtin_trap();
  return 0;
}
