// Reads the input as a RIFF WAVE file, then asks the sound for its sizes and writes it back.
// Reads outside the input, huge allocations for sizes the file does not hold, a hang on chunk
// sizes that point backwards, and leaked blocks are the faults looked for.
#include <cstddef>
#include <cstdint>

#include "library/core/heap.h"
#include "library/files/memory_file.h"
#include "sound/wave_sound.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  const std::size_t liveBlocks = eslHeapLiveBlockCount(nullptr);
  {
    EMemoryFile file;
    if (file.OpenView(data, static_cast<std::uint32_t>(size)).Failed()) return 0;
    EWaveSound sound;
    if (sound.ReadWave(&file).Succeeded()) {
      const std::uint64_t frames = sound.BytesToSamples(sound.GetDataLength());
      (void)sound.SamplesToBytes(frames);
      (void)sound.SamplesToMsec(frames);
      EMemoryFile copy;
      if (copy.Create(size + 64).Succeeded() && sound.WriteWave(&copy).Succeeded()) {
        copy.Seek(0, SeekOrigin::Begin);
        EWaveSound again;
        if (again.ReadWave(&copy).Failed()) __builtin_trap();
        if (again.GetDataLength() != sound.GetDataLength()) __builtin_trap();
      }
    }
  }
  if (eslHeapLiveBlockCount(nullptr) != liveBlocks) __builtin_trap();
  return 0;
}
