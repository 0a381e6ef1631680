// The encoding side of OTODecoder's frames: OTOLosslessEncoder turns PCM into lossless frames;
// OTOLossyStreamWriter writes the bits of a lossy frame from its parts (divisions, parameter
// pairs and stereo modes in the order the decoder reads them, and the quantised coefficient
// stream in the decoder's processing order). Both append to an EBitStreamWriter; the caller stores
// the bytes as the frame's data (after its 8-byte header).
//
// Frames must be written in stream order; a key frame starts the entropy coder afresh, other
// frames continue it (a non-key frame before a key frame fails). Not thread-safe.
#pragma once

#include <cstdint>

#include "library/core/esl_result.h"
#include "library/files/bit_stream_writer.h"
#include "library/files/huffman_byte_encoder.h"
#include "library/files/word_code_encoder.h"
#include "sound/oto_decoder.h"
#include "sound/oto_sound_info.h"

class OTOLosslessEncoder {
 public:
  // `info` must describe lossless 8- or 16-bit PCM of 1 or 2 channels.
  explicit OTOLosslessEncoder(const OTOSoundInfo& info) : info_(info) {}

  // Codes `samples` interleaved samples per channel (8-bit unsigned or 16-bit signed).
  [[nodiscard]] EslResult EncodeFrame(const void* pcm, std::uint32_t samples, bool keyFrame,
                                      EBitStreamWriter& out);

 private:
  OTOSoundInfo info_;
  HuffmanByteEncoder huffman_;
  bool started_ = false;
};

// One lossy frame's parts. Counts follow from the info and the sample count S: n = ceil(S / B)
// blocks; divisions n x channels (stereo 0x105: n); pairs and modes as the decoder reads them;
// n x B x channels coefficients.
struct OTOLossyFrame {
  std::uint32_t samples = 0;
  const std::uint8_t* divisions = nullptr;
  const OTOParameterPair* pairs = nullptr;
  const std::uint8_t* modes = nullptr;  // stereo only
  const std::int16_t* coefficients = nullptr;
};

class OTOLossyStreamWriter {
 public:
  explicit OTOLossyStreamWriter(const OTOSoundInfo& info) : info_(info) {}

  [[nodiscard]] EslResult WriteFrame(const OTOLossyFrame& frame, bool keyFrame,
                                     EBitStreamWriter& out);
  // How many parameter pairs the divisions of a frame of `blocks` blocks call for.
  static std::uint32_t PairCount(const OTOSoundInfo& info, std::uint32_t blocks,
                                 const std::uint8_t* divisions);

 private:
  OTOSoundInfo info_;
  HuffmanByteEncoder huffman_;
  WordCodeEncoder words_;
  bool started_ = false;
};
