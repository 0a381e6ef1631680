// Decodes the input as OTO frames. The first 4 bytes choose the format (lossless or lossy,
// channels, bit width, architecture, block size), the frames' sample count and which frames are
// key frames; then up to three frames follow, each a 16-bit little-endian length and its bytes,
// decoded in order by one decoder. Reads
// outside the buffers, writes past the frame's samples, hangs and leaks are the faults looked for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "library/core/heap.h"
#include "library/files/elara_decode_context.h"
#include "library/files/memory_file.h"
#include "sound/oto_decoder.h"

namespace {
constexpr std::uint8_t kGuard = 0xA5;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || size > (1u << 20)) return 0;
  const std::size_t liveBlocks = eslHeapLiveBlockCount(nullptr);
  {
    OTOSoundInfo info;
    const std::uint8_t format = data[0];
    info.channel_count = 1 + (format & 1);
    info.samples_per_second = 44100;
    info.total_sample_count = 1u << 16;
    if (format & 2) {
      info.transformation = kOtoTransformLossless;
      info.architecture = -4;
      info.bits_per_sample = (format & 4) ? 16 : 8;
    } else {
      info.transformation = (format & 4) ? kOtoTransformLossyStereo : kOtoTransformLossy;
      const std::int32_t architectures[] = {-1, -4, -16, -16};
      info.architecture = architectures[(format >> 3) & 3];
      info.subband_degree = 8 + (format >> 5) % 5;
      info.lapped_degree = 1;
      info.bits_per_sample = 16;
    }
    OTODecoder decoder;
    if (decoder.Initialize(info).Failed()) __builtin_trap();
    ELARADecodeContext context(4096);
    const std::uint32_t samples = 1 + ((data[1] | data[2] << 8) & 0x1FFF);
    const std::size_t bytes = std::size_t{samples} * info.BlockAlign();
    std::vector<std::uint8_t> output(bytes + 1);
    std::size_t end = 4;
    for (std::size_t f = 0; f < 3 && end + 2 <= size; ++f) {
      const std::size_t length = data[end] | data[end + 1] << 8;
      const std::size_t begin = end + 2;
      end = std::min(size, begin + length);
      EMemoryFile source;
      if (source.OpenView(data + begin, static_cast<std::uint32_t>(end - begin)).Failed()) break;
      context.AttachFile(&source);
      output[bytes] = kGuard;
      const bool key = f == 0 || (data[3] >> f) & 1;
      (void)decoder.DecodeSound(context, OTOFrameHeader::Make(key, samples), output.data());
      if (output[bytes] != kGuard) __builtin_trap();
      context.AttachFile(nullptr);
    }
  }
  if (eslHeapLiveBlockCount(nullptr) != liveBlocks) __builtin_trap();
  return 0;
}
