/*
 * Decodes ACM-style compressed audio to interleaved 16-bit PCM through the dynamically bound
 * libavcodec functions. acmStreamOpen checks the source and destination formats. It then builds an
 * AcmStream with a decoder context, a reusable packet and frame, and, for MPEG layer 3, a parser.
 * acmStreamConvert feeds source bytes to the decoder, either one nBlockAlign block at a time or
 * through the parser. Every decoded frame is appended to pendingOut, and Drain copies as much of
 * it as fits into the caller's destination, keeping the rest for the next call. acmStreamSize
 * works from the format alone, and acmStreamClose releases everything through Free.
 */
#include "platform/audio/acm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/audio/codec_library.h"

namespace platform {

// State behind an HACMSTREAM, created by acmStreamOpen and deleted only through Free; nothing here
// locks, so one thread at a time uses it.
struct AcmStream {
  // Function table from CodecLibrary::Get; every libav call on this stream goes through it.
  const CodecLibrary* av = nullptr;
  WAVEFORMATEX source{};
  std::uint32_t samplesPerBlock = 0;  // per channel; 0 for MPEG (frames found by the parser)
  const AVCodec* codec = nullptr;
  AVCodecContext* context = nullptr;
  AVCodecParserContext* parser = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  std::vector<std::uint8_t> pendingOut;   // decoded PCM that did not fit the last destination
  std::vector<std::uint8_t> parseBuffer;  // input for the MPEG parser, with the codec's padding
};

namespace {

// Per-channel samples in one block of a block-coded format; 0 when the block size cannot hold one.
std::uint32_t SamplesPerBlock(const WAVEFORMATEX& f) {
  const std::uint32_t channels = f.nChannels;
  const std::uint32_t align = f.nBlockAlign;
  switch (f.wFormatTag) {
    case WAVE_FORMAT_ADPCM:
      // MS ADPCM: 7 header bytes per channel, then two samples per remaining byte spread over the
      // channels, plus 2; align 256 mono gives (256 - 7) * 2 / 1 + 2 = 500, and stereo at align
      // 512 also gives 500.
      return align < 7 * channels ? 0 : (align - 7 * channels) * 2 / channels + 2;
    case WAVE_FORMAT_IMA_ADPCM:
      // IMA ADPCM: 4 header bytes per channel, then two 4-bit samples per byte, plus 1; align 256
      // mono gives (256 - 4) * 2 + 1 = 505.
      return align < 4 * channels ? 0 : (align - 4 * channels) * 2 / channels + 1;
    case WAVE_FORMAT_GSM610:
      // GSM 6.10 is accepted only with the 65-byte block, which gives 320 samples.
      return align == 65 ? 320 : 0;
    default:
      return 0;
  }
}

std::uint32_t MpegFrameSamples(const WAVEFORMATEX& f) {
  return f.nSamplesPerSec >= 32000 ? 1152 : 576;
}

// The fewest bytes an MPEG layer 3 frame at this rate can take (lowest bitrate of its version).
std::uint32_t MpegMinFrameBytes(const WAVEFORMATEX& f) {
  const std::uint32_t minBitrate = f.nSamplesPerSec >= 32000 ? 32000 : 8000;
  // At 44100 Hz: 1152 / 8 * 32000 / 44100 = 104 bytes; at 22050 Hz: 576 / 8 * 8000 / 22050 = 26.
  // The max keeps the result at least 1, so acmStreamSize never divides by zero.
  return std::max<std::uint32_t>(1, MpegFrameSamples(f) / 8 * minBitrate / f.nSamplesPerSec);
}

// AV_CODEC_ID_NONE marks a tag as unsupported, which SourceUsable relies on.
AVCodecID CodecFor(std::uint16_t tag) {
  switch (tag) {
    case WAVE_FORMAT_ADPCM:
      return AV_CODEC_ID_ADPCM_MS;
    case WAVE_FORMAT_IMA_ADPCM:
      return AV_CODEC_ID_ADPCM_IMA_WAV;
    case WAVE_FORMAT_GSM610:
      return AV_CODEC_ID_GSM_MS;
    case WAVE_FORMAT_MPEGLAYER3:
      return AV_CODEC_ID_MP3;
    default:
      return AV_CODEC_ID_NONE;
  }
}

// Runs without the codec library, so AcmCanDecode and acmStreamOpen reject a bad format before
// loading it.
bool SourceUsable(const WAVEFORMATEX* f) {
  if (!f || (f->nChannels != 1 && f->nChannels != 2)) return false;
  if (f->nSamplesPerSec == 0 || f->nSamplesPerSec > 384000 || f->nBlockAlign == 0) return false;
  if (CodecFor(f->wFormatTag) == AV_CODEC_ID_NONE) return false;
  // MPEG has no fixed block layout, so it skips the block-size check.
  if (f->wFormatTag == WAVE_FORMAT_MPEGLAYER3) return true;
  if (f->wFormatTag == WAVE_FORMAT_IMA_ADPCM && f->wBitsPerSample != 4) return false;
  // A zero sample count means nBlockAlign is too small for the block header.
  return SamplesPerBlock(*f) != 0;
}

std::int16_t FromFloat(float value) {
  // Full scale 1.0 becomes 32768 and is clamped to 32767; -1.0 gives exactly -32768.
  const float scaled = std::nearbyint(value * 32768.0f);
  if (!(scaled > -32768.0f)) return -32768;  // NaN counts as the floor, as silence would click
  return static_cast<std::int16_t>(std::min(scaled, 32767.0f));
}

// Appends a decoded frame as interleaved 16-bit samples.
void AppendFrame(AcmStream& stream, const AVFrame& frame) {
  const int channels = frame.ch_layout.nb_channels;
  // Frames with another channel count than the source, or with no samples, add nothing.
  if (channels != stream.source.nChannels || frame.nb_samples <= 0) return;
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = stream.av->av_sample_fmt_is_planar(format);
  const AVSampleFormat packed = stream.av->av_get_packed_sample_fmt(format);
  const std::size_t count = static_cast<std::size_t>(frame.nb_samples) * channels;
  // Appends after any PCM still pending, so the output keeps decode order.
  const std::size_t start = stream.pendingOut.size();
  stream.pendingOut.resize(start + count * 2);
  auto* out = reinterpret_cast<std::int16_t*>(stream.pendingOut.data() + start);
  if (packed == AV_SAMPLE_FMT_S16 && !planar) {
    std::memcpy(out, frame.extended_data[0], count * 2);
    return;
  }
  // Sample by sample: a planar format keeps each channel in its own plane with stride 1, while a
  // packed one interleaves all channels in plane 0 with stride `channels`, starting at the
  // channel's index.
  for (int c = 0; c < channels; ++c) {
    const std::uint8_t* plane = frame.extended_data[planar ? c : 0];
    const int stride = planar ? 1 : channels;
    const int first = planar ? 0 : c;
    for (int i = 0; i < frame.nb_samples; ++i) {
      const int index = first + i * stride;
      std::int16_t sample = 0;
      if (packed == AV_SAMPLE_FMT_S16) {
        sample = reinterpret_cast<const std::int16_t*>(plane)[index];
      } else if (packed == AV_SAMPLE_FMT_S32) {
        // 32-bit samples keep their top 16 bits, so 0x12345678 becomes 0x1234.
        sample =
            static_cast<std::int16_t>(reinterpret_cast<const std::int32_t*>(plane)[index] >> 16);
      } else if (packed == AV_SAMPLE_FMT_FLT) {
        sample = FromFloat(reinterpret_cast<const float*>(plane)[index]);
      }
      // Sample i of channel c lands at i * channels + c.
      out[static_cast<std::size_t>(i) * channels + c] = sample;
    }
  }
}

void Decode(AcmStream& stream, AVPacket* packet) {
  if (stream.av->avcodec_send_packet(stream.context, packet) < 0)
    return;  // a damaged block gives nothing
  // Collects every frame the packet yields; any negative return (more input needed, or an error)
  // ends the loop.
  while (stream.av->avcodec_receive_frame(stream.context, stream.frame) >= 0) {
    AppendFrame(stream, *stream.frame);
    stream.av->av_frame_unref(stream.frame);
  }
}

void DecodeBytes(AcmStream& stream, const std::uint8_t* data, std::uint32_t size) {
  // A fresh packet gives the decoder its own buffer with libavcodec's input padding; if allocation
  // fails, the block is dropped.
  if (stream.av->av_new_packet(stream.packet, static_cast<int>(size)) < 0) return;
  std::memcpy(stream.packet->data, data, size);
  Decode(stream, stream.packet);
  stream.av->av_packet_unref(stream.packet);
}

// Moves pending PCM into the destination; true when the destination is full.
bool Drain(AcmStream& stream, ACMSTREAMHEADER& header) {
  const std::uint32_t room = header.cbDstLength - header.cbDstLengthUsed;
  const auto step =
      static_cast<std::uint32_t>(std::min<std::size_t>(room, stream.pendingOut.size()));
  if (step > 0) std::memcpy(header.pbDst + header.cbDstLengthUsed, stream.pendingOut.data(), step);
  stream.pendingOut.erase(stream.pendingOut.begin(), stream.pendingOut.begin() + step);
  header.cbDstLengthUsed += step;
  // Leftover bytes mean the destination is full; 3000 pending bytes into 2048 bytes of room leave
  // 952 and return true.
  return !stream.pendingOut.empty() || header.cbDstLengthUsed == header.cbDstLength;
}

// Also releases a partly built stream from acmStreamOpen.
void Free(AcmStream* stream) {
  if (stream->parser) stream->av->av_parser_close(stream->parser);
  stream->av->avcodec_free_context(&stream->context);
  stream->av->av_packet_free(&stream->packet);
  stream->av->av_frame_free(&stream->frame);
  delete stream;
}

}  // namespace

bool AcmCanDecode(const WAVEFORMATEX* source) {
  return SourceUsable(source) && CodecLibrary::Get() != nullptr;
}

MMRESULT acmStreamOpen(HACMSTREAM* stream, void* /*driver*/, const WAVEFORMATEX* source,
                       const WAVEFORMATEX* destination, void* /*filter*/,
                       std::uintptr_t /*callback*/, std::uintptr_t /*instance*/,
                       std::uint32_t /*flags*/) {
  if (!stream) return MMSYSERR_INVALPARAM;
  *stream = nullptr;
  if (!SourceUsable(source) || !destination) return ACMERR_NOTPOSSIBLE;
  // No resampling or channel conversion is done: the rate and channels must match the source.
  if (destination->wFormatTag != WAVE_FORMAT_PCM || destination->wBitsPerSample != 16 ||
      destination->nChannels != source->nChannels ||
      destination->nSamplesPerSec != source->nSamplesPerSec) {
    return ACMERR_NOTPOSSIBLE;
  }
  // No codec library means no decoder for the format, as a missing ACM driver would.
  const CodecLibrary* av = CodecLibrary::Get();
  if (!av) return ACMERR_NOTPOSSIBLE;
  // Sets libav's log level for the whole process.
  av->av_log_set_level(AV_LOG_QUIET);
  auto* opened = new AcmStream;
  opened->av = av;
  opened->source = *source;
  opened->samplesPerBlock = SamplesPerBlock(*source);
  opened->codec = av->avcodec_find_decoder(CodecFor(source->wFormatTag));
  if (opened->codec) opened->context = av->avcodec_alloc_context3(opened->codec);
  opened->packet = av->av_packet_alloc();
  opened->frame = av->av_frame_alloc();
  // A missing context, packet or frame ends here.
  if (!opened->context || !opened->packet || !opened->frame) {
    Free(opened);
    return MMSYSERR_NOMEM;
  }
  AVCodecContext* context = opened->context;
  context->sample_rate = static_cast<int>(source->nSamplesPerSec);
  av->av_channel_layout_default(&context->ch_layout, source->nChannels);
  context->block_align = source->nBlockAlign;
  context->bits_per_coded_sample = source->wBitsPerSample;
  // The cbSize bytes after the 18-byte WAVEFORMATEX fields become extradata; av_mallocz zeroes the
  // padding libavcodec requires.
  if (source->cbSize > 0) {
    context->extradata =
        static_cast<std::uint8_t*>(av->av_mallocz(source->cbSize + AV_INPUT_BUFFER_PADDING_SIZE));
    if (context->extradata) {
      std::memcpy(context->extradata, reinterpret_cast<const std::uint8_t*>(source) + 18,
                  source->cbSize);
      context->extradata_size = source->cbSize;
    }
  }
  // MPEG frames vary in size and must be found in the byte stream, so only MPEG gets a parser.
  if (source->wFormatTag == WAVE_FORMAT_MPEGLAYER3) {
    opened->parser = av->av_parser_init(AV_CODEC_ID_MP3);
  }
  if (av->avcodec_open2(context, opened->codec, nullptr) < 0 ||
      (source->wFormatTag == WAVE_FORMAT_MPEGLAYER3 && !opened->parser)) {
    Free(opened);
    return ACMERR_NOTPOSSIBLE;
  }
  *stream = opened;
  return MMSYSERR_NOERROR;
}

// Flag 0 asks for the PCM from `input` source bytes, and ACM_STREAMSIZEF_DESTINATION asks for the
// source bytes behind `input` PCM bytes; any other bit is rejected.
MMRESULT acmStreamSize(HACMSTREAM stream, std::uint32_t input, std::uint32_t* output,
                       std::uint32_t flags) {
  if (!stream) return MMSYSERR_INVALHANDLE;
  if (!output || (flags & ~ACM_STREAMSIZEF_DESTINATION)) return MMSYSERR_INVALPARAM;
  const WAVEFORMATEX& f = stream->source;
  const std::uint64_t frameBytes = static_cast<std::uint64_t>(f.nChannels) * 2;
  std::uint64_t answer;
  if (stream->samplesPerBlock != 0) {
    const std::uint64_t blockPcm = stream->samplesPerBlock * frameBytes;
    if (flags == ACM_STREAMSIZEF_SOURCE) {
      // IMA mono at align 256 (505 samples, 1010 PCM bytes) turns 1000 source bytes into 3 * 1010
      // = 3030.
      answer = input / f.nBlockAlign * blockPcm;
    } else {
      // Rounds up to whole blocks: 3031 PCM bytes need 4 blocks, so 1024 source bytes.
      answer = (input + blockPcm - 1) / blockPcm * f.nBlockAlign;
    }
  } else {
    const std::uint64_t frameSamples = MpegFrameSamples(f);
    if (flags == ACM_STREAMSIZEF_SOURCE) {
      // Every frame that could start in these bytes, plus the one the parser still holds.
      answer = input == 0 ? 0 : (input / MpegMinFrameBytes(f) + 2) * frameSamples * frameBytes;
    } else {
      const std::uint64_t samples = (input + frameBytes - 1) / frameBytes;
      const std::uint64_t rate = f.nAvgBytesPerSec ? f.nAvgBytesPerSec : 1;
      // Rounds up at the average byte rate: 4608 stereo bytes (1152 samples) at 16000 bytes/s and
      // 44100 Hz give 418.
      answer = (samples * rate + f.nSamplesPerSec - 1) / f.nSamplesPerSec;
    }
  }
  // The 64-bit arithmetic catches answers too big for the 32-bit output, which is then left
  // unchanged.
  if (answer > 0xFFFFFFFFu) return ACMERR_NOTPOSSIBLE;
  *output = static_cast<std::uint32_t>(answer);
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, std::uint32_t) {
  if (!stream) return MMSYSERR_INVALHANDLE;
  if (!header || header->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
  // A null buffer is allowed only with zero length.
  if ((!header->pbSrc && header->cbSrcLength) || (!header->pbDst && header->cbDstLength)) {
    return MMSYSERR_INVALPARAM;
  }
  header->fdwStatus |= ACMSTREAMHEADER_STATUSF_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, std::uint32_t) {
  if (!stream) return MMSYSERR_INVALHANDLE;
  if (!header) return MMSYSERR_INVALPARAM;
  if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
  header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
  return MMSYSERR_NOERROR;
}

// Hands out the PCM left from the last call first, then consumes source until the destination
// fills or no whole unit is left; cbSrcLengthUsed tells the caller how much source to keep.
MMRESULT acmStreamConvert(HACMSTREAM stream, ACMSTREAMHEADER* header, std::uint32_t flags) {
  if (!stream) return MMSYSERR_INVALHANDLE;
  if (!header) return MMSYSERR_INVALPARAM;
  if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
  AcmStream& s = *stream;
  header->cbSrcLengthUsed = 0;
  header->cbDstLengthUsed = 0;
  const bool end = (flags & ACM_STREAMCONVERTF_END) != 0;
  // START only resets the MPEG parser and decoder; block formats are left as they are.
  if ((flags & ACM_STREAMCONVERTF_START) && s.parser) {
    // A new start is a discontinuity: frames of the old data must not run into the new.
    s.av->av_parser_close(s.parser);
    s.parser = s.av->av_parser_init(AV_CODEC_ID_MP3);
    s.av->avcodec_flush_buffers(s.context);
    if (!s.parser) return MMSYSERR_NOMEM;
  }
  // Pending PCM alone filled the destination, so no source is consumed this time.
  if (Drain(s, *header)) return MMSYSERR_NOERROR;
  std::uint32_t used = 0;
  if (s.samplesPerBlock != 0) {
    const std::uint32_t align = s.source.nBlockAlign;
    // One block per step, draining after each, so at most one block's surplus waits in pendingOut.
    while (header->cbSrcLength - used >= align) {
      DecodeBytes(s, header->pbSrc + used, align);
      used += align;
      if (Drain(s, *header)) break;
    }
    // With END, a tail shorter than a block is marked consumed and gives nothing; if the loop
    // stopped with a whole block still left, nothing is skipped.
    if (end && header->cbSrcLength - used < align) used = header->cbSrcLength;
  } else {
    while (used < header->cbSrcLength) {
      std::uint8_t* data = nullptr;
      int size = 0;
      // The parser reads a little past what it is given: feed it from a padded copy.
      const std::uint32_t piece = std::min<std::uint32_t>(header->cbSrcLength - used, 4096);
      // assign zero-fills the padding after the copied piece.
      s.parseBuffer.assign(piece + AV_INPUT_BUFFER_PADDING_SIZE, 0);
      std::memcpy(s.parseBuffer.data(), header->pbSrc + used, piece);
      // Returns the bytes consumed; data and size hold a complete frame when one was found,
      // possibly assembled from earlier pieces.
      const int taken =
          s.av->av_parser_parse2(s.parser, s.context, &data, &size, s.parseBuffer.data(),
                                 static_cast<int>(piece), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      if (taken < 0) break;
      used += static_cast<std::uint32_t>(taken);
      if (size > 0) DecodeBytes(s, data, static_cast<std::uint32_t>(size));
      if (Drain(s, *header)) break;
      // With neither progress nor a frame, stop rather than loop forever.
      if (taken == 0 && size == 0) break;
    }
    // Only once all source is consumed does END flush the parser with empty input, returning the
    // last frame it held.
    if (end && used == header->cbSrcLength) {
      std::uint8_t* data = nullptr;
      int size = 0;
      s.av->av_parser_parse2(s.parser, s.context, &data, &size, nullptr, 0, AV_NOPTS_VALUE,
                             AV_NOPTS_VALUE, 0);
      if (size > 0) DecodeBytes(s, data, static_cast<std::uint32_t>(size));
      Drain(s, *header);
    }
  }
  header->cbSrcLengthUsed = used;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM stream, std::uint32_t) {
  if (!stream) return MMSYSERR_INVALHANDLE;
  Free(stream);
  return MMSYSERR_NOERROR;
}

}  // namespace platform
