// Helpers of the OTO tests: sound information records, frames decoded through a context over
// their bytes. The heap fixture and random numbers are the file tests'.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "library/files/bit_stream_writer.h"
#include "library/files/elara_decode_context.h"
#include "library/files/memory_file.h"
#include "sound/oto_decoder.h"
#include "tests/files/elara_test_support.h"

namespace esl_test {

using Samples = std::vector<std::int16_t>;

inline OTOSoundInfo LossyInfo(std::uint32_t channels, std::uint32_t degree,
                              std::int32_t architecture = -4,
                              std::uint32_t transformation = kOtoTransformLossy,
                              std::uint32_t total = 1u << 24) {
  OTOSoundInfo info;
  info.transformation = transformation;
  info.architecture = architecture;
  info.channel_count = channels;
  info.samples_per_second = 44100;
  info.subband_degree = degree;
  info.total_sample_count = total;
  info.lapped_degree = 1;
  info.bits_per_sample = 16;
  return info;
}

inline OTOSoundInfo LosslessInfo(std::uint32_t channels, std::uint32_t bits,
                                 std::uint32_t total = 1u << 24) {
  OTOSoundInfo info;
  info.transformation = kOtoTransformLossless;
  info.architecture = -4;
  info.channel_count = channels;
  info.samples_per_second = 22050;
  info.total_sample_count = total;
  info.bits_per_sample = bits;
  return info;
}

inline Bytes StreamBytes(const EBitStreamWriter& writer) {
  return Bytes(writer.GetBytes(), writer.GetBytes() + writer.GetByteCount());
}

// Decodes frames in order with one decoder and one context, as the player does.
class FrameDecoder {
 public:
  explicit FrameDecoder(const OTOSoundInfo& info) : context_(4096) {
    initialized_ = decoder_.Initialize(info);
  }
  EslResult Initialized() const { return initialized_; }
  // Decodes into `out` (resized to S x channels x bytes); the result of DecodeSound.
  EslResult Decode(const Bytes& data, bool keyFrame, std::uint32_t samples, Bytes* out) {
    EMemoryFile source;
    EXPECT_EQ(source.OpenView(data.data(), static_cast<std::uint32_t>(data.size())), EslSuccess);
    context_.AttachFile(&source);
    const OTOSoundInfo& info = decoder_.GetInfo();
    out->assign(std::size_t{samples} * info.BlockAlign() + 4, 0xEE);
    const EslResult result =
        decoder_.DecodeSound(context_, OTOFrameHeader::Make(keyFrame, samples), out->data());
    context_.AttachFile(nullptr);
    // Nothing beyond the frame's samples is written.
    for (std::size_t i = out->size() - 4; i < out->size(); ++i) EXPECT_EQ((*out)[i], 0xEE);
    out->resize(out->size() - 4);
    return result;
  }
  Samples DecodeSamples(const Bytes& data, bool keyFrame, std::uint32_t samples,
                        EslResult expected = EslSuccess) {
    Bytes bytes;
    EXPECT_EQ(Decode(data, keyFrame, samples, &bytes), expected);
    Samples values(bytes.size() / 2);
    for (std::size_t i = 0; i < values.size(); ++i) {
      values[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return values;
  }
  OTODecoder& Decoder() { return decoder_; }

 private:
  OTODecoder decoder_;
  ELARADecodeContext context_;
  EslResult initialized_ = EslGeneralError;
};

}  // namespace esl_test
