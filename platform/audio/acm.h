// Audio decompression in the manner of the Win32 ACM stream functions, over libavcodec (bound at
// the first open, see codec_library.h): from a compressed WAVEFORMATEX (with its cbSize extra
// bytes) to 16-bit PCM of the same channels and rate. Formats: MS ADPCM (0x0002), IMA ADPCM
// (0x0011), GSM 6.10 (0x0031), MPEG layer 3 (0x0055); none when the library cannot be loaded.
//
// acmStreamSize answers exactly for whole blocks and never short: source → destination gives
// the PCM bytes that the whole blocks among the source bytes decode to (0 for less than one
// block); destination → source gives the bytes of the fewest whole blocks that yield at least
// that much. For MPEG the answers bound what any frame of the stream's rate can give.
//
// acmStreamConvert consumes the source (cbSrcLengthUsed) and writes decoded PCM
// (cbDstLengthUsed). Decoded samples that do not fit the destination are kept and come first on
// the next call, so no answer of acmStreamSize loses data. ACM_STREAMCONVERTF_END decodes what is
// left; a trailing partial block is consumed without output. Damaged blocks decode to what the
// decoder recovers, or to nothing; they never fail the stream.
//
// One stream is used by one thread at a time. Only this layer includes the codec headers.
#pragma once

#include <cstdint>

#include "platform/audio/wave_out.h"

namespace platform {

inline constexpr MMRESULT ACMERR_NOTPOSSIBLE = 512;
inline constexpr MMRESULT ACMERR_UNPREPARED = 514;

inline constexpr std::uint32_t ACM_STREAMOPENF_NONREALTIME = 0x04;
inline constexpr std::uint32_t ACM_STREAMSIZEF_SOURCE = 0x00;
inline constexpr std::uint32_t ACM_STREAMSIZEF_DESTINATION = 0x01;
inline constexpr std::uint32_t ACM_STREAMCONVERTF_BLOCKALIGN = 0x04;
inline constexpr std::uint32_t ACM_STREAMCONVERTF_START = 0x10;
inline constexpr std::uint32_t ACM_STREAMCONVERTF_END = 0x20;
inline constexpr std::uint32_t ACMSTREAMHEADER_STATUSF_PREPARED = 0x00020000;

inline constexpr std::uint16_t WAVE_FORMAT_ADPCM = 0x0002;
inline constexpr std::uint16_t WAVE_FORMAT_IMA_ADPCM = 0x0011;
inline constexpr std::uint16_t WAVE_FORMAT_GSM610 = 0x0031;
inline constexpr std::uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x0055;

struct AcmStream;
using HACMSTREAM = AcmStream*;

struct ACMSTREAMHEADER {
  std::uint32_t cbStruct;
  std::uint32_t fdwStatus;
  std::uintptr_t dwUser;
  std::uint8_t* pbSrc;
  std::uint32_t cbSrcLength;
  std::uint32_t cbSrcLengthUsed;
  std::uintptr_t dwSrcUser;
  std::uint8_t* pbDst;
  std::uint32_t cbDstLength;
  std::uint32_t cbDstLengthUsed;
  std::uintptr_t dwDstUser;
  std::uint32_t dwReservedDriver[10];
};

// True when acmStreamOpen would accept this source format (which loads the codec library).
bool AcmCanDecode(const WAVEFORMATEX* source);

// `destination` must be 16-bit PCM with the source's channels and rate; else ACMERR_NOTPOSSIBLE.
// The driver, filter, callback and instance arguments are not used.
[[nodiscard]] MMRESULT acmStreamOpen(HACMSTREAM* stream, void* driver, const WAVEFORMATEX* source,
                                     const WAVEFORMATEX* destination, void* filter,
                                     std::uintptr_t callback, std::uintptr_t instance,
                                     std::uint32_t flags);
[[nodiscard]] MMRESULT acmStreamSize(HACMSTREAM stream, std::uint32_t input, std::uint32_t* output,
                                     std::uint32_t flags);
[[nodiscard]] MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header,
                                              std::uint32_t flags);
[[nodiscard]] MMRESULT acmStreamConvert(HACMSTREAM stream, ACMSTREAMHEADER* header,
                                        std::uint32_t flags);
[[nodiscard]] MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header,
                                                std::uint32_t flags);
[[nodiscard]] MMRESULT acmStreamClose(HACMSTREAM stream, std::uint32_t flags);

}  // namespace platform
