// OTODecoder: turns one frame of an OTO sound stream (the data of a "SoundStm" record after its
// 8-byte header) into interleaved PCM.
//
// Formats (OTOSoundInfo):
// - lossless (transformation 0x03020000, architecture -4): 8-bit unsigned or 16-bit signed, 1 or
//   2 channels; bytes of the Huffman byte code, delta coded (8-bit once, 16-bit twice, as high and
//   low byte planes).
// - lossy (transformation 5, or 0x105 with two channels for the stereo rotation; architecture -1,
//   -4 or -16): 16-bit, 1 or 2 channels, blocks of B = 2^degree samples (degree 8..12) split into
//   1, 2, 4 or 8 sub-blocks, band-weighted dequantisation, a rotation network, lapping and an
//   inverse DCT. Coefficients come from the Huffman byte code (-1, -4) or the word code (-16).
// Entropy state lives in the decode context: a key frame starts it afresh, other frames continue
// it, so frames must come in stream order from a key frame.
//
// DecodeSound writes exactly S = header.SampleCount() samples per channel (S x BlockAlign bytes)
// to `output`. It fails (1) for: a frame before any key frame (or after a failed frame, until the
// next key frame); a lossy frame of 0 samples; a frame longer than the file's total sample count
// or larger than 256 MiB of output; a marker bit that is set; entropy data that ends early or is
// malformed. The output is then incomplete and must be discarded.
//
// Work buffers come from the library heap: Initialize allocates those of the block size, frame
// buffers grow with the longest frame and are kept until Delete. Threads: one at a time.
#pragma once

#include <cstdint>

#include "library/core/esl_object.h"
#include "library/core/esl_result.h"
#include "library/files/elara_decode_context.h"
#include "sound/heap_buffer.h"
#include "sound/oto_sound_info.h"
#include "sound/oto_transform.h"

// A parameter pair of the lossy format: the band weight word and the scale.
struct OTOParameterPair {
  std::uint32_t weight;
  std::uint32_t scale;  // 16 bits
};

// Output bytes a frame may ask for.
inline constexpr std::uint32_t kOtoMaxFrameBytes = 1u << 28;

class OTODecoder : public ESLObject {
 public:
  ESL_DECLARE_CLASS(OTODecoder, ESLObject)

  OTODecoder() = default;
  ~OTODecoder() override;
  OTODecoder(const OTODecoder&) = delete;
  OTODecoder& operator=(const OTODecoder&) = delete;

  // Frees everything, copies `info` and checks it; 0 when this decoder can handle it, else 1
  // (nothing allocated). Also refuses channel counts other than 1 and 2 and a rate of 0.
  [[nodiscard]] virtual EslResult Initialize(const OTOSoundInfo& info);
  // Frees every buffer; DecodeSound fails until the next Initialize.
  virtual void Delete();
  // Decodes the frame whose compressed bits `context` delivers (its bit buffer is reset first).
  [[nodiscard]] virtual EslResult DecodeSound(ELARADecodeContext& context,
                                              const OTOFrameHeader& header, void* output);

  const OTOSoundInfo& GetInfo() const { return info_; }

 private:
  [[nodiscard]] EslResult DecodeLossless(ELARADecodeContext& context, std::uint32_t samples,
                                         bool keyFrame, void* output);
  [[nodiscard]] EslResult DecodeLossy(ELARADecodeContext& context, std::uint32_t samples,
                                      bool keyFrame, std::int16_t* output);
  [[nodiscard]] bool ReadSideInformation(ELARADecodeContext& context, std::uint32_t blocks,
                                         bool stereo);
  [[nodiscard]] bool ReadCoefficients(ELARADecodeContext& context, std::uint32_t total,
                                      std::uint32_t groupSize, bool keyFrame);
  [[nodiscard]] bool StartEntropy(ELARADecodeContext& context, bool keyFrame);
  void SynthesizeChannels(std::uint32_t blocks, std::uint32_t samples, std::int16_t* output);
  void SynthesizeStereo(std::uint32_t blocks, std::uint32_t samples, std::int16_t* output);

  // Sub-blocks. `channel` selects the overlap buffer; output goes to channel's samples.
  struct Cursor;
  void Opening(std::uint32_t channel, std::uint32_t size, Cursor& cursor);
  void Normal(std::uint32_t channel, std::uint32_t size, Cursor& cursor);
  void Closing(std::uint32_t channel, std::uint32_t size, Cursor& cursor);
  void ReadStereoOddHalves(const OTOTransformTables& tables, std::uint32_t size, Cursor& cursor,
                           float* left, float* right);
  void StereoOpening(std::uint32_t size, Cursor& cursor);
  void StereoNormal(std::uint32_t size, Cursor& cursor);
  void StereoClosing(std::uint32_t size, Cursor& cursor);
  // Lap, inverse DCT and output of one channel's sub-block (x holds its halved coefficients).
  void Emit(std::uint32_t channel, std::uint32_t size, float* x, Cursor& cursor);
  const OTOTransformTables& TablesFor(std::uint32_t size) const;

  OTOSoundInfo info_{};
  bool initialized_ = false;
  bool entropyReady_ = false;  // a key frame started the entropy state and nothing failed since
  std::uint32_t blockSize_ = 0;

  OTOTransformTables tables_[4];  // sub-block sizes B, B/2, B/4, B/8
  HeapBuffer<float> overlap_[2];
  HeapBuffer<float> curve_;
  HeapBuffer<float> work_[3];
  HeapBuffer<double> transformWork_;  // 2B doubles

  HeapBuffer<std::int16_t> coefficients_;
  HeapBuffer<std::uint8_t> planes_;
  HeapBuffer<std::uint8_t> divisions_;
  HeapBuffer<OTOParameterPair> pairs_;
  HeapBuffer<std::uint8_t> modes_;
  std::uint32_t pairCount_ = 0;
};
