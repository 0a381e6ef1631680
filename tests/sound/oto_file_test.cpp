// Whole OTO files: written by OTOFileWriter, read back through EVIFile frame by frame and decoded
// the way the player walks a stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "library/files/evi_description_tags.h"
#include "library/files/evi_file.h"
#include "sound/oto_file_writer.h"
#include "sound/oto_frame_writer.h"
#include "sound/oto_lossy_encoder.h"
#include "tests/sound/oto_test_support.h"

namespace esl_test {
namespace {

// A stored frame: its fixed-size header and the encoded payload that follows it.
struct Frame {
  OTOFrameHeader header;
  Bytes data;
};

// The frames of the "Stream  " record, in order.
std::vector<Frame> ReadFrames(EVIFile& file) {
  std::vector<Frame> frames;
  // Enters successive SoundStm records until entering fails. Each record holds the header and then
  // the payload, whose size is the record length minus the header size.
  while (file.EnterRecord("SoundStm").Succeeded()) {
    Frame frame;
    EXPECT_EQ(file.Read(frame.header.bytes, kOtoFrameHeaderSize), kOtoFrameHeaderSize);
    frame.data.resize(file.GetLength() - kOtoFrameHeaderSize);
    EXPECT_EQ(file.Read(frame.data.data(), static_cast<std::uint32_t>(frame.data.size())),
              frame.data.size());
    (void)file.LeaveRecord();
    frames.push_back(std::move(frame));
  }
  return frames;
}

Samples DecodeFrom(const OTOSoundInfo& info, const std::vector<Frame>& frames, std::size_t first) {
  // A fresh decoder per call, so first must index a key frame for decoding to start.
  FrameDecoder decoder(info);
  Samples out;
  for (std::size_t f = first; f < frames.size(); ++f) {
    const Samples part = decoder.DecodeSamples(frames[f].data, frames[f].header.IsKeyFrame(),
                                               frames[f].header.SampleCount());
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

using OtoFileTest = HeapCheckedTest;

TEST_F(OtoFileTest, LosslessFileRoundTripsAndEveryKeyFrameStartsTheSame) {
  const std::uint32_t total = 10000;
  const OTOSoundInfo info = LosslessInfo(2, 16, total);
  Samples pcm(std::size_t{total} * 2);
  for (std::uint32_t n = 0; n < total; ++n) {
    pcm[2 * n] = static_cast<std::int16_t>(9000 * std::sin(n * 0.031));
    pcm[2 * n + 1] = static_cast<std::int16_t>(7000 * std::cos(n * 0.017) + (n % 7) * 40);
  }
  EMemoryFile file;
  ASSERT_EQ(file.Create(0), EslSuccess);
  OTOFileWriter writer(file);
  // The description carries a title and a rewind point of 2500, which is read back below through
  // EVIDescriptionTags.
  ASSERT_EQ(writer.Begin(info, "#title\r\nTest\r\n#rewind-point\r\n2500"), EslSuccess);
  OTOLosslessEncoder encoder(info);
  // Frames of 1500 samples; every third is a key frame.
  for (std::uint32_t start = 0, index = 0; start < total; start += 1500, ++index) {
    const std::uint32_t samples = std::min(1500u, total - start);
    EBitStreamWriter bits;
    // Key frames fall at indices 0, 3 and 6 of the 7 frames, and the last frame holds 1000
    // samples.
    const bool key = index % 3 == 0;
    ASSERT_EQ(encoder.EncodeFrame(pcm.data() + std::size_t{start} * 2, samples, key, bits),
              EslSuccess);
    ASSERT_EQ(
        writer.WriteFrame(OTOFrameHeader::Make(key, samples), bits.GetBytes(), bits.GetByteCount()),
        EslSuccess);
  }
  ASSERT_EQ(writer.Finish(), EslSuccess);

  // Rewinds the memory file so EVIFile parses from the start.
  ASSERT_EQ(file.Seek(0, SeekOrigin::Begin), 0u);
  EVIFile evi;
  ASSERT_EQ(evi.Open(&file, EVIOpenDepth::Stream), EslSuccess);
  // Opening at stream depth must have found the sound info block before FromBytes can rebuild the
  // info from it.
  ASSERT_TRUE(evi.found & kEviFoundSoundInfo);
  const OTOSoundInfo read = OTOSoundInfo::FromBytes(evi.sound_info);
  EXPECT_EQ(read.total_sample_count, total);
  EVIDescriptionTags tags;
  ASSERT_TRUE(tags.Parse(evi.description));
  EXPECT_EQ(tags.GetRewindPoint(), 2500);
  const std::vector<Frame> frames = ReadFrames(evi);
  ASSERT_EQ(frames.size(), 7u);
  EXPECT_EQ(DecodeFrom(read, frames, 0), pcm);
  // Decoding from any key frame gives what decoding from the start gives from there on.
  for (std::size_t key = 3; key < frames.size(); key += 3) {
    const Samples tail = DecodeFrom(read, frames, key);
    // Frame index key starts at sample key*1500, and each stereo sample takes two entries, hence
    // the key*1500*2 offset.
    EXPECT_EQ(tail, Samples(pcm.begin() + static_cast<std::ptrdiff_t>(key * 1500 * 2), pcm.end()));
  }
  evi.Close();
}

TEST_F(OtoFileTest, LossyFileDecodesFrameByFrame) {
  OTOLossyEncoderOptions options;
  options.degree = 9;
  options.blocksPerFrame = 5;
  options.quality = 90;
  const std::uint32_t total = 6000;
  // Mono at 32000 samples per second, with 6000 samples in all.
  const OTOSoundInfo info = OTOLossyEncoder::MakeInfo(options, 1, 32000, total);
  Samples pcm(total);
  for (std::uint32_t n = 0; n < total; ++n) {
    // A 0.05-radian sine under a slow 0.001 envelope, staying below 8000 in magnitude.
    pcm[n] = static_cast<std::int16_t>(8000 * std::sin(n * 0.05) * std::sin(n * 0.001));
  }
  EMemoryFile file;
  ASSERT_EQ(file.Create(0), EslSuccess);
  OTOFileWriter writer(file);
  ASSERT_EQ(writer.Begin(info), EslSuccess);
  OTOLossyEncoder encoder(info, options);
  Samples direct;
  FrameDecoder decoder(info);
  for (std::uint32_t start = 0; start < total; start += encoder.FrameSamples()) {
    const std::uint32_t samples = std::min(encoder.FrameSamples(), total - start);
    EBitStreamWriter bits;
    ASSERT_EQ(encoder.EncodeFrame(pcm.data() + start, samples, bits), EslSuccess);
    // Every lossy frame is written as a key frame.
    ASSERT_EQ(writer.WriteFrame(OTOFrameHeader::Make(true, samples), bits.GetBytes(),
                                bits.GetByteCount()),
              EslSuccess);
    // Decoding the bits just written gives the reference. Lossy output cannot equal pcm, so the
    // path through the file must reproduce these samples exactly.
    const Samples part = decoder.DecodeSamples(StreamBytes(bits), true, samples);
    direct.insert(direct.end(), part.begin(), part.end());
  }
  ASSERT_EQ(writer.Finish(), EslSuccess);
  ASSERT_EQ(file.Seek(0, SeekOrigin::Begin), 0u);
  EVIFile evi;
  ASSERT_EQ(evi.Open(&file, EVIOpenDepth::Stream), EslSuccess);
  const std::vector<Frame> frames = ReadFrames(evi);
  // Three frames follow from FrameSamples() for these options over 6000 samples.
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(DecodeFrom(OTOSoundInfo::FromBytes(evi.sound_info), frames, 0), direct);
  // The decoded parts add up to the 6000 input samples.
  EXPECT_EQ(direct.size(), total);
  evi.Close();
}

}  // namespace
}  // namespace esl_test
