/*
 * Keeps a source's format as a heap block it owns and converts between milliseconds, frames and
 * bytes of that format. SetFormat copies a caller's record and AdoptFormat takes over a ready
 * block; both free the old one first, so at most one format block is held at a time. PCM
 * conversions use the record's fields directly. Compressed ones open a short-lived decoder stream
 * to the 16-bit PCM form with the same channels and rate, ask it for a size, and close it.
 */
#include "sound/wave_stream_buffer.h"

#include <algorithm>
#include <cstring>

#include "library/core/heap.h"
#include "platform/audio/acm.h"

using platform::WAVEFORMATEX;

EWaveStreamBuffer::~EWaveStreamBuffer() { FreeFormat(); }

void EWaveStreamBuffer::OnPlayedBuffer(platform::WAVEHDR*, void*, std::uint32_t) {}

platform::WAVEHDR* EWaveStreamBuffer::GetNextBuffer(EWaveOutDevice*) { return nullptr; }

void EWaveStreamBuffer::FreeFormat() {
  if (format) eslHeapFree(nullptr, format);
  format = nullptr;
  formatLength = 0;
}

// Frees the current block first; a null block leaves no format and length 0.
void EWaveStreamBuffer::AdoptFormat(WAVEFORMATEX* block, std::uint32_t length) {
  FreeFormat();
  format = block;
  formatLength = block ? length : 0;
}

// Reads 18 bytes from a PCM record, else 18 + cbSize (an extra-byte count of 32 gives 50 bytes).
// The old format is already freed when allocation fails.
bool EWaveStreamBuffer::SetFormat(const WAVEFORMATEX* newFormat) {
  FreeFormat();
  if (!newFormat) return true;
  const std::uint32_t length =
      newFormat->wFormatTag == platform::WAVE_FORMAT_PCM ? 18 : 18 + newFormat->cbSize;
  auto* copy = static_cast<WAVEFORMATEX*>(eslHeapAllocate(nullptr, length, 0));
  if (!copy) return false;
  std::memcpy(copy, newFormat, length);
  AdoptFormat(copy, length);
  return true;
}

std::uint64_t EWaveStreamBuffer::MsecToSamples(std::uint64_t milliseconds) const {
  if (!format) return 0;
  // 500 ms at 44100 Hz gives 22050 frames.
  return milliseconds * format->nSamplesPerSec / 1000;
}

std::uint64_t EWaveStreamBuffer::SamplesToMsec(std::uint64_t samples) const {
  if (!format || format->nSamplesPerSec == 0) return 0;
  return samples * 1000 / format->nSamplesPerSec;
}

namespace {

// The PCM form a compressed format decodes to: same channels and rate, 16 bits.
WAVEFORMATEX DecodedForm(const WAVEFORMATEX& f) {
  // Example: stereo at 22050 Hz decodes to block align 4 and 88200 bytes per second.
  WAVEFORMATEX pcm{};
  pcm.wFormatTag = platform::WAVE_FORMAT_PCM;
  pcm.nChannels = f.nChannels;
  pcm.nSamplesPerSec = f.nSamplesPerSec;
  pcm.wBitsPerSample = 16;
  pcm.nBlockAlign = static_cast<std::uint16_t>(f.nChannels * 2);
  pcm.nAvgBytesPerSec = f.nSamplesPerSec * pcm.nBlockAlign;
  return pcm;
}

// Asks a non-real-time decoder stream for a size; 0 when the decoder refuses.
std::uint32_t AskDecoder(const WAVEFORMATEX& f, std::uint32_t input, std::uint32_t flags) {
  const WAVEFORMATEX pcm = DecodedForm(f);
  platform::HACMSTREAM stream = nullptr;
  // Each query opens and closes its own stream; a refused open or size query gives 0.
  if (platform::acmStreamOpen(&stream, nullptr, &f, &pcm, nullptr, 0, 0,
                              platform::ACM_STREAMOPENF_NONREALTIME) != 0) {
    return 0;
  }
  std::uint32_t output = 0;
  if (platform::acmStreamSize(stream, input, &output, flags) != 0) output = 0;
  (void)platform::acmStreamClose(stream, 0);
  return output;
}

}  // namespace

std::uint32_t EWaveStreamBuffer::SamplesToBytes(std::uint64_t samples) const {
  if (!format) return 0;
  if (format->wFormatTag == platform::WAVE_FORMAT_PCM) {
    // Past 4 GiB the answer saturates: a wrapped count could point back into the data.
    const std::uint64_t bytes = samples > (std::uint64_t{1} << 40)
                                    ? std::uint64_t{1} << 40
                                    : format->wBitsPerSample * format->nChannels * samples / 8;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu));
  }
  // The frames are sized as decoded 16-bit PCM, and the decoder is asked how many source bytes
  // produce that output; more than 4 GiB of PCM gives 0.
  const std::uint64_t pcmBytes = samples * format->nChannels * 2;
  if (pcmBytes > 0xFFFFFFFFu) return 0;
  return AskDecoder(*format, static_cast<std::uint32_t>(pcmBytes),
                    platform::ACM_STREAMSIZEF_DESTINATION);
}

std::uint64_t EWaveStreamBuffer::BytesToSamples(std::uint32_t bytes) const {
  if (!format) return 0;
  if (format->wFormatTag == platform::WAVE_FORMAT_PCM) {
    const std::uint32_t frameBytes = format->wBitsPerSample * format->nChannels / 8;
    // A frame smaller than one byte gives 0 frames rather than a division by zero.
    return frameBytes == 0 ? 0 : bytes / frameBytes;
  }
  const std::uint32_t align = format->nChannels * 2;
  if (align == 0) return 0;
  // The decoder turns source bytes into decoded PCM bytes, which are divided by the decoded frame
  // size (channels × 2).
  return AskDecoder(*format, bytes, platform::ACM_STREAMSIZEF_SOURCE) / align;
}
