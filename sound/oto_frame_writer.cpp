/*
 * Encodes frame payloads into a bit stream. The lossless encoder turns PCM into per-channel
 * difference planes for a Huffman byte coder. The lossy writer emits a 0 bit, then the 2-bit
 * divisions interleaved with parameter pairs (and stereo modes), then another 0 bit. After that it
 * writes the coefficients, either through the word coder (architecture -16) or as transposed
 * high/low byte planes through the Huffman coder. PairCount gives how many pairs WriteFrame
 * consumes.
 */
#include "sound/oto_frame_writer.h"

#include "sound/heap_buffer.h"

namespace {

// Divisions and pairs are shared by both channels only for the lossy stereo transformation with
// exactly two channels.
bool IsStereo(const OTOSoundInfo& info) {
  return info.transformation == kOtoTransformLossyStereo && info.channel_count == 2;
}

}  // namespace

EslResult OTOLosslessEncoder::EncodeFrame(const void* pcm, std::uint32_t samples, bool keyFrame,
                                          EBitStreamWriter& out) {
  const std::uint32_t channels = info_.channel_count;
  const std::uint32_t bytes = samples * info_.BlockAlign();
  // A key frame restarts the Huffman coder. A non-key frame before any key frame fails because
  // started_ is still false.
  if (keyFrame) {
    if (huffman_.Start().Failed()) return EslGeneralError;
    started_ = true;
  }
  if (!started_ || (samples > 0 && !pcm)) return EslGeneralError;
  HeapBuffer<std::uint8_t> planes;
  // Reserves at least one byte so a zero-sample frame still has a buffer.
  if (!planes.Reserve(bytes ? bytes : 1)) return EslGeneralError;
  // 8-bit planes hold first differences mod 256 per channel. For example, 0x80, 0x82, 0x81 become
  // 0x80, 0x02, 0xFF.
  if (info_.bits_per_sample == 8) {
    const auto* in = static_cast<const std::uint8_t*>(pcm);
    for (std::uint32_t c = 0; c < channels; ++c) {
      std::uint8_t previous = 0;
      for (std::uint32_t n = 0; n < samples; ++n) {
        const std::uint8_t value = in[std::size_t{n} * channels + c];
        planes[std::size_t{c} * samples + n] = static_cast<std::uint8_t>(value - previous);
        previous = value;
      }
    }
  } else {
    const auto* in = static_cast<const std::int16_t*>(pcm);
    // 16-bit channels store second differences (step minus previous step) mod 2^16. Each channel
    // has a high plane and then a low plane, and channel c starts at byte c*samples*2.
    for (std::uint32_t c = 0; c < channels; ++c) {
      std::uint8_t* high = planes.Data() + std::size_t{c} * samples * 2;
      std::uint8_t* low = high + samples;
      std::uint16_t previous = 0;
      std::uint16_t previousStep = 0;
      for (std::uint32_t n = 0; n < samples; ++n) {
        const auto value = static_cast<std::uint16_t>(in[std::size_t{n} * channels + c]);
        const auto step = static_cast<std::uint16_t>(value - previous);
        const auto delta = static_cast<std::uint16_t>(step - previousStep);
        previous = value;
        previousStep = step;
        low[n] = static_cast<std::uint8_t>(delta);
        // The high byte is flipped when the low byte is 0x80 or more, so small negative deltas get
        // a high byte of 0. For example, -1 (0xFFFF) gives low 0xFF and high 0x00.
        high[n] = static_cast<std::uint8_t>((delta >> 8) ^ (low[n] >= 0x80 ? 0xFF : 0));
      }
    }
  }
  return huffman_.Encode(planes.Data(), bytes, out);
}

// The count matches WriteFrame: each block adds 1<<d sub-block pairs, and a change of division
// after the first block adds a closing. Each group also ends with one final closing. Divisions
// 0,2,2,0 on one channel give 1+(1+4)+4+(1+1)+1 = 13.
std::uint32_t OTOLossyStreamWriter::PairCount(const OTOSoundInfo& info, std::uint32_t blocks,
                                              const std::uint8_t* divisions) {
  const std::uint32_t channels = IsStereo(info) ? 1 : info.channel_count;
  std::uint32_t count = channels;  // the final closings
  for (std::uint32_t c = 0; c < channels; ++c) {
    std::int32_t previous = -1;
    for (std::uint32_t i = 0; i < blocks; ++i) {
      const std::int32_t d = divisions[std::size_t{i} * channels + c];
      if (d != previous && i > 0) ++count;
      count += 1u << d;
      previous = d;
    }
  }
  return count;
}

EslResult OTOLossyStreamWriter::WriteFrame(const OTOLossyFrame& frame, bool keyFrame,
                                           EBitStreamWriter& out) {
  const bool stereo = IsStereo(info_);
  const std::uint32_t blockSize = 1u << info_.subband_degree;
  const std::uint32_t blocks = (frame.samples + blockSize - 1) / blockSize;
  const std::uint32_t channels = stereo ? 1 : info_.channel_count;
  if (frame.samples == 0 || (!keyFrame && !started_)) return EslGeneralError;

  out.PutBit(0);
  std::uint32_t pair = 0;
  // Pairs are consumed in stream order, so the pairs and modes arrays need PairCount entries.
  // Stereo pairs carry a 2-bit mode for opening and closing sub-blocks and a 4-bit mode for normal
  // ones, while mono writes no mode bits.
  const auto writePair = [&](std::uint32_t modeBits) {
    if (modeBits) out.PutBits(frame.modes[pair], modeBits);
    out.PutBits(frame.pairs[pair].weight, 32);
    out.PutBits(frame.pairs[pair].scale, 16);
    ++pair;
  };
  const std::uint32_t closingModeBits = stereo ? 2 : 0;
  const std::uint32_t normalModeBits = stereo ? 4 : 0;
  std::int32_t previous[2] = {-1, -1};
  for (std::uint32_t i = 0; i < blocks; ++i) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      const std::int32_t d = frame.divisions[std::size_t{i} * channels + c] & 3;
      out.PutBits(static_cast<std::uint32_t>(d), 2);
      const bool changed = d != previous[c];
      if (changed && i > 0) writePair(closingModeBits);
      for (std::uint32_t j = 0; j < (1u << d); ++j) {
        writePair(j == 0 && changed ? closingModeBits : normalModeBits);
      }
      previous[c] = d;
    }
  }
  for (std::uint32_t c = 0; c < channels; ++c) writePair(closingModeBits);
  out.PutBit(0);

  // Coefficients cover whole blocks. For example, 1000 samples with 256-sample blocks need 1024
  // per channel.
  const std::uint32_t total = blocks * blockSize * info_.channel_count;
  if (info_.architecture == -16) {
    // The word coder starts afresh on a key frame and restarts otherwise. started_ is set only
    // once that succeeds.
    if (keyFrame ? words_.Start(out).Failed() : words_.Restart(out).Failed()) {
      return EslGeneralError;
    }
    started_ = true;
    if (words_.Encode(frame.coefficients, total).Failed()) return EslGeneralError;
    words_.Finish();
    return out.Failed() ? EslGeneralError : EslSuccess;
  }
  if (keyFrame) {
    if (huffman_.Start().Failed()) return EslGeneralError;
    started_ = true;
  }
  // In stereo a group holds both channels' values for one block. The transpose puts position k of
  // every group together: with 4 groups, group 1 position 3 goes to high[13] and low[total+13].
  const std::uint32_t groupSize = stereo ? blockSize * 2 : blockSize;
  const std::uint32_t groups = total / groupSize;
  HeapBuffer<std::uint8_t> planes;
  if (!planes.Reserve(std::size_t{total} * 2)) return EslGeneralError;
  for (std::uint32_t k = 0; k < groupSize; ++k) {
    for (std::uint32_t g = 0; g < groups; ++g) {
      const auto value = static_cast<std::uint16_t>(frame.coefficients[g * groupSize + k]);
      const auto low = static_cast<std::uint8_t>(value);
      planes[total + k * groups + g] = low;
      planes[k * groups + g] = static_cast<std::uint8_t>((value >> 8) ^ (low >= 0x80 ? 0xFF : 0));
    }
  }
  return huffman_.Encode(planes.Data(), total * 2, out);
}
