// OTOLossyEncoder: turns 16-bit PCM into lossy OTO frames (the forward stages of the decoder:
// DCT of each output block, the pairing that Lap and Halve undo, the inverse rotation network,
// an optional mid/side turn per stereo sub-block, and quantisation with band weights).
//
// Every frame is a key frame. With `adaptiveBlocks`, a block whose energy jumps inside it (an
// attack, a click) is cut into 4 or 8 sub-blocks, so that its quantisation noise stays near the
// jump; a division pattern, when given, decides instead (block i of channel c uses
// pattern[(i + c) % length], cut into 2^division sub-blocks). The step size
// is fixed (`quality`) or found per frame by a search that keeps the frame's coded size within a
// bit budget (`bitsPerSecond`). Frames of `blocksPerFrame` blocks; the last may be shorter.
//
// Memory comes from the library heap. Not thread-safe.
#pragma once

#include <cstdint>

#include "library/core/esl_result.h"
#include "library/files/bit_stream_writer.h"
#include "sound/heap_buffer.h"
#include "sound/oto_frame_writer.h"
#include "sound/oto_sound_info.h"
#include "sound/oto_transform.h"

struct OTOLossyEncoderOptions {
  std::uint32_t degree = 10;        // blocks of 2^degree samples (8..12)
  std::int32_t architecture = -4;   // -1, -4 (Huffman byte code) or -16 (word code)
  bool stereoRotation = true;       // two channels: transformation 0x105 with mid/side turns
  std::uint32_t quality = 60;       // 1..100, used when bitsPerSecond is 0
  std::uint32_t bitsPerSecond = 0;  // target rate; 0 = fixed quality
  std::uint32_t blocksPerFrame = 16;
  bool adaptiveBlocks = true;
  const std::uint8_t* divisionPattern = nullptr;  // values 0..3; null = none
  std::uint32_t divisionPatternLength = 0;
};

class OTOLossyEncoder {
 public:
  // The info the files of these options carry (total sample count as given).
  static OTOSoundInfo MakeInfo(const OTOLossyEncoderOptions& options, std::uint32_t channels,
                               std::uint32_t rateHz, std::uint32_t totalSamples);

  OTOLossyEncoder(const OTOSoundInfo& info, const OTOLossyEncoderOptions& options);

  // Samples a frame holds (blocksPerFrame blocks).
  std::uint32_t FrameSamples() const { return blockSize_ * options_.blocksPerFrame; }
  // Codes `samples` (1..FrameSamples()) interleaved samples per channel as one key frame.
  [[nodiscard]] EslResult EncodeFrame(const std::int16_t* pcm, std::uint32_t samples,
                                      EBitStreamWriter& out);

 private:
  // The unquantised coefficients of one frame: pre-rotation values in stream order (doubles),
  // one unit per parameter pair, in the order the decoder reads them.
  [[nodiscard]] bool Analyse(const std::int16_t* pcm, std::uint32_t samples);
  std::uint32_t DivisionOf(const std::int16_t* pcm, std::uint32_t samples, std::uint32_t block,
                           std::uint32_t group) const;
  // Quantises with base step `step` into coefficients_/pairs_/modes_.
  void Quantise(double step);
  [[nodiscard]] EslResult Write(std::uint32_t samples, EBitStreamWriter& out);

  OTOSoundInfo info_;
  OTOLossyEncoderOptions options_;
  std::uint32_t blockSize_;
  std::uint32_t weightWord_;
  bool stereo_;
  OTOTransformTables tables_[4];  // sub-block sizes B, B/2, B/4, B/8
  OTOLossyStreamWriter writer_;

  std::uint32_t blocks_ = 0;
  HeapBuffer<double> values_;                // stream order, unquantised
  HeapBuffer<std::uint32_t> subBlockStart_;  // index in values_ of each sub-block (pair order)
  HeapBuffer<std::uint8_t> subBlockHalf_;    // 1 for opening/closing (N/2 values per channel)
  HeapBuffer<std::uint8_t> subBlockDivision_;
  std::uint32_t subBlockCount_ = 0;
  HeapBuffer<std::int16_t> coefficients_;
  HeapBuffer<OTOParameterPair> pairs_;
  HeapBuffer<std::uint8_t> modes_;
  HeapBuffer<std::uint8_t> divisions_;
  HeapBuffer<float> factors_;
};
