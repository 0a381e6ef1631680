// The player over whole files in memory: streaming order and wrap, seeking against decoding from
// the start, and the streams it refuses.
#include "sound/oto_dynamic_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "sound/oto_file_writer.h"
#include "sound/oto_frame_writer.h"
#include "sound/oto_texts.h"
#include "tests/sound/oto_test_support.h"

namespace esl_test {
namespace {

constexpr std::uint32_t kTotal = 10000;
// The last frame holds the remaining 1000 samples.
constexpr std::uint32_t kFrame = 1500;  // 7 frames, key frames 0, 3 and 6

// Left is a sine of amplitude 9000. Right is a ramp that starts at -15000 and rises 3 per sample
// to 14997 at n 9999, so a sample's right value identifies its position.
Samples Pcm() {
  Samples pcm(std::size_t{kTotal} * 2);
  for (std::uint32_t n = 0; n < kTotal; ++n) {
    pcm[2 * n] = static_cast<std::int16_t>(9000 * std::sin(n * 0.031));
    pcm[2 * n + 1] = static_cast<std::int16_t>(n * 3 - 15000);
  }
  return pcm;
}

// A lossless stereo file of Pcm(); `emptyFrames` writes only 0-sample frames instead.
Bytes LosslessFile(bool emptyFrames = false, bool soundInfo = true) {
  const OTOSoundInfo info = LosslessInfo(2, 16, kTotal);
  const Samples pcm = Pcm();
  EMemoryFile file;
  EXPECT_EQ(file.Create(0), EslSuccess);
  OTOFileWriter writer(file);
  OTOSoundInfo written = info;
  // Writes a header the decoder refuses, subband degree 7 with the lossy transformation, over
  // frames that are still encoded lossless.
  if (!soundInfo) written.subband_degree = 7, written.transformation = kOtoTransformLossy;
  EXPECT_EQ(writer.Begin(written), EslSuccess);
  OTOLosslessEncoder encoder(info);
  for (std::uint32_t start = 0, index = 0; start < kTotal; start += kFrame, ++index) {
    const std::uint32_t samples = std::min(kFrame, kTotal - start);
    EBitStreamWriter bits;
    const bool key = index % 3 == 0;
    EXPECT_EQ(encoder.EncodeFrame(pcm.data() + std::size_t{start} * 2, samples, key, bits),
              EslSuccess);
    // With emptyFrames, each header claims 0 samples while the encoded data is still written.
    EXPECT_EQ(writer.WriteFrame(OTOFrameHeader::Make(key, emptyFrames ? 0 : samples),
                                bits.GetBytes(), bits.GetByteCount()),
              EslSuccess);
  }
  EXPECT_EQ(writer.Finish(), EslSuccess);
  const std::uint8_t* bytes = file.GetBuffer();
  return Bytes(bytes, bytes + file.GetLength());
}

Samples AsSamples(const void* block, std::uint32_t bytes) {
  Samples samples(bytes / 2);
  std::memcpy(samples.data(), block, bytes);
  return samples;
}

class OtoPlayerTest : public HeapCheckedTest {
 protected:
  // The player lives between the heap counts: its context and arrays keep blocks until deleted.
  void SetUp() override {
    HeapCheckedTest::SetUp();
    owned_.reset(new OTODynamicPlayer);
  }
  void OpenOn(const Bytes& bytes, std::uint32_t buffers, EslResult expected = EslSuccess) {
    // Kept in the fixture because source_ is opened as a view over these bytes, which must outlive
    // the player reading them.
    bytes_ = bytes;
    ASSERT_EQ(source_.OpenView(bytes_.data(), static_cast<std::uint32_t>(bytes_.size())),
              EslSuccess);
    ASSERT_EQ(owned_->Open(&source_, buffers), expected);
  }
  void TearDown() override {
    // The player is destroyed before the base class counts the heap.
    owned_.reset();
    HeapCheckedTest::TearDown();
  }

  Bytes bytes_;
  EMemoryFile source_;
  std::unique_ptr<OTODynamicPlayer> owned_;
};

TEST_F(OtoPlayerTest, StreamsInOrderAndWrapsToTheStart) {
  OpenOn(LosslessFile(), 4);
  EXPECT_STREQ(owned_->GetRuntimeClassName(), "OTODynamicPlayer");
  const Samples pcm = Pcm();
  Samples all;
  // Seven calls drain the file, one frame per block, and each block is freed before the next
  // request.
  for (int frame = 0; frame < 7; ++frame) {
    std::uint32_t bytes = 0;
    void* block = owned_->GetNextBlock(&bytes);
    ASSERT_NE(block, nullptr) << frame;
    const Samples part = AsSamples(block, bytes);
    all.insert(all.end(), part.begin(), part.end());
    owned_->FreeBuffer(block);
  }
  EXPECT_EQ(all, pcm);
  EXPECT_TRUE(owned_->IsEndOfStream());
  std::uint32_t bytes = 0;
  // After the end the player wraps: the next block is frame 0 again, and the end-of-stream flag
  // clears.
  void* again = owned_->GetNextBlock(&bytes);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(AsSamples(again, bytes), Samples(pcm.begin(), pcm.begin() + kFrame * 2));
  owned_->FreeBuffer(again);
  EXPECT_FALSE(owned_->IsEndOfStream());
}

TEST_F(OtoPlayerTest, SeekingGivesWhatDecodingFromTheStartGives) {
  OpenOn(LosslessFile(), 3);
  const Samples pcm = Pcm();
  // Forwards past the queue, backwards, inside the queue, every key frame, the last sample.
  for (const std::uint32_t sample :
       {0u, 1u, 4600u, 1499u, 1500u, 3000u, 9000u, 9999u, 4500u, 7000u, 3001u, 0u}) {
    SCOPED_TRACE(sample);
    std::uint32_t bytes = 0;
    std::uint32_t offset = 0;
    void* block = owned_->GetBlockAt(sample, &bytes, &offset);
    ASSERT_NE(block, nullptr);
    // offset is a byte offset into the returned block at 4 bytes per stereo 16-bit sample, so
    // first is the frame's starting sample and must be a multiple of 1500.
    const std::uint32_t first = sample - offset / 4;
    EXPECT_EQ(first % kFrame, 0u);
    EXPECT_EQ(AsSamples(block, bytes),
              Samples(pcm.begin() + first * 2, pcm.begin() + first * 2 + bytes / 2));
    owned_->FreeBuffer(block);
    // Streaming goes on from the next frame.
    if (first + kFrame < kTotal) {
      void* next = owned_->GetNextBlock(&bytes);
      ASSERT_NE(next, nullptr);
      EXPECT_EQ(AsSamples(next, bytes)[0], pcm[(first + kFrame) * 2]);
      owned_->FreeBuffer(next);
    }
  }
  std::uint32_t bytes = 0;
  std::uint32_t offset = 0;
  // Sample 10000 is one past the last, so it and anything beyond it give no block.
  EXPECT_EQ(owned_->GetBlockAt(kTotal, &bytes, &offset), nullptr);
  EXPECT_EQ(owned_->GetBlockAt(kTotal + 100000, &bytes, &offset), nullptr);
  void* block = owned_->GetBlockAt(5000, &bytes, &offset);
  ASSERT_NE(block, nullptr);
  // 5000 falls in the frame that starts at 4500, 500 samples in, so the offset is 500 * 4 = 2000
  // bytes.
  EXPECT_EQ(offset, (5000 - 4500) * 4u);
  owned_->FreeBuffer(block);
}

TEST_F(OtoPlayerTest, RefusedStreams) {
  struct Row {
    const char* name;
    Bytes file;
    EslResult expected;
  } rows[] = {
      {"not a container", Bytes(300, 0x41), EslResult::FromMessage(esl::texts::kEviFileOpenFailed)},
      {"a format the decoder refuses", LosslessFile(false, false),
       EslResult::FromMessage(esl::texts::kOtoDecoderInitFailed)},
      {"only empty frames", LosslessFile(true), EslGeneralError},
  };
  // One player serves every row, and Close runs after each refused Open before the same player
  // opens the next row.
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    OpenOn(row.file, 2, row.expected);
    std::uint32_t bytes = 0;
    // A refused stream yields no block and is not reported as ended.
    EXPECT_EQ(owned_->GetNextBlock(&bytes), nullptr);
    EXPECT_FALSE(owned_->IsEndOfStream());
    owned_->Close();
  }
}

}  // namespace
}  // namespace esl_test
