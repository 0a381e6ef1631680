// Decodes hostile ms_adpcm blocks through the decompression layer (see acm_fuzz_harness.h).
#include "acm_fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return FuzzAcmFormat(platform::WAVE_FORMAT_ADPCM, data, size);
}
