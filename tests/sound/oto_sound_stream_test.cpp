// OTO streams on a mixing server over the null output: what is heard, the end, the loop at the
// rewind point, the start sample and the three open modes.
#include "sound/oto_sound_stream.h"

#include <gtest/gtest.h>

#include "platform/text_encoding.h"
#include "sound/oto_file_writer.h"
#include "sound/oto_frame_writer.h"
#include "sound/oto_texts.h"
#include "tests/sound/sound_test_support.h"

namespace esl::testing {
namespace {

// Frames per channel. At 3000 per encoded frame this gives six frames of 3000 and one of 2000,
// with key frames at indices 0, 3 and 6.
constexpr std::uint32_t kFrames = 20000;

// A lossless stereo file of CountingFrames(kFrames) in frames of 3000 (key frames every third).
std::vector<std::uint8_t> CountingFile(const char* description = nullptr) {
  OTOSoundInfo info;
  info.transformation = kOtoTransformLossless;
  info.architecture = -4;
  info.channel_count = 2;
  info.samples_per_second = 44100;
  info.total_sample_count = kFrames;
  info.bits_per_sample = 16;
  const std::vector<std::int16_t> pcm = CountingFrames(kFrames);
  EMemoryFile file;
  EXPECT_EQ(file.Create(0), EslSuccess);
  OTOFileWriter writer(file);
  EXPECT_EQ(writer.Begin(info, description), EslSuccess);
  OTOLosslessEncoder encoder(info);
  // The same key flag goes to the encoder and to the frame header, so the two agree.
  for (std::uint32_t start = 0, index = 0; start < kFrames; start += 3000, ++index) {
    const std::uint32_t samples = std::min(3000u, kFrames - start);
    EBitStreamWriter bits;
    EXPECT_EQ(
        encoder.EncodeFrame(pcm.data() + std::size_t{start} * 2, samples, index % 3 == 0, bits),
        EslSuccess);
    EXPECT_EQ(writer.WriteFrame(OTOFrameHeader::Make(index % 3 == 0, samples), bits.GetBytes(),
                                bits.GetByteCount()),
              EslSuccess);
  }
  EXPECT_EQ(writer.Finish(), EslSuccess);
  // Returns a copy of the memory file's bytes, so the result outlives `file`.
  return std::vector<std::uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// The left samples from the first one that is not silent on.
std::vector<std::int16_t> Heard(const std::vector<std::int16_t>& samples) {
  std::size_t first = 0;
  while (first < samples.size() && samples[first] == 0) first += 2;
  std::vector<std::int16_t> left;
  for (std::size_t i = first; i < samples.size(); i += 2) left.push_back(samples[i]);
  return left;
}

class OtoSoundStreamTest : public NullServerTest {
 protected:
  void OpenFile(const std::vector<std::uint8_t>& bytes) {
    // Kept in a member so the buffer given to OpenView lives as long as the fixture.
    bytes_ = bytes;
    ASSERT_EQ(source_.OpenView(bytes_.data(), static_cast<std::uint32_t>(bytes_.size())),
              EslSuccess);
  }
  std::vector<std::uint8_t> bytes_;
  EMemoryFile source_;
};

TEST_F(OtoSoundStreamTest, EveryModePlaysTheWholeFileOnceAndEnds) {
  OpenServer();
  OpenFile(CountingFile());
  // Mode 2 is the one that does not stream, as the IsStreaming check shows; all three modes must
  // produce the same output.
  for (const std::uint32_t mode : {0u, 1u, 2u}) {
    SCOPED_TRACE(mode);
    output_.clear();
    OTOSoundStream stream(server_);
    EXPECT_STREQ(stream.GetRuntimeClassName(), "OTOSoundStream");
    ASSERT_EQ(stream.Open(&source_, mode), EslSuccess);
    EXPECT_EQ(stream.IsStreaming(), mode != 2);
    platform::Event ended(platform::EventReset::Manual, platform::EventState::NotSignalled);
    const EslResult played = stream.PlayEx(0, false, &ended, 33, -1);
    ASSERT_EQ(played, EslSuccess) << platform::ShiftJisToUtf8(GetResultMessage(played));
    // 90112 frames is two 45056-frame blocks, enough to cover the 20000 counted frames and the
    // silence after them.
    Play(45056 * 2);
    const std::vector<std::int16_t> heard = Heard(Samples16());
    ASSERT_GE(heard.size(), kFrames);
    for (std::uint32_t i = 0; i < kFrames; ++i)
      ASSERT_EQ(heard[i], static_cast<std::int16_t>(i + 1)) << i;
    for (std::size_t i = kFrames; i < heard.size(); ++i) ASSERT_EQ(heard[i], 0) << i;
    // A zero timeout checks that the end event is already signalled.
    EXPECT_EQ(platform::WaitForSingleObject(&ended, 0), platform::WAIT_OBJECT_0);
    EXPECT_FALSE(stream.IsPlaying());
    EXPECT_EQ(server_->GetEntryCount(), 0u);
    stream.Close();
    EXPECT_EQ(server_->GetPreparedCount(), 0u);
  }
}

TEST_F(OtoSoundStreamTest, LoopsAtTheRewindPointAndStartsAnywhere) {
  OpenServer();
  OpenFile(CountingFile("#title\r\nCount\r\n#rewind-point\r\n5000\r\n"));
  OTOSoundStream stream(server_);
  ASSERT_EQ(stream.Open(&source_, 0), EslSuccess);
  EXPECT_EQ(stream.GetLoopStart(), 5000u);
  ASSERT_EQ(stream.PlayEx(7500, true, nullptr, 33, -1), EslSuccess);
  Play(70000);
  const std::vector<std::int16_t> heard = Heard(Samples16());
  ASSERT_GT(heard.size(), 60000u);
  // 7501 … 20000, then 5001 … 20000 again and again.
  for (std::size_t i = 0; i < heard.size(); ++i) {
    // The first 12500 heard samples are frames 7500 to 19999. After that, the loop from 5000
    // repeats 15000 frames: i = 12500 gives frame 5000 (value 5001), and i = 27500 gives frame
    // 5000 again.
    const std::size_t played =
        i < kFrames - 7500 ? 7500 + i : 5000 + (i - (kFrames - 7500)) % 15000;
    // Values never exceed 20000, so the wrap below 30000 in CountingFrames does not come into
    // play.
    ASSERT_EQ(heard[i], static_cast<std::int16_t>(played + 1)) << i;
  }
  EXPECT_TRUE(stream.IsPlaying());
  ASSERT_EQ(stream.Stop(), EslSuccess);
  EXPECT_FALSE(stream.IsPlaying());
  EXPECT_EQ(server_->GetEntryCount(), 0u);
  stream.Close();
  EXPECT_EQ(server_->GetPreparedCount(), 0u);
}

TEST_F(OtoSoundStreamTest, RefusesWhatItCannotPlay) {
  OpenServer();
  // 200 bytes of 7 do not form an OTO file. Streaming mode 0 and mode 2 must both refuse it with
  // the same message.
  OpenFile(std::vector<std::uint8_t>(200, 7));
  OTOSoundStream stream(server_);
  EXPECT_EQ(stream.Open(&source_, 0), EslResult::FromMessage(esl::texts::kOtoFileOpenFailed));
  EXPECT_EQ(stream.Open(&source_, 2), EslResult::FromMessage(esl::texts::kOtoFileOpenFailed));
  OTOSoundStream idle(server_);
  // Stopping a stream that was never opened still succeeds, and Close is allowed on it.
  EXPECT_EQ(idle.Stop(), EslSuccess);
  idle.Close();
}

}  // namespace
}  // namespace esl::testing
