// Shared harness of the decoder targets: the input's first 6 bytes choose the channels, the rate
// step, the block size and how the rest is cut into conversion calls; the rest is coded data
// for the given format tag. Every call must report no more used than it was given, and the
// stream must come to an end without a hang. Reads outside a buffer are found by the sanitizer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/audio/acm.h"

inline int FuzzAcmFormat(std::uint16_t tag, const std::uint8_t* data, std::size_t size) {
  if (size < 6 || size > 1 << 18) return 0;
  using namespace platform;
  std::vector<std::uint8_t> formatBytes(18 + 64, 0);
  WAVEFORMATEX format{};
  format.wFormatTag = tag;
  format.nChannels = static_cast<std::uint16_t>(1 + (data[0] & 1));
  static constexpr std::uint32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 7};
  format.nSamplesPerSec = kRates[(data[0] >> 1) & 7];
  format.nBlockAlign = static_cast<std::uint16_t>(data[1] | (data[2] << 8));
  format.wBitsPerSample = tag == WAVE_FORMAT_IMA_ADPCM ? 4 : (tag == WAVE_FORMAT_ADPCM ? 4 : 0);
  if (tag == WAVE_FORMAT_GSM610 && (data[0] & 0x10)) format.nBlockAlign = 65;
  format.nAvgBytesPerSec = format.nSamplesPerSec * 2;
  format.cbSize = static_cast<std::uint16_t>(data[3] & 63);
  std::memcpy(formatBytes.data(), &format, sizeof format);
  std::memcpy(formatBytes.data() + 18, data + 6, std::min<std::size_t>(format.cbSize, size - 6));
  WAVEFORMATEX pcm{};
  pcm.wFormatTag = WAVE_FORMAT_PCM;
  pcm.nChannels = format.nChannels;
  pcm.nSamplesPerSec = format.nSamplesPerSec;
  pcm.wBitsPerSample = 16;
  pcm.nBlockAlign = static_cast<std::uint16_t>(format.nChannels * 2);
  pcm.nAvgBytesPerSec = pcm.nSamplesPerSec * pcm.nBlockAlign;
  HACMSTREAM stream = nullptr;
  if (acmStreamOpen(&stream, nullptr, reinterpret_cast<const WAVEFORMATEX*>(formatBytes.data()),
                    &pcm, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) != 0) {
    return 0;
  }
  const std::uint32_t chunk = 1 + (data[4] | (data[5] << 8));
  std::vector<std::uint8_t> input(data + 6, data + size);
  std::size_t offset = 0;
  int idle = 0;
  while (offset < input.size() && idle < 4) {
    const auto length =
        static_cast<std::uint32_t>(std::min<std::size_t>(chunk, input.size() - offset));
    std::uint32_t asked = length;
    std::uint32_t outputBytes = 0;
    while (acmStreamSize(stream, asked, &outputBytes, ACM_STREAMSIZEF_SOURCE) == 0 &&
           outputBytes == 0 && asked < (1u << 24)) {
      asked *= 2;
    }
    if (outputBytes == 0 || outputBytes > (1u << 26)) break;
    std::vector<std::uint8_t> output(outputBytes);
    ACMSTREAMHEADER header{};
    header.cbStruct = sizeof header;
    header.pbSrc = input.data() + offset;
    header.cbSrcLength = length;
    header.pbDst = output.data();
    header.cbDstLength = outputBytes;
    if (acmStreamPrepareHeader(stream, &header, 0) != 0) break;
    const bool end = offset + length == input.size();
    const std::uint32_t flags =
        end ? ACM_STREAMCONVERTF_END
            : (offset == 0 ? ACM_STREAMCONVERTF_START : ACM_STREAMCONVERTF_BLOCKALIGN);
    if (acmStreamConvert(stream, &header, flags) == 0) {
      if (header.cbSrcLengthUsed > length || header.cbDstLengthUsed > outputBytes) __builtin_trap();
      offset += header.cbSrcLengthUsed;
      idle = header.cbSrcLengthUsed == 0 ? idle + 1 : 0;
    } else {
      ++idle;
    }
    (void)acmStreamUnprepareHeader(stream, &header, 0);
  }
  (void)acmStreamClose(stream, 0);
  return 0;
}
